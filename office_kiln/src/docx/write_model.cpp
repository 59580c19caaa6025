/*
 * Packs the runs of long paragraphs and answers, by walking nested blocks, what a package needs
 * for them: numbering, lists, pictures, text boxes and link targets. Each walk starts at depth 0
 * and adds one on entering a table cell, list item or text box; at kMaxWriteNestingDepth it opens
 * no more containers, to agree with what gets written. Results gather in a vector or record handed
 * down through the recursion. The numbering and list methods of DocxWriter run the walks over the
 * body, then headers and footers, footnotes and endnotes. Small mappings from picture formats and
 * header kinds to package strings complete it.
 */
#include "docx/write_model.hpp"

#include <algorithm>
#include <set>

namespace office_kiln::docx {

// Splits the run into its text, appended to `text`, and its other fields, kept as an index into
// `distinct`. Pushing "ab" and then "c" in one format gives the text "abc", ends 2 and 3, formats
// 0 and 0, and one distinct entry. `ends` and `formats` must grow together, one entry per run,
// since at() reads both with the same number.
void DocxPackedRuns::push(DocxTextRun run) {
    text += run.text;
    ends.push_back(text.size());
    // The comparisons below include the text, so it has to go first: otherwise two runs of one
    // format but different words would count as two formats.
    run.text.clear();
    // The index is taken by value because a caller passes recent_[k], a slot that the shift below
    // overwrites.
    const auto use = [this](uint32_t index) {
        formats.push_back(index);
        // The format used last goes to the front of the recent ones.
        auto at = std::find(recent_.begin(), recent_.begin() + recent_count_, index);
        // A format not among the recent ones takes a new slot at the end, or, once all 4 are in
        // use, the last slot, whose format was used longest ago and drops out.
        if (at == recent_.begin() + recent_count_) {
            recent_count_ = std::min(recent_count_ + 1, recent_.size());
            at = recent_.begin() + recent_count_ - 1;
        }
        // Moves the entries before `at` one place back, over `at` itself. With 2, 0, 1 in the list
        // and 1 used again, the result is 1, 2, 0.
        std::copy_backward(recent_.begin(), at, at + 1);
        recent_[0] = index;
    };
    for (size_t k = 0; k < recent_count_; ++k)
        if (distinct[recent_[k]] == run) return use(recent_[k]);
    // Among a few formats all are looked at; past them only the recent ones, so that a
    // paragraph of ever new formats costs no search through all of them per run.
    if (distinct.size() <= kSearchedFormats)
        for (size_t k = 0; k < distinct.size(); ++k)
            if (distinct[k] == run) return use(static_cast<uint32_t>(k));
    // With 17 or more entries, a format that fell out of the recent four is added a second time.
    // Reading back is not affected, as each run has its own index.
    distinct.push_back(std::move(run));
    use(static_cast<uint32_t>(distinct.size() - 1));
}

namespace {

// Declared ahead because this function and block_needs_numbering call each other, one per list of
// blocks and one per block.
bool blocks_need_numbering(const DocxBlockList& blocks, uint32_t depth);

// Content past the nesting bound is written as plain paragraphs, without numbering.
bool block_needs_numbering(const DocxBlock& b, uint32_t depth) {
    // Paragraphs are tested before the depth: a numbered one standing directly at the bound still
    // counts, and only containers are cut off there.
    if (const auto* p = b.get<DocxSimpleParagraph>()) return p->numbering.has_value();
    if (const auto* p = b.get<DocxFormattedParagraph>()) return p->numbering.has_value();
    if (depth >= kMaxWriteNestingDepth) return false;
    // A list counts by itself, even without items, so its content need not be searched.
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
            // A picture shown twice is recorded twice; part_media_refs drops the repeats.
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

void collect_lists_at(const DocxBlockList& blocks, uint32_t depth,
                      std::vector<const DocxList*>& out) {
    // Containers past the bound are flattened to plain paragraphs.
    if (depth >= kMaxWriteNestingDepth) return;
    for (const auto& b : blocks) {
        if (const auto* l = b.get<DocxList>()) {
            // An outer list goes in before the lists nested in its items.
            out.push_back(l);
            for (const auto& item : l->items) collect_lists_at(item, depth + 1, out);
        } else if (const auto* box = b.get<DocxTextBox>()) {
            collect_lists_at(box->content, depth + 1, out);
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells) collect_lists_at(cell.blocks, depth + 1, out);
        }
    }
}

// `seen` holds views of the runs' own strings, so the blocks must stay unchanged while it is in
// use. Anchors are sorted out before the insert and never enter the set.
void collect_run_links(const std::vector<DocxTextRun>& runs, std::vector<std::string>& out,
                       std::set<std::string_view>& seen) {
    for (const auto& r : runs)
        if (r.hyperlink && !r.hyperlink->starts_with('#') && seen.insert(*r.hyperlink).second)
            out.push_back(*r.hyperlink);
}

void collect_links_at(const DocxBlockList& blocks, uint32_t depth, std::vector<std::string>& out,
                      std::set<std::string_view>& seen) {
    for (const auto& b : blocks) {
        if (const auto* p = b.get<DocxSimpleParagraph>()) {
            collect_run_links(p->runs, out, seen);
            continue;
        }
        if (const auto* p = b.get<DocxFormattedParagraph>()) {
            collect_run_links(p->runs, out, seen);
            // The distinct formats stand in the order of first use, so of the links too.
            if (p->packed) collect_run_links(p->packed->distinct, out, seen);
            continue;
        }
        // Containers past the bound are flattened to plain text.
        if (depth >= kMaxWriteNestingDepth) continue;
        if (const auto* l = b.get<DocxList>()) {
            for (const auto& item : l->items) collect_links_at(item, depth + 1, out, seen);
        } else if (const auto* box = b.get<DocxTextBox>()) {
            collect_links_at(box->content, depth + 1, out, seen);
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells)
                    collect_links_at(cell.blocks, depth + 1, out, seen);
        }
    }
}

// Ids are kept as found, repeats included. A list's own num_id is not taken here; lists are
// reported by all_lists().
void collect_numbering_ids(const DocxBlockList& blocks, uint32_t depth,
                           std::vector<uint32_t>& out) {
    for (const auto& b : blocks) {
        if (const auto* p = b.get<DocxSimpleParagraph>()) {
            if (p->numbering) out.push_back(p->numbering->num_id);
            continue;
        }
        if (const auto* p = b.get<DocxFormattedParagraph>()) {
            if (p->numbering) out.push_back(p->numbering->num_id);
            continue;
        }
        if (depth >= kMaxWriteNestingDepth) continue;
        if (const auto* l = b.get<DocxList>()) {
            for (const auto& item : l->items) collect_numbering_ids(item, depth + 1, out);
        } else if (const auto* box = b.get<DocxTextBox>()) {
            collect_numbering_ids(box->content, depth + 1, out);
        } else if (const auto* t = b.get<DocxTableSpec>()) {
            for (const auto& row : t->rows)
                for (const auto& cell : row.cells)
                    collect_numbering_ids(cell.blocks, depth + 1, out);
        }
    }
}

} // namespace

