// Numbering definitions (the "numbering" part): abstract numberings with their levels and the
// numbering instances that paragraphs refer to.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "docx/model.hpp"
#include "docx/reading.hpp"

namespace office_kiln::docx {

class DocxNumbering {
public:
    static DocxResult<DocxNumbering> parse(std::string_view xml);

    // The level of the abstract numbering behind instance `num_id`; instance level overrides
    // are not consulted.
    const DocxLevel* level(uint32_t num_id, uint8_t ilvl) const;

    std::map<uint32_t, DocxAbstractNum> abstract_nums;
    std::map<uint32_t, DocxNum> nums;
};

} // namespace office_kiln::docx
