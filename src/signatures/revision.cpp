/*
 * Works out and renders the text that a signature appends to a PDF, with small helpers for reading
 * and writing its syntax. plan_signed_revision reads the open document and copies what it needs
 * into a RevisionPlan, so the document may be closed before build_revision_tail turns that plan
 * into text. The tail comes second because its offsets are counted from the end of the signature
 * dictionary, whose length must be final by then. find_startxref_in_tail serves both sides:
 * signing takes the previous section's offset from it, verification the newest one.
 */
#include "signatures/revision.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "writer/object_serializer.hpp"

namespace pdf_kiln::signatures {

namespace {

constexpr size_t kTailWindow = 4096;

// The object a reference points to (nothing when it cannot be loaded), or the object itself.
std::optional<Object> resolved(const PdfDocument& doc, const Object& value) {
    // Only one step is followed: the loaded object is handed back as it is, with no second look
    // for a reference.
    if (auto ref = value.as_reference()) {
        auto loaded = doc.load_object(*ref);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
    return value;
}

// The lowest number not in use: above the trailer's /Size, every number of the table and the
// catalog's own (a /Size that undercounts must not make the new objects replace old ones).
uint32_t next_free_number(const PdfDocument& doc, const Dictionary& trailer, ObjectRef root) {
    // Counted in 64 bits so that the largest 32-bit number plus one cannot wrap to 0. With /Size
    // 10, a highest used entry 12 and the catalog at 5, the candidates are 10, 13 and 6, and 13
    // wins. The final clamp yields UINT32_MAX, which plan_signed_revision refuses.
    uint64_t next = 1;
    if (auto size = trailer.get_integer("Size"); size && *size > 0)
        next = static_cast<uint64_t>(*size);
    for (const auto& [number, entry] : doc.xref())
        if (entry.in_use) next = std::max<uint64_t>(next, uint64_t{number} + 1);
    next = std::max<uint64_t>(next, uint64_t{root.id} + 1);
    return static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX));
}

// The first of Sig1, Sig2, ... that names no field at the top of the form: the new field sits
// there, and two fields of one name would be read as one.
std::string free_field_name(const PdfDocument& doc, const Array& fields) {
    std::vector<Bytes> taken;
    for (const Object& field : fields) {
        auto dict = resolved(doc, field);
        // An entry that cannot be loaded or is no dictionary has no name to clash with, so it is
        // passed over without failing the plan.
        if (!dict || !dict->as_dict()) continue;
        if (const Object* t = dict->as_dict()->get("T"); t && t->as_string())
            taken.push_back(*t->as_string());
    }
    // Ends after at most one try more than there are names taken. With Sig1 and Sig3 present the
    // answer is Sig2.
    for (uint64_t i = 1;; ++i) {
        std::string name = fmt::format("Sig{}", i);
        const bool used = std::any_of(taken.begin(), taken.end(), [&](const Bytes& t) {
            return std::equal(t.begin(), t.end(), name.begin(), name.end());
        });
        if (!used) return name;
    }
}

} // namespace

Result<RevisionPlan> plan_signed_revision(const PdfDocument& doc,
                                          std::string_view no_root_message) {
    const Dictionary* trailer = doc.trailer().as_dict();
    // A trailer that is no dictionary is treated as an empty one, so the lookups below need no
    // null test and the missing /Root is reported in the usual way.
    static const Dictionary kEmpty;
    if (!trailer) trailer = &kEmpty;
    if (trailer->contains("Encrypt") || doc.is_encrypted())
        return fail(PdfError::invalid_pdf(
            "cannot sign an encrypted PDF: the signed revision would not be readable"));
    const std::optional<ObjectRef> root = trailer->get_reference("Root");
    if (!root) return fail(PdfError::invalid_pdf(std::string(no_root_message)));

    RevisionPlan plan;
    plan.root = *root;
    plan.next_number = next_free_number(doc, *trailer, *root);
    // The signature takes next_number, the field next_number + 1, and /Size becomes next_number +
    // 2. The largest number let through, 4294967293, gives a /Size of 4294967295, so all three fit
    // in 32 bits.
    if (plan.next_number > UINT32_MAX - 2)
        return fail(PdfError::invalid_pdf("no object numbers left for the signature"));

    auto catalog = doc.load_object(*root);
    if (!catalog) return fail(catalog.error());
    if (!catalog->as_dict() || catalog->is_stream())
        return fail(PdfError::invalid_pdf("Catalog is not a dictionary"));
    Dictionary new_catalog = *catalog->as_dict();

    // The form keeps everything it had; its fields (earlier signatures among them) stay listed
    // before the new one.
    Dictionary form;
    // A form or field list held by reference is copied into the catalog as a direct value. The
    // catalog is then the one existing object that the revision has to rewrite. A missing or
    // unusable form starts as an empty one.
    if (const Object* old = new_catalog.get("AcroForm"))
        if (auto dict = resolved(doc, *old); dict && dict->as_dict()) form = *dict->as_dict();
    Array fields;
    if (const Object* old = form.get("Fields"))
        if (auto array = resolved(doc, *old); array && array->as_array())
            fields = *array->as_array();
    plan.field_name = free_field_name(doc, fields);
    // This object does not exist yet: build_revision_tail writes it under the same number, so both
    // places must agree on next_number + 1.
    fields.push_back(Object::reference(plan.next_number + 1, 0));
    form.insert("Fields", Object::array(std::move(fields)));
    // Sets both flag bits: 1 says that the document has signatures, 2 that it should be changed
    // only by appending, since rewriting it would invalidate them.
    form.insert("SigFlags", Object::integer(3));
    new_catalog.insert("AcroForm", Object::dictionary(std::move(form)));
    new_catalog.insert("Type", Object::name("Catalog"));

    const writer::ObjectSerializer serializer;
    auto body = serializer.serialize_to_bytes(Object::dictionary(std::move(new_catalog)));
    if (!body) return fail(body.error());
    plan.catalog = std::move(*body);

    // Values are serialized as the trailer holds them, so a reference stays a reference. A key
    // that is absent adds nothing.
    for (const char* key : {"Info", "ID"}) {
        const Object* value = trailer->get(key);
        if (!value) continue;
        auto text = serializer.serialize_to_bytes(*value);
        if (!text) return fail(text.error());
        plan.trailer_extras += fmt::format(" /{} ", key);
        plan.trailer_extras.append(text->begin(), text->end());
    }
    return plan;
}

