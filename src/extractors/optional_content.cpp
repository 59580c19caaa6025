/*
 * Decides whether marked content is hidden, given the set of hidden group names. The operand is
 * first resolved to a property dictionary, directly or by name through the resources. That
 * dictionary is then judged by its own Name, by a visibility expression, or by a policy over its
 * groups. All three routes end in the same name test, which decodes string names to UTF-8 before
 * the lookup. Missing, unloadable or unrecognised input mostly counts as visible. The policy
 * functions return true for hidden, while expression evaluation returns true for visible.
 */
#include "extractors/optional_content.hpp"

#include <array>

#include "document/document.hpp"
#include "fonts/scalar.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::extractors {

namespace {

// A reference loaded through the document; anything else as it is. Nothing when a reference
// cannot be loaded (or there is no document to load it with).
std::optional<Object> loaded(const Object& object, const PdfDocument* document) {
    const std::optional<ObjectRef> ref = object.as_reference();
    if (!ref) return object;
    if (!document) return std::nullopt;
    Result<Object> r = document->load_object(*ref);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// The dictionary of a dictionary or stream value.
const Dictionary* dict_of(const std::optional<Object>& o) {
    // The result points into the optional, so callers keep that optional in a named local for as
    // long as they use the dictionary.
    if (!o || (!o->is_dictionary() && !o->is_stream())) return nullptr;
    return o->as_dict();
}

// State of one top-level evaluation. The budget is shared by all branches of the expression,
// because a depth limit alone would still let wide, nested arrays multiply the work. It borrows
// the document and the hidden set, so it must not outlive the call.
struct Evaluation {
    const PdfDocument* document;
    const HiddenNames& hidden;
    uint32_t budget = kVisibilityBudget;
    bool exhausted = false;

    bool visible(const Object& expression, uint32_t depth);
};

// Recursive: each operand costs one unit of budget and one level of depth. Unknown operators,
// arrays that don't start with a name and dictionaries without a Name are visible.
bool Evaluation::visible(const Object& expression, uint32_t depth) {
    if (depth > kMaxVisibilityDepth) return true;
    if (exhausted || budget == 0) {
        exhausted = true;
        return true;
    }
    --budget;
    std::optional<Object> value = loaded(expression, document);
    // An unloaded reference is neither array nor dictionary, so it falls through to the final
    // visible result.
    const Object& e = value ? *value : expression; // a reference that fails to load is judged
    if (const Array* a = e.as_array(); a && !a->empty() && a->front().as_name()) {
        const std::string& op = *a->front().as_name();
        if (op == "Or") {
            // Operands start at index 1, after the operator. With none, Or is false and And is
            // true; both stop at the first deciding operand.
            for (size_t i = 1; i < a->size(); ++i)
                if (visible((*a)[i], depth + 1)) return true;
            return false;
        }
        if (op == "And") {
            for (size_t i = 1; i < a->size(); ++i)
                if (!visible((*a)[i], depth + 1)) return false;
            return true;
        }
        if (op == "Not") return a->size() < 2 ? false : !visible((*a)[1], depth + 1);
        return true;
    }
    if (e.is_dictionary() || e.is_stream()) {
        const Dictionary* d = e.as_dict();
        if (!d->empty())
            if (const Object* name = d->get("Name")) return !is_ocg_name_hidden(*name, hidden);
    }
    return true;
}

// PDFDocEncoding's characters for 0x80-0x9E, except that 0x8D and 0x8E read as a plain
// quotation mark.
constexpr std::array<char16_t, 31> kHighBytes = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x0022, 0x0022, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};

// UTF-16 to UTF-8; nothing when a surrogate is unpaired.
std::optional<std::string> utf16_text(ByteView units, bool little_endian) {
    std::string out;
    out.reserve(units.size());
    // An odd trailing byte is dropped by the division.
    const size_t n = units.size() / 2;
    const auto unit = [&](size_t i) -> uint32_t {
        const uint32_t a = units[2 * i], b = units[2 * i + 1];
        return little_endian ? (b << 8) | a : (a << 8) | b;
    };
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n) return std::nullopt;
            const uint32_t lo = unit(i + 1);
            if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            fonts::append_scalar(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            fonts::append_scalar(out, u);
        }
    }
    return out;
}

} // namespace

std::optional<Dictionary> resolve_marked_content_properties(const Object& operand,
                                                            const Object* resources,
                                                            const PdfDocument* document) {
    // A direct dictionary needs neither resources nor document; only a name goes through the
    // Properties lookup below.
    if (operand.is_dictionary() || operand.is_stream()) return *operand.as_dict();
    const std::string* name = operand.as_name();
    if (!name || !resources || !document) return std::nullopt;
    const std::optional<Object> res = loaded(*resources, document);
    const Dictionary* rd = dict_of(res);
    if (!rd) return std::nullopt;
    const Object* props_entry = rd->get("Properties");
    if (!props_entry) return std::nullopt;
    const std::optional<Object> props = loaded(*props_entry, document);
    const Dictionary* pd = dict_of(props);
    if (!pd) return std::nullopt;
    const Object* entry = pd->get(*name);
    if (!entry) return std::nullopt;
    const std::optional<Object> target = loaded(*entry, document);
    const Dictionary* td = dict_of(target);
    if (!td) return std::nullopt;
    // Returned as a copy, since the loaded object it sits in is local to this function.
    return *td;
}

