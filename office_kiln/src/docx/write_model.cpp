#include "docx/write_model.hpp"

namespace office_kiln::docx {

namespace {

bool blocks_need_numbering(const DocxBlockList& blocks, uint32_t depth);

// Content past the nesting bound is written as plain paragraphs, without numbering.
bool block_needs_numbering(const DocxBlock& b, uint32_t depth) {
    if (const auto* p = b.get<DocxSimpleParagraph>()) return p->numbering.has_value();
    if (const auto* p = b.get<DocxFormattedParagraph>()) return p->numbering.has_value();
    if (depth >= kMaxWriteNestingDepth) return false;
    if (b.get<DocxList>()) return true;
    if (const auto* t = b.get<DocxTableSpec>()) {
        for (const auto& row : t->rows)
            for (const auto& cell : row.cells)
                if (blocks_need_numbering(cell.blocks, depth + 1)) return true;
        return false;
    }
    if (const auto* box = b.get<DocxTextBox>())
        return blocks_need_numbering(box->content, depth + 1);
    return false;
}

bool blocks_need_numbering(const DocxBlockList& blocks, uint32_t depth) {
    for (const auto& b : blocks)
        if (block_needs_numbering(b, depth)) return true;
    return false;
}

void collect_drawings(const DocxBlockList& blocks, uint32_t depth, DrawingUse& use) {
    for (const auto& b : blocks) {
        if (const auto* image = b.get<DocxImageBlock>()) {
            use.media_indexes.push_back(image->media_index);
            continue;
        }
        // Containers at the bound are flattened to text: no drawing of theirs is written.
        if (depth >= kMaxWriteNestingDepth) continue;
        if (const auto* box = b.get<DocxTextBox>()) {
            use.shapes = true;
            collect_drawings(box->content, depth + 1, use);
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells) collect_drawings(cell.blocks, depth + 1, use);
        } else if (const auto* l = b.get<DocxList>()) {
            for (const auto& item : l->items) collect_drawings(item, depth + 1, use);
        }
    }
}

} // namespace

DrawingUse drawing_use(const DocxBlockList& blocks) {
    DrawingUse use;
    collect_drawings(blocks, 0, use);
    return use;
}

bool DocxBlock::needs_numbering() const {
    return block_needs_numbering(*this, 0);
}

std::string_view image_extension(ImageFormat f) {
    switch (f) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpg";
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Emf: return "emf";
    case ImageFormat::Wmf: return "wmf";
    }
    return "png";
}

std::string_view image_content_type(ImageFormat f) {
    switch (f) {
    case ImageFormat::Png: return "image/png";
    case ImageFormat::Jpeg: return "image/jpeg";
    case ImageFormat::Gif: return "image/gif";
    case ImageFormat::Tiff: return "image/tiff";
    case ImageFormat::Bmp: return "image/bmp";
    case ImageFormat::Emf: return "image/x-emf";
    case ImageFormat::Wmf: return "image/x-wmf";
    }
    return "image/png";
}

std::string_view header_footer_type(HeaderFooterKind k) {
    switch (static_cast<uint8_t>(k) / 2) {
    case 1: return "first";
    case 2: return "even";
    default: break;
    }
    return "default";
}

DocxWriter DocxWriter::add_embedded_font(std::string name, std::vector<uint8_t> data) && {
    for (const auto& f : embedded_fonts)
        if (f.name == name) return std::move(*this);
    embedded_fonts.push_back(core::EmbeddedFont{std::move(name), std::move(data)});
    return std::move(*this);
}

bool DocxWriter::has_shapes() const {
    for (const auto& b : blocks)
        if (b.get<DocxTextBox>()) return true;
    return false;
}

} // namespace office_kiln::docx
