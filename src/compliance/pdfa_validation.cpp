#include "compliance/pdfa_validation.hpp"

#include <functional>

#include "compliance/pdfa_checks.hpp"
#include "document/document.hpp"

namespace pdf_kiln::compliance {

namespace {

// Five of the checks walk every page, so a document's object streams are read again for each:
// past the usual megabyte of indexes (a manual of hundreds of pages has about a thousand
// streams) each walk would decode them all anew. This much keeps them from one walk to the
// next for all but huge files, and only while the validation runs.
constexpr uint64_t kValidationObjectStreamBytes = uint64_t{64} << 20;

class WideObjectStreamCache {
public:
    explicit WideObjectStreamCache(const PdfDocument& document) : document_(document) {
        document_.objstm_cache.lock()->widen(kValidationObjectStreamBytes);
    }
    ~WideObjectStreamCache() { document_.objstm_cache.lock()->end_widening(); }
    WideObjectStreamCache(const WideObjectStreamCache&) = delete;
    WideObjectStreamCache& operator=(const WideObjectStreamCache&) = delete;

private:
    const PdfDocument& document_;
};

} // namespace

Result<PdfAValidationReport> validate_pdfa(const PdfDocument& document, PdfALevel level,
                                           const PdfAValidationOptions& options) {
    PdfAValidationReport report;
    report.level = level;
    const std::function<Status()> checks[] = {
        [&] { return check_xmp_identification(document, level, report); },
        [&] { return check_info_agreement(document, report); },
        [&] { return check_page_tree(document, report); },
        [&] { return check_fonts_embedded(document, report); },
        [&] { return check_output_intent_and_colors(document, report); },
        [&] { return check_not_encrypted(document, report); },
        [&] { return check_transparency(document, level, report); },
        [&] { return check_level_a_structure(document, level, report); },
        [&] { return check_no_javascript(document, report); },
        [&] { return check_embedded_files(document, level, report); },
        [&] { return note_annotation_limit(report); },
    };
    const WideObjectStreamCache wide(document);
    for (const auto& check : checks) {
        // Each check's walk is charged its own object-stream decompression: streams the cache
        // let go of are decoded again by the next walk, and the checks after it must not find
        // the budget spent by those before.
        const OperationScope operation;
        if (Status s = check(); !s) return std::unexpected(std::move(s.error()));
        // The last check only adds a note; an early stop skips it like the rest.
        if (options.stop_at_first_error && !report.errors.empty()) break;
    }
    return std::move(report).finish(options.include_warnings);
}

} // namespace pdf_kiln::compliance
