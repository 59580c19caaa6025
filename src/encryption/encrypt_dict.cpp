/*
 * Turns the /Encrypt object into an EncryptDict, then maps its version, revision and crypt-filter
 * method to a single cipher. Parsing comes first and checks only that the required entries are
 * present with a usable type. Whether their numbers are supported is judged afterwards by
 * select_algorithm, which reads the parsed struct and never the PDF object. The two steps meet in
 * stream_cfm, which is filled for /V 4 alone and consulted for /V 4 alone.
 */
#include "encryption/encrypt_dict.hpp"

#include "log.hpp"

namespace pdf_kiln::encryption {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::encryption";

Bytes name_bytes(const std::string& n) {
    return Bytes(n.begin(), n.end());
}

// The low 32 bits of a PDF integer: /P written as 4294967292 reads as -4.
int32_t low32(int64_t v) {
    // Higher bits are dropped without an error, so 4294967300 becomes 4.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// An absent key and a value of another type both give nullopt, so a /O or /U that is not a string
// is reported as missing.
std::optional<Bytes> optional_string(const Dictionary& d, std::string_view key) {
    const Object* o = d.get(key);
    if (!o || !o->as_string()) return std::nullopt;
    return *o->as_string();
}

// The /CFM of crypt filter `filter` in /CF, when both are dictionaries and /CFM is a name.
std::optional<Bytes> crypt_filter_method(const Dictionary& d, const std::string& filter) {
    const Object* cf = d.get("CF");
    if (!cf || !cf->as_dict()) return std::nullopt;
    const Object* entry = cf->as_dict()->get(filter);
    if (!entry || !entry->as_dict()) return std::nullopt;
    const std::string* cfm = entry->as_dict()->get_name("CFM");
    if (!cfm) return std::nullopt;
    return name_bytes(*cfm);
}

} // namespace

std::string_view algorithm_name(Algorithm a) {
    switch (a) {
    case Algorithm::None: return "None";
    case Algorithm::RC4_40: return "RC4_40";
    case Algorithm::Rc4_128: return "Rc4_128";
    case Algorithm::Aes128: return "Aes128";
    case Algorithm::Aes256: return "Aes256";
    }
    return "Unknown";
}

Result<EncryptDict> parse_encrypt_dict(const Object& obj) {
    const Dictionary* d = obj.as_dict();
    if (!d) return fail(PdfError::invalid_pdf("Encrypt entry is not a dictionary"));
    EncryptDict e;
    // The required entries are tested one by one, and the first one missing or mistyped decides
    // which error the caller sees.
    const std::string* filter = d->get_name("Filter");
    if (!filter) return fail(PdfError::invalid_pdf("Encrypt dictionary missing /Filter"));
    e.Filter = name_bytes(*filter);
    const auto v = d->get_integer("V");
    if (!v) return fail(PdfError::invalid_pdf("Encrypt dictionary missing /V"));
    const auto r = d->get_integer("R");
    if (!r) return fail(PdfError::invalid_pdf("Encrypt dictionary missing /R"));
    auto o = optional_string(*d, "O");
    if (!o) return fail(PdfError::invalid_pdf("Encrypt dictionary missing /O"));
    auto u = optional_string(*d, "U");
    if (!u) return fail(PdfError::invalid_pdf("Encrypt dictionary missing /U"));
    const auto p = d->get_integer("P");
    if (!p) return fail(PdfError::invalid_pdf("Encrypt dictionary missing /P"));
    e.V = low32(*v);
    e.R = low32(*r);
    e.O = std::move(*o);
    e.U = std::move(*u);
    e.P = low32(*p);

    // From here on entries are optional: one that is absent or has the wrong type leaves the
    // member's default, so /EncryptMetadata stays true unless a boolean says otherwise.
    if (const std::string* sub = d->get_name("SubFilter")) e.SubFilter = name_bytes(*sub);
    if (const auto len = d->get_integer("Length")) e.Length = low32(*len);
    if (const Object* em = d->get("EncryptMetadata"); em && em->as_bool())
        e.EncryptMetadata = *em->as_bool();
    e.OE = optional_string(*d, "OE");
    e.UE = optional_string(*d, "UE");
    e.Perms = optional_string(*d, "Perms");

    // Below /V 4 both identity flags keep their default of false, which means strings and streams
    // are all encrypted. With /V 4, /StmF /StdCF and no /StrF, streams are decrypted and strings
    // are left alone.
    if (e.V >= 4) {
        const std::string* stmf = d->get_name("StmF");
        const std::string* strf = d->get_name("StrF");
        const std::string stream_filter = stmf ? *stmf : "Identity";
        const std::string string_filter = strf ? *strf : "Identity";
        e.streams_identity = stream_filter == "Identity";
        e.strings_identity = string_filter == "Identity";
        // The cipher follows the stream filter; when streams are left in the clear, strings
        // decide it.
        if (e.V == 4)
            e.stream_cfm = crypt_filter_method(
                *d, e.streams_identity && !e.strings_identity ? string_filter : stream_filter);
    }
    return e;
}

Result<Algorithm> select_algorithm(const EncryptDict& d) {
    // Revisions 2 to 6 are the ones whose password checks exist; any other would be answered as
    // a wrong password, whatever the password.
    if (d.R < 2 || d.R > 6)
        return fail(PdfError::unsupported(
            fmt::format("Unsupported security handler revision R={} (V={})", d.R, d.V)));
    // For /V 1 and 2 the version alone picks the cipher, and an unusual revision only earns a
    // warning.
    switch (d.V) {
    case 1:
        if (d.R != 2) log::warn(kTarget, "Non-standard encryption V=1, R={}, using RC4-40", d.R);
        return Algorithm::RC4_40;
    case 2:
        if (d.R != 3) log::warn(kTarget, "Non-standard encryption V=2, R={}, using RC4-128", d.R);
        return Algorithm::Rc4_128;
    case 4: {
        // Reached when the deciding filter has no usable entry in /CF or that entry has no /CFM
        // name. It is treated like AESV2, without a warning.
        if (!d.stream_cfm) return Algorithm::Aes128;
        const std::string_view cfm = as_text(*d.stream_cfm);
        if (cfm == "V2") {
            log::info(kTarget, "V=4 R={}: CFM=V2 → RC4-128", d.R);
            return Algorithm::Rc4_128;
        }
        if (cfm != "AESV2")
            log::warn(kTarget, "V=4 R={}: unknown CFM '{}', falling back to AES-128", d.R, cfm);
        return Algorithm::Aes128;
    }
    case 5:
        // Any other revision leaves the switch and gets the same error as an unknown version such
        // as /V 3.
        if (d.R == 5 || d.R == 6) return Algorithm::Aes256;
        break;
    default: break;
    }
    return fail(
        PdfError::unsupported(fmt::format("Unsupported encryption version V={}, R={}", d.V, d.R)));
}

} // namespace pdf_kiln::encryption