std::vector<uint32_t> DocxWriter::paragraph_numbering_ids() const {
    std::vector<uint32_t> out;
    collect_numbering_ids(blocks, 0, out);
    for (const auto& hf : headers_footers) collect_numbering_ids(hf.blocks, 0, out);
    // The loop goes over pointers to the two vectors, so neither is copied.
    for (const auto* notes : {&footnotes, &endnotes})
        for (const auto& n : *notes) collect_numbering_ids(n.blocks, 0, out);
    return out;
}

// Targets already in `out` count as seen. Calling this for one note after another with the same
// vector therefore yields each target once over all the notes.
void collect_hyperlinks(const DocxBlockList& blocks, std::vector<std::string>& out) {
    std::set<std::string_view> seen(out.begin(), out.end());
    // `seen` views the texts of `out`, which may move as it grows: keep a copy of each key.
    std::vector<std::string> found;
    // The links go to `found` first, since growing `out` during the walk could move the strings
    // that `seen` views. `seen` is not read after this call, so the loop below may grow `out`.
    collect_links_at(blocks, 0, found, seen);
    for (auto& f : found) out.push_back(std::move(f));
}

void collect_lists(const DocxBlockList& blocks, std::vector<const DocxList*>& out) {
    collect_lists_at(blocks, 0, out);
}

bool DocxWriter::needs_numbering() const {
    if (blocks_need_numbering(blocks, 0)) return true;
    for (const auto& hf : headers_footers)
        if (blocks_need_numbering(hf.blocks, 0)) return true;
    for (const auto* notes : {&footnotes, &endnotes})
        for (const auto& n : *notes)
            if (blocks_need_numbering(n.blocks, 0)) return true;
    return false;
}

// The pointers lead into this writer's own block lists and hold only until those are changed or
// moved.
std::vector<const DocxList*> DocxWriter::all_lists() const {
    std::vector<const DocxList*> out;
    collect_lists(blocks, out);
    for (const auto& hf : headers_footers) collect_lists(hf.blocks, out);
    for (const auto* notes : {&footnotes, &endnotes})
        for (const auto& n : *notes) collect_lists(n.blocks, out);
    return out;
}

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
    // Reached only by a value outside the enumerators; image_content_type falls back to PNG as
    // well, so name and type still agree.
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
    // The kinds come in pairs of header and footer, so halving the value gives the page type:
    // EvenHeader is 4 and EvenFooter 5, and both give 2. Reordering the enumerators would break
    // this and is_header().
    switch (static_cast<uint8_t>(k) / 2) {
    case 1: return "first";
    case 2: return "even";
    default: break;
    }
    return "default";
}

// Callable only on a writer that may be moved from. The whole writer moves into the result, also
// when the name is already there and the new data is dropped, so callers must go on with the
// returned one.
DocxWriter DocxWriter::add_embedded_font(std::string name, std::vector<uint8_t> data) && {
    for (const auto& f : embedded_fonts)
        if (f.name == name) return std::move(*this);
    embedded_fonts.push_back(core::EmbeddedFont{std::move(name), std::move(data)});
    return std::move(*this);
}

// Looks at the body's top level only; add_parts combines it with drawing_use, which finds nested
// boxes too.
bool DocxWriter::has_shapes() const {
    for (const auto& b : blocks)
        if (b.get<DocxTextBox>()) return true;
    return false;
}

} // namespace office_kiln::docx