// The pieces must follow the signature dictionary directly, in the order field, catalog, xref,
// trailer, end, or the offsets are wrong. With the dictionary at 1000 and 500 bytes long, a field
// of 100 bytes and a catalog of 200, the field is at 1500, the catalog at 1600 and the table at
// 1800. Table entries have ten digits for an offset; sign_bytes keeps within that through
// kMaxSignedFileSize.
RevisionTail build_revision_tail(const RevisionPlan& plan, uint64_t prev_xref, uint64_t sig_offset,
                                 uint64_t sig_length, bool blank_line_before_startxref) {
    RevisionTail t;
    const uint32_t sig = plan.next_number;
    const uint32_t field = sig + 1;
    // Field and widget are one object. The empty rectangle makes it invisible, and 132 is 128
    // (locked) plus 4 (print). The name needs no escaping because the plan builds it from "Sig"
    // and digits.
    t.field = fmt::format("{} 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T ({}) /V {} 0 R "
                          "/Rect [0 0 0 0] /F 132 >>\nendobj\n",
                          field, plan.field_name, sig);
    t.catalog = fmt::format("{} {} obj\n", plan.root.id, plan.root.gen);
    t.catalog.append(plan.catalog.begin(), plan.catalog.end());
    t.catalog += "\nendobj\n";

    const uint64_t field_offset = sig_offset + sig_length;
    const uint64_t catalog_offset = field_offset + t.field.size();
    const uint64_t xref_offset = catalog_offset + t.catalog.size();
    // Subsections in ascending order: the catalog's number is always below the new ones.
    t.xref =
        fmt::format("xref\n{} 1\n{:010} {:05} n \n{} 2\n{:010} 00000 n \n{:010} 00000 n \n",
                    plan.root.id, catalog_offset, plan.root.gen, sig, sig_offset, field_offset);
    // /Size is one above the highest number in use, which is the field's: signature 13, field 14,
    // /Size 15.
    t.trailer = fmt::format("trailer\n<< /Size {} /Prev {} /Root {} {} R{} >>\n", uint64_t{sig} + 2,
                            prev_xref, plan.root.id, plan.root.gen, plan.trailer_extras);
    t.end = fmt::format("{}startxref\n{}\n%%EOF\n", blank_line_before_startxref ? "\n" : "",
                        xref_offset);
    return t;
}

std::optional<uint64_t> find_startxref_in_tail(ByteView tail) {
    if (tail.size() > kTailWindow) tail = tail.subspan(tail.size() - kTailWindow);
    static constexpr std::string_view kKeyword = "startxref";
    const std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());
    // Each revision appends its own keyword, so the last one belongs to the newest.
    const size_t at = text.rfind(kKeyword);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + kKeyword.size();
    while (i < text.size() && (text[i] == '\n' || text[i] == '\r' || text[i] == ' ')) ++i;
    uint64_t value = 0;
    size_t digits = 0;
    // A number that does not fit in 64 bits gives nothing instead of a wrapped offset. The value
    // is not compared with the file's size here; that is left to the caller.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(text[i] - '0'), &value))
            return std::nullopt;
    if (digits == 0) return std::nullopt;
    return value;
}

std::string encode_hex_text_string(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const Bytes bytes = writer::encode_pdf_text_string(text);
    std::string out;
    out.reserve(bytes.size() * 2 + 2);
    out += '<';
    for (const uint8_t b : bytes) {
        // High half first: the byte 0x4A gives '4' and then 'A'.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out += '>';
    return out;
}

std::string format_signing_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(when);
    // An instant before 1970 is written as the epoch itself, D:19700101000000Z.
    if (seconds.time_since_epoch().count() < 0) seconds = sys_seconds{};
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count());
}

} // namespace pdf_kiln::signatures
