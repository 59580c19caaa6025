// The signatures of an opened document: every signature field that carries a signature
// dictionary, read into a `SignatureInfo` and reduced to a `SignatureSummary`. Fields come from
// the form's field tree first, then, once each, those only the pages' annotations reach.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "error.hpp"
#include "object.hpp"
#include "signatures/credentials.hpp"

namespace pdf_kiln::signatures {

struct SignatureInfo {
    std::vector<int64_t> byte_range; // the Integer elements of /ByteRange, in order
    std::optional<std::string> name;
    std::optional<std::string> signing_time; // /M as written
    std::optional<std::string> reason;
    std::optional<std::string> location;
    std::optional<std::string> contact_info;
    std::optional<Bytes> contents;    // the raw bytes of the /Contents string
    bool byte_range_complete = false; // /ByteRange gave exactly four integers
    std::optional<SubFilter> sub_filter;

    // Text entries are PDF text strings decoded to UTF-8; other kinds of value are ignored.
    static Result<SignatureInfo> from_dict(const Object& object);
};

struct SignatureSummary {
    std::string signer;
    std::string reason;
    std::string location;
};

// Field trees deeper than this are cut short: no form nests its fields anywhere near as deep.
inline constexpr size_t kMaxFieldDepth = 64;

Result<std::vector<SignatureInfo>> list_signature_infos(const PdfDocument& doc);
Result<std::vector<SignatureSummary>> summarize_signatures(const PdfDocument& doc);

// The object a reference points to, or a copy of any other object.
Result<Object> resolve_or_clone(const PdfDocument& doc, const Object& object);

} // namespace pdf_kiln::signatures
