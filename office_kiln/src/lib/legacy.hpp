// The narrow way the facade reaches the compound-file formats (DOC, XLS, PPT): one assembly
// function per format, and each document's text, Markdown and IR. The documents are held
// through shared pointers, whose deleters are bound where they are made, so the facade needs
// none of the legacy readers' types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ir.hpp"
#include "lib/errors.hpp"
#include "lib/source.hpp"

namespace office_kiln {

namespace doc {
struct DocDocument;
}
namespace xls {
struct XlsDocument;
}
namespace ppt {
struct PptDocument;
}

// Builds the parsed document from the named streams of the compound file in `source`.
OfficeResult<std::shared_ptr<const doc::DocDocument>> assemble_doc(DocumentSource source);
OfficeResult<std::shared_ptr<const xls::XlsDocument>> assemble_xls(DocumentSource source);
OfficeResult<std::shared_ptr<const ppt::PptDocument>> assemble_ppt(DocumentSource source);

std::string legacy_plain_text(const doc::DocDocument& d);
std::string legacy_plain_text(const xls::XlsDocument& d);
std::string legacy_plain_text(const ppt::PptDocument& d);
std::string legacy_markdown(const doc::DocDocument& d);
std::string legacy_markdown(const xls::XlsDocument& d);
std::string legacy_markdown(const ppt::PptDocument& d);
// What reading the workbook left out (a stream cut short, a cap reached).
std::vector<std::string> legacy_warnings(const xls::XlsDocument& d);
DocumentIR legacy_to_ir(const doc::DocDocument& d);
DocumentIR legacy_to_ir(const xls::XlsDocument& d);
// Shapes, pictures and arrowheads the IR of one presentation draws at most; past them the
// slides keep their text only.
inline constexpr uint64_t kMaxPptDrawnShapes = 200'000;
DocumentIR legacy_to_ir(const ppt::PptDocument& d, uint64_t max_drawn_shapes = kMaxPptDrawnShapes);

} // namespace office_kiln
