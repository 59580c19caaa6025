/*
 * Computes the information dictionary, the file identifier and the encryption entries of a saved
 * file, and leaves the writing to its callers. Metadata goes from the editor through
 * build_info_dictionary and is then merged field by field into the source's dictionary. An
 * identifier has to exist before encryption is prepared, since prepare_save_encryption takes its
 * first string. That function encodes the passwords and permissions for the set-up, and
 * build_encrypt_dictionary turns the set-up's values into PDF objects. The editor is only read,
 * and steps that can fail hand their error back in a Result.
 */
#include "editor/save_trailer.hpp"

#include <chrono>

#include <fmt/format.h>

#include "crypto/digest.hpp"
#include "encryption/algorithms.hpp"
#include "encryption/write_handler.hpp"
#include "util/utf8.hpp"
#include "writer/object_serializer.hpp"

namespace pdf_kiln {

namespace {

// PDFDocEncoding's bytes whose characters differ from Latin-1: 0x18-0x1F and 0x80-0xA0.
struct DocByte {
    char32_t cp;
    uint8_t byte;
};
constexpr DocByte kPdfDocSpecial[] = {
    {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
    {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
    {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
    {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
    {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
    {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
    {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
};

// The table is searched first, and the ranges after it cover only bytes equal to their code point.
// U+20AC thus gives 0xA0, while U+00A0 gives nothing, because that byte already means the euro
// sign. U+0018 is refused for the same reason.
std::optional<uint8_t> pdfdoc_byte(char32_t cp) {
    for (const DocByte& d : kPdfDocSpecial)
        if (d.cp == cp) return d.byte;
    // The rest of ASCII and of Latin-1 stand for themselves; 0x7F, 0x9F and 0xAD are undefined.
    if ((cp >= 0x20 && cp < 0x7F) || cp == 0x09 || cp == 0x0A || cp == 0x0D) return uint8_t(cp);
    if (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) return uint8_t(cp);
    return std::nullopt;
}

// A 128-bit little-endian count whose high half is zero: nanoseconds since 1970 fit 64 bits
// until the year 2554.
void append_u128_le(Bytes& out, uint64_t v) {
    // The lowest byte goes first, and after eight bytes only zeros follow: 0x0102 becomes 02 01
    // and fourteen zero bytes.
    for (int i = 0; i < 16; ++i) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        v = i < 8 ? v >> 8 : 0;
    }
}

} // namespace

// An absent member adds no key, while a present but empty string still adds one.
// pending_info_dictionary relies on that difference: a changed field whose key is missing here is
// removed.
Object build_info_dictionary(const DocumentMetadata& m) {
    Dictionary d;
    auto text = [&](const char* key, const std::optional<std::string>& v) {
        if (v) d.insert(key, Object::string(writer::encode_pdf_text_string(*v)));
    };
    auto raw = [&](const char* key, const std::optional<std::string>& v) {
        if (v) d.insert(key, Object::string(std::string_view(*v)));
    };
    text("Title", m.title);
    text("Author", m.author);
    text("Subject", m.subject);
    text("Keywords", m.keywords);
    text("Creator", m.creator);
    text("Producer", m.producer);
    raw("CreationDate", m.creation_date);
    raw("ModDate", m.mod_date);
    return Object::dictionary(std::move(d));
}

Object pending_info_dictionary(const DocumentEditor& editor) {
    const DocumentMetadata pending = editor.metadata.value_or(DocumentMetadata{});
    // The source's dictionary as the editor holds it; left out when scrubbing replaced it or a
    // sanitising edit dropped it.
    Dictionary base;
    // /Info may be a direct dictionary or a reference. If it is missing, unreadable or not a
    // dictionary, base stays empty and the result holds just the pending fields.
    const Dictionary* trailer = editor.source->trailer().as_dict();
    const Object* info = trailer ? trailer->get("Info") : nullptr;
    if (info && !editor.metadata_replaces_info) {
        const auto ref = info->as_reference();
        if (!ref) {
            if (const Dictionary* d = info->as_dict()) base = *d;
        } else if (!editor.dropped_objects.contains(ref->id)) {
            if (auto held = editor.held_object(*ref); held && held->as_dict())
                base = *held->as_dict();
        }
    }
    // Only the fields an edit changed are written; every other key (/Trapped, /Company, custom
    // keys) and the bytes of the unchanged fields stay as they were.
    const DocumentMetadata before = parse_info_dict(*editor.source, base);
    const Object built = build_info_dictionary(pending);
    // Refers into built, which has to outlive the calls of the lambda below.
    const Dictionary& fields = *built.as_dict();
    // Compares parsed values, so a field with unchanged text keeps its source bytes. A changed
    // field is overwritten, or removed when the pending value is unset. The pending metadata must
    // therefore carry the unchanged fields too: if the source has Title and Author and only Title
    // is pending, Author is removed.
    auto field = [&](const char* key, std::optional<std::string> DocumentMetadata::*member) {
        if (pending.*member == before.*member) return;
        if (const Object* v = fields.get(key))
            base.insert(key, *v);
        else
            base.remove(key);
    };
    field("Title", &DocumentMetadata::title);
    field("Author", &DocumentMetadata::author);
    field("Subject", &DocumentMetadata::subject);
    field("Keywords", &DocumentMetadata::keywords);
    field("Creator", &DocumentMetadata::creator);
    field("Producer", &DocumentMetadata::producer);
    field("CreationDate", &DocumentMetadata::creation_date);
    field("ModDate", &DocumentMetadata::mod_date);
    return Object::dictionary(std::move(base));
}

Result<FileId> generate_file_id() {
    auto uuid = encryption::random_bytes(16);
    if (!uuid) return fail(std::move(uuid.error()));
    (*uuid)[6] = static_cast<uint8_t>(((*uuid)[6] & 0x0F) | 0x40);
    (*uuid)[8] = static_cast<uint8_t>(((*uuid)[8] & 0x3F) | 0x80);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    Bytes seed = std::move(*uuid);
    // The seed is 32 bytes: the 16 of the UUID, then the time. A clock set before 1970 gives a
    // negative count, which is taken as 0 instead of wrapping to a huge number.
    append_u128_le(seed, ns > 0 ? static_cast<uint64_t>(ns) : 0);
    // Computed directly: a policy that refuses MD5 for security has no say over an identifier.
    Bytes id = crypto::digest(crypto::HashAlgorithm::Md5, {ByteView(seed)});
    // Keeps the 16-byte length that FileId promises.
    if (id.size() != 16) return fail(PdfError::invalid_pdf("file identifier digest unavailable"));
    return FileId{id, id};
}

std::string encode_hex_upper(ByteView bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        // The high four bits come first, so 0x3F gives "3F".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

int32_t permission_value(const Permissions& p) {
    // The starting value holds the bits that are set whatever the flags say; each flag then adds
    // its own bit. With all flags on the result is 0xFFFFFFFC, or -4 as a signed number; with all
    // off it is 0xFFFFF0C0, or -3904.
    uint32_t v = 0xFFFFF0C0u;
    if (p.allow_print) v |= 4;
    if (p.allow_modify) v |= 8;
    if (p.allow_copy) v |= 16;
    if (p.allow_annotate) v |= 32;
    if (p.allow_fill_forms) v |= 256;
    if (p.allow_accessibility) v |= 512;
    if (p.allow_assemble) v |= 1024;
    if (p.allow_print_high_quality) v |= 2048;
    return static_cast<int32_t>(v);
}

// For AES-256 the UTF-8 bytes pass through, so no character is refused here. Otherwise each code
// point becomes one byte: é goes from C3 A9 to E9. The first character without a byte ends the
// call with an error, never with a shortened password.
Result<Bytes> encode_password(std::string_view utf8, Algorithm algorithm) {
    if (algorithm == Algorithm::Aes256) return Bytes(utf8.begin(), utf8.end());
    Bytes out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = util::next_code_point(utf8, pos);
        const auto b = pdfdoc_byte(cp);
        if (!b)
            return fail(PdfError::invalid_operation(fmt::format(
                "password character U+{:04X} cannot be used with {} encryption (PDFDocEncoding "
                "has no such character); choose AES-256",
                static_cast<uint32_t>(cp), encryption::algorithm_name(algorithm))));
        out.push_back(*b);
    }
    return out;
}

// In the older revisions the key depends on the first identifier string, so first_id must be the
// very bytes the file's /ID gets. With other bytes a reader would derive a different key and the
// right password would fail.
Result<encryption::EncryptDict> prepare_save_encryption(const EncryptionSettings& settings,
                                                        ByteView first_id) {
    encryption::WriteSecurityParams params;
    params.algorithm = settings.algorithm;
    params.P = permission_value(settings.permissions);
    params.encrypt_metadata = true;
    auto user = encode_password(settings.user_password, settings.algorithm);
    if (!user) return fail(std::move(user.error()));
    params.user_password = std::move(*user);
    if (settings.owner_password.empty()) {
        // Without an owner password anyone who opens the file could lift its permissions with
        // the user password; a random one nobody knows keeps them.
        auto random = encryption::random_bytes(16);
        if (!random) return fail(std::move(random.error()));
        params.owner_password = Bytes(0);
        // Sixteen random bytes become 32 ASCII digits. These are the same bytes in PDFDocEncoding
        // and UTF-8, so encode_password is not needed.
        for (const char c : encode_hex_upper(*random)) params.owner_password.push_back(uint8_t(c));
    } else {
        auto owner = encode_password(settings.owner_password, settings.algorithm);
        if (!owner) return fail(std::move(owner.error()));
        params.owner_password = std::move(*owner);
    }
    auto setup = encryption::setup_write_encryption(params, first_id);
    if (!setup) return fail(std::move(setup.error()));
    // A successful result has its file_key set, and callers can count on that.
    if (!setup->file_key)
        return fail(PdfError::invalid_pdf("encryption build produced no file key"));
    return setup;
}

Object build_encrypt_dictionary(const encryption::EncryptDict& s) {
    Dictionary d;
    d.insert("Filter", writer::name_from_bytes(s.Filter));
    d.insert("V", Object::integer(s.V));
    d.insert("R", Object::integer(s.R));
    d.insert("O", Object::string(s.O));
    d.insert("U", Object::string(s.U));
    d.insert("P", Object::integer(s.P));
    if (s.SubFilter) d.insert("SubFilter", writer::name_from_bytes(*s.SubFilter));
    if (s.Length) d.insert("Length", Object::integer(*s.Length));
    // True is the default of /EncryptMetadata, so only false has to be written.
    if (!s.EncryptMetadata) d.insert("EncryptMetadata", Object::boolean(false));
    if (s.OE) d.insert("OE", Object::string(*s.OE));
    if (s.UE) d.insert("UE", Object::string(*s.UE));
    if (s.Perms) d.insert("Perms", Object::string(*s.Perms));
    // Declares a single crypt filter, StdCF, and names it for both streams and strings, so one
    // method covers the two.
    auto crypt_filter = [&](std::string cfm, int64_t length) {
        Dictionary std_cf;
        std_cf.insert("CFM", Object::name(std::move(cfm)));
        std_cf.insert("AuthEvent", Object::name("DocOpen"));
        std_cf.insert("Length", Object::integer(length));
        Dictionary cf;
        cf.insert("StdCF", Object::dictionary(std::move(std_cf)));
        d.insert("CF", Object::dictionary(std::move(cf)));
        d.insert("StmF", Object::name("StdCF"));
        d.insert("StrF", Object::name("StdCF"));
    };
    // Only versions 4 and 5 get crypt filter entries. Version 4 takes its method from the set-up,
    // or AESV2 when that names none.
    if (s.V == 4)
        crypt_filter(s.stream_cfm ? std::string(as_text(*s.stream_cfm)) : "AESV2", 16);
    else if (s.V == 5)
        crypt_filter("AESV3", 32);
    return Object::dictionary(std::move(d));
}

} // namespace pdf_kiln