bool is_marked_content_hidden(const Dictionary& properties, const PdfDocument* document,
                              const HiddenNames& hidden) {
    if (properties.empty()) return false;
    // A Name settles the matter before Type is looked at, so a plain group needs no Type.
    if (const Object* name = properties.get("Name")) return is_ocg_name_hidden(*name, hidden);
    const Object* type = properties.get("Type");
    if (!type || !type->is_name("OCMD")) return false;
    // VE takes precedence: when present, P and OCGs are not consulted. The negation turns visible
    // into hidden.
    if (const Object* ve = properties.get("VE")) {
        return !evaluate_visibility_expression(*ve, document, hidden, 0);
    }
    const OcPolicy policy = parse_oc_policy(properties.get("P"));
    const Object* ocgs = properties.get("OCGs");
    if (!ocgs) return false;
    const std::vector<Object> names = collect_ocg_names(*ocgs, document);
    return evaluate_ocg_policy(names, policy, hidden);
}

OcPolicy parse_oc_policy(const Object* p) {
    const std::string* name = p ? p->as_name() : nullptr;
    if (!name) return OcPolicy::AnyOn;
    if (*name == "AllOn") return OcPolicy::AllOn;
    if (*name == "AnyOff") return OcPolicy::AnyOff;
    if (*name == "AllOff") return OcPolicy::AllOff;
    return OcPolicy::AnyOn;
}

// Elements that fail to load or have no Name are left out, so they count neither as hidden nor as
// visible in the policy.
std::vector<Object> collect_ocg_names(const Object& ocgs, const PdfDocument* document) {
    std::vector<Object> names;
    const auto add = [&](const Object& element) {
        const std::optional<Object> group = loaded(element, document);
        const Dictionary* d = dict_of(group);
        if (!d || d->empty()) return;
        if (const Object* name = d->get("Name")) names.push_back(name->clone());
    };
    if (const Array* a = ocgs.as_array()) {
        names.reserve(a->size());
        for (const Object& element : *a) add(element);
    } else {
        add(ocgs);
    }
    return names;
}

// Strings are decoded to UTF-8 before the lookup, names are compared as they stand, and other
// types are never hidden.
bool is_ocg_name_hidden(const Object& name, const HiddenNames& hidden) {
    if (const Bytes* s = name.as_string()) return hidden.contains(decode_bom_text(*s));
    if (const std::string* n = name.as_name()) return !hidden.empty() && hidden.contains(*n);
    return false;
}

bool evaluate_ocg_policy(std::span<const Object> names, OcPolicy policy,
                         const HiddenNames& hidden) {
    // Without this, an empty list would come out hidden under AnyOn and AnyOff, as nothing in it
    // is visible or hidden.
    if (names.empty()) return false;
    size_t hidden_count = 0;
    for (const Object& n : names)
        if (is_ocg_name_hidden(n, hidden)) ++hidden_count;
    const bool any_hidden = hidden_count > 0;
    const bool any_visible = hidden_count < names.size();
    // Each case returns the negation of its policy, as true means hidden. With one of two groups
    // hidden, AnyOn and AnyOff are satisfied and give false; AllOn and AllOff are not and give
    // true.
    switch (policy) {
    case OcPolicy::AnyOn: return !any_visible;
    case OcPolicy::AllOn: return any_hidden;
    case OcPolicy::AnyOff: return !any_hidden;
    case OcPolicy::AllOff: return any_visible;
    }
    return false;
}

bool evaluate_visibility_expression(const Object& expression, const PdfDocument* document,
                                    const HiddenNames& hidden, uint32_t depth) {
    Evaluation e{document, hidden};
    const bool visible = e.visible(expression, depth);
    // Exhaustion overrides the computed value, because a Not above the point of cut-off would have
    // turned its provisional true into false.
    return e.exhausted ? true : visible;
}

std::string decode_bom_text(ByteView bytes) {
    if (bytes.size() >= 2) {
        const bool le = bytes[0] == 0xFF && bytes[1] == 0xFE;
        const bool be = bytes[0] == 0xFE && bytes[1] == 0xFF;
        if (le || be) {
            // An unpaired surrogate rejects the whole UTF-16 reading, and the bytes, mark
            // included, are then read as lossy UTF-8.
            if (std::optional<std::string> t = utf16_text(bytes.subspan(2), le)) return *t;
            return util::utf8_lossy(bytes);
        }
    }
    // Tested before the single-byte table, so high bytes that happen to form valid UTF-8 are kept
    // as UTF-8.
    if (util::is_valid_utf8(bytes)) return std::string(as_text(bytes));
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        if (b == 0x9F) continue;
        // The table starts at 0x80: byte 0x84 takes entry 4, U+2014. Other bytes map to the code
        // point of the same value.
        if (b >= 0x80 && b <= 0x9E)
            fonts::append_scalar(out, kHighBytes[b - 0x80]);
        else
            fonts::append_scalar(out, b);
    }
    return out;
}

} // namespace pdf_kiln::extractors
