/*
 * Turns the Table elements of a structure tree into extracted tables. One walk of the tree lists
 * its Tables by page, and the tree keeps that list for later lookups. To build a table, the page's
 * spans are indexed by marked-content id; rows and cells are then read off the tree in kid order,
 * and each cell gathers its text through that index. The page filter runs through all of this,
 * since an id means something only within its page. The box is worked out separately, from the ids
 * the finished cells hold.
 */
#include "structure/structure_tables.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "structure/cell_text.hpp"
#include "structure/table_text.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace pdf_kiln::structure {

namespace {

using extractors::TextSpan;
using Kind = StructType::Kind;

// One span of the page that carries a marked-content id, as a cell's text is built from it.
struct CellBlock {
    std::string text;
    // Points into the caller's spans, so a block must not outlive them.
    const TextSpan* span = nullptr;
    uint32_t mcid = 0;
    bool bold = false;
};

// Keeps the order of the spans and drops those without an id, which no cell could refer to. A
// weight of 600 or more counts as bold.
std::vector<CellBlock> cell_blocks(std::span<const TextSpan> spans) {
    std::vector<CellBlock> blocks;
    for (const TextSpan& s : spans)
        if (s.mcid) blocks.push_back({cell_span_text(s), &s, *s.mcid, s.font_weight >= 600});
    return blocks;
}

// Blocks by marked-content id, each list in block order.
using BlockIndex = std::unordered_map<uint32_t, std::vector<size_t>>;

// What every cell of one table is built from. `index` holds positions in `blocks`, so `blocks`
// must not change once it is filled; an absent `page` switches the page filter off.
struct Build {
    std::vector<CellBlock> blocks;
    BlockIndex index;
    std::optional<uint32_t> page;
};

std::u32string code_points(std::string_view text) {
    std::u32string out;
    util::for_each_code_point(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

// Whether a blank belongs between two neighbouring texts of one line, by their scripts: CJK
// runs and the signs written inside them join without one.
bool script_wants_blank(std::string_view before, std::string_view after) {
    const std::u32string a = code_points(before), b = code_points(after);
    const char32_t last = a.empty() ? U' ' : a.back();
    const char32_t first = b.empty() ? U' ' : b.front();
    const bool last_cjk = is_table_cjk(last);
    // The text before decides first: after a Latin letter a blank is wanted even when a CJK
    // character follows.
    if (!last_cjk && !is_table_math_symbol(last)) return true;
    if (is_table_cjk(first)) return false;
    // A sign joins a CJK character before it, but two signs that are not CJK keep a blank between
    // them.
    if (is_table_math_symbol(first)) return !last_cjk;
    return true;
}

// Allows the bottoms to differ by half the larger height: spans 10 and 12 high may lie 6 apart.
bool same_line(const TextSpan& p, const TextSpan& b) {
    return std::fabs(b.y - p.y) <= 0.5f * std::max(p.height, b.height);
}

// An overlap gives a negative gap and counts as touching. At font size 10 a gap up to 1.5 touches;
// the floor of 1 keeps a tolerance of 0.15 when both sizes are zero.
bool touches(const TextSpan& p, const TextSpan& b) {
    const float gap = b.x - (p.x + p.width);
    return gap <= 0.15f * std::max(std::max(p.font_size, b.font_size), 1.0f);
}

// The ids of the marked content below `e`; with a page, only of content on that page.
void collect_mcids(const StructElement& e, std::vector<uint32_t>& ids,
                   std::optional<uint32_t> page = std::nullopt) {
    for (const StructKid& kid : e.kids) {
        if (const auto* mc = std::get_if<MarkedContentKid>(&kid)) {
            if (!page || mc->page == *page) ids.push_back(mc->mcid);
        } else if (const auto& child = std::get<std::unique_ptr<StructElement>>(kid)) {
            collect_mcids(*child, ids, page);
        }
    }
}

// Lets `add_row` tell a row with no content at all from one whose content lies on other pages;
// both give an empty id list for the page.
bool has_content(const StructElement& e) {
    for (const StructKid& kid : e.kids) {
        if (std::holds_alternative<MarkedContentKid>(kid)) return true;
        if (const auto& child = std::get<std::unique_ptr<StructElement>>(kid))
            if (has_content(*child)) return true;
    }
    return false;
}

// Marked-content ids number the content of one page only, so a cell is filled from the kids on
// the page being read: the same id on another page is other content.
TableCell structure_cell(const StructElement& element, bool header, const Build& b) {
    const std::vector<CellBlock>& blocks = b.blocks;
    const BlockIndex& index = b.index;
    TableCell cell;
    if (b.page)
        collect_mcids(element, cell.mcids, b.page);
    else
        cell.mcids = element_mcids(element);
    cell.is_header = header;
    std::string text;
    const CellBlock* prev = nullptr;
    for (const uint32_t id : cell.mcids) {
        const auto it = index.find(id);
        // An id that no span carries adds no text but stays in `cell.mcids`.
        if (it == index.end()) continue;
        for (const size_t k : it->second) {
            // This `b` is a text block and hides the Build parameter of the same name.
            const CellBlock& b = blocks[k];
            bool blank = false;
            if (!text.empty()) {
                if (prev) {
                    const bool line = same_line(*prev->span, *b.span);
                    // Only spans on one line can join without a blank, so a line change gives one
                    // even between CJK texts. At font size 10, a text ending at 100 joins one
                    // starting at 101; one starting at 103 gets a blank unless the scripts join.
                    blank = !(line && (touches(*prev->span, *b.span) ||
                                       !script_wants_blank(prev->text, b.text)));
                } else {
                    blank = text.back() != ' ';
                }
            }
            if (blank) text += ' ';
            text += b.text;
            TextSpan& s = cell.spans.emplace_back();
            // The blank goes into the span too, so that the cell's span texts strung together
            // equal its text before trimming.
            s.text = blank ? " " + b.text : b.text;
            s.font_name = b.span->font_name;
            s.x = b.span->x;
            s.y = b.span->y;
            s.width = b.span->width;
            s.height = b.span->height;
            s.font_size = b.span->font_size;
            // Narrowed to two weights: a source weight of 600 comes out as 700, one of 500 as 400.
            s.font_weight = b.bold ? 700 : 400;
            s.is_italic = b.span->is_italic;
            s.mcid = id;
            prev = &b;
        }
    }
    cell.text = std::string(util::trim_unicode(text));
    return cell;
}

// `header` comes from the section the row stands in, while a cell is a header cell by its own TH
// type, so a plain row can hold header cells. Kids of other types are passed over.
TableRow structure_row(const StructElement& row, bool header, const Build& b) {
    TableRow out;
    out.is_header = header;
    for (const StructKid& kid : row.kids) {
        const auto* child = std::get_if<std::unique_ptr<StructElement>>(&kid);
        if (!child || !*child) continue;
        const Kind k = (*child)->struct_type.kind();
        if (k == Kind::TH || k == Kind::TD)
            out.cells.push_back(structure_cell(**child, k == Kind::TH, b));
    }
    return out;
}

template <class Fn> void for_each_child(const StructElement& e, Fn&& fn) {
    for (const StructKid& kid : e.kids)
        if (const auto* child = std::get_if<std::unique_ptr<StructElement>>(&kid); child && *child)
            fn(**child);
}

// A row belongs to the page being read unless all its content lies on other pages: a table
// that runs over pages gives each page its own rows.
void add_row(const StructElement& row, bool header, const Build& b, std::vector<TableRow>& rows) {
    // A row without any content is kept on every page. A row split over two pages appears on both,
    // and its cells with no content here stay as empty cells, which keeps the columns in place.
    if (b.page && has_content(row)) {
        std::vector<uint32_t> here;
        collect_mcids(row, here, b.page);
        if (here.empty()) return;
    }
    rows.push_back(structure_row(row, header, b));
}

// The rows of a THead, TBody or TFoot: its TR children; cells placed directly in a section
// are not rows and are left out.
void structure_section_rows(const StructElement& section, bool header, const Build& b,
                            std::vector<TableRow>& rows) {
    for_each_child(section, [&](const StructElement& c) {
        if (c.struct_type.kind() == Kind::TR) add_row(c, header, b, rows);
    });
}

void collect_pages(const StructElement& e, std::set<uint32_t>& pages) {
    for (const StructKid& kid : e.kids) {
        if (const auto* mc = std::get_if<MarkedContentKid>(&kid))
            pages.insert(mc->page);
        else if (const auto& child = std::get<std::unique_ptr<StructElement>>(kid))
            collect_pages(*child, pages);
    }
}

} // namespace

std::set<uint32_t> element_pages(const StructElement& element) {
    std::set<uint32_t> pages;
    // The element's own page counts even without content there: a Table that names page 3 with
    // content only on page 4 is listed under both.
    if (element.page) pages.insert(*element.page);
    collect_pages(element, pages);
    return pages;
}

std::vector<uint32_t> element_mcids(const StructElement& element) {
    std::vector<uint32_t> ids;
    collect_mcids(element, ids);
    return ids;
}

void collect_tables_by_page(const StructElement& element, TablesByPage& out) {
    if (element.struct_type.kind() == Kind::Table) {
        // The page set has no repeats, so a Table is entered once per page however many of its
        // cells lie there.
        for (const uint32_t page : element_pages(element)) out.pages[page].push_back(&element);
        return;
    }
    for_each_child(element, [&](const StructElement& c) { collect_tables_by_page(c, out); });
}

TablesByPage collect_tables_by_page(const StructTree& tree) {
    TablesByPage out;
    for (const auto& root : tree.root_elements)
        if (root) collect_tables_by_page(*root, out);
    return out;
}

std::vector<std::shared_ptr<const StructElement>>
page_table_elements(const std::shared_ptr<const StructTree>& tree, uint32_t page) {
    if (!tree || !tree->tables_by_page) return {};
    // The guard from `lock()` is a temporary that ends with this statement, so the walk below runs
    // without it. Two callers may then both build the map; their maps are equal, the later one
    // stays in the tree, and each caller's own pointer keeps its map alive.
    std::shared_ptr<const TablesByPage> map = *tree->tables_by_page->lock();
    if (!map) {
        map = std::make_shared<const TablesByPage>(collect_tables_by_page(*tree));
        *tree->tables_by_page->lock() = map;
    }
    std::vector<std::shared_ptr<const StructElement>> out;
    // Each result points at the element but shares ownership of the whole tree.
    if (const auto it = map->pages.find(page); it != map->pages.end())
        for (const StructElement* e : it->second) out.emplace_back(tree, e);
    return out;
}

ExtractedTable build_structure_table(const StructElement& table, std::span<const TextSpan> spans,
                                     std::optional<uint32_t> page) {
    Build b{cell_blocks(spans), {}, page};
    // Several spans may carry one id; they are listed in span order, which is the order their
    // texts take in the cell.
    for (size_t k = 0; k < b.blocks.size(); ++k) b.index[b.blocks[k].mcid].push_back(k);

    ExtractedTable out;
    bool head = false;
    // Rows come out in the order of the table's kids, so a TFoot placed before the TBody stays
    // before it. Kids of other types add no rows.
    for_each_child(table, [&](const StructElement& c) {
        switch (c.struct_type.kind()) {
        case Kind::TR: add_row(c, false, b, out.rows); break;
        case Kind::THead:
            head = true;
            structure_section_rows(c, true, b, out.rows);
            break;
        case Kind::TBody:
        case Kind::TFoot: structure_section_rows(c, false, b, out.rows); break;
        default: break;
        }
    });
    // On a page that holds none of the head's rows the table has no header there.
    out.has_header = page ? std::any_of(out.rows.begin(), out.rows.end(),
                                        [](const TableRow& r) { return r.is_header; })
                          : head;
    // The first row that has cells sets the column count, and later rows do not change it: rows of
    // 0, 3 and 4 cells give 3. It is left unset by this loop when no row has cells.
    for (const TableRow& row : out.rows)
        if (!row.cells.empty()) {
            out.column_count = row.cells.size();
            break;
        }
    return out;
}

void collect_cell_mcids(const TableRow& row, std::set<uint32_t>& ids) {
    for (const TableCell& cell : row.cells) ids.insert(cell.mcids.begin(), cell.mcids.end());
}

// Matches by id alone, so `spans` must come from the page the table was built for. Spans from x 10
// with width 20 and from x 40 with width 15 give left 10 and width 45.
std::optional<TableRect> structure_table_box(const ExtractedTable& table,
                                             std::span<const TextSpan> spans) {
    std::set<uint32_t> ids;
    for (const TableRow& row : table.rows) collect_cell_mcids(row, ids);
    if (ids.empty() || spans.empty()) return std::nullopt;
    float left = INFINITY, bottom = INFINITY, right = -INFINITY, top = -INFINITY;
    for (const TextSpan& s : spans) {
        if (!s.mcid || !ids.contains(*s.mcid)) continue;
        left = std::min(left, s.x);
        bottom = std::min(bottom, s.y);
        right = std::max(right, s.x + s.width);
        top = std::max(top, s.y + s.height);
    }
    // When no span matched, the infinities are still in place and fail this test, as does a union
    // without width or height.
    if (!(right > left) || !(top > bottom)) return std::nullopt;
    return TableRect{left, bottom, right - left, top - bottom};
}

} // namespace pdf_kiln::structure
