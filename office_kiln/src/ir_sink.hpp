// A document's IR handed over piece by piece, in the order of its JSON form, so that a writer
// can write each piece as it comes and a large document (a workbook of a million cells) never
// exists as one tree. A producer calls begin_document; then for each section begin_section,
// its elements (each whole, or a table row by row) and end_section; then end_document.
#pragma once

#include <optional>
#include <string>

#include "ir.hpp"

namespace office_kiln {

class IrSink {
public:
    virtual ~IrSink() = default;

    virtual void begin_document(const IrMetadata& metadata) = 0;
    virtual void begin_section(const std::optional<std::string>& title) = 0;
    virtual void element(const Element& e) = 0;
    // A table element given row by row: begin_table, table_row for each row, then end_table
    // with the table's other fields (its `rows` are not looked at).
    virtual void begin_table() = 0;
    virtual void table_row(const IrTableRow& row) = 0;
    virtual void end_table(const IrTable& rest) = 0;
    // The section's fields after its elements; its `title` and `elements` are not looked at.
    virtual void end_section(const IrSection& rest) = 0;
    virtual void end_document() = 0;
};

// Hands a whole IR to a sink, each element whole.
void emit_ir(const DocumentIR& ir, IrSink& sink);

// Builds the DocumentIR it is given.
class IrCollector final : public IrSink {
public:
    void begin_document(const IrMetadata& metadata) override;
    void begin_section(const std::optional<std::string>& title) override;
    void element(const Element& e) override;
    void begin_table() override;
    void table_row(const IrTableRow& row) override;
    void end_table(const IrTable& rest) override;
    void end_section(const IrSection& rest) override;
    void end_document() override {}

    DocumentIR take() { return std::move(ir_); }

private:
    DocumentIR ir_;
    IrSection section_;
    std::vector<IrTableRow> rows_;
};

} // namespace office_kiln
