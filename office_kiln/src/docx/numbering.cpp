/*
 * Turns the numbering XML into two maps, abstract numberings by id and instances by id, and finds
 * the level that an instance and a level index lead to. DocxNumbering::parse() walks the part and
 * hands each element that has an id to a body parser, which reads from the same Reader through
 * that element's end tag, so the outer loop resumes just after it. An instance keeps only the id
 * of its abstract numbering; level() follows that id at lookup, so the two kinds may come in
 * either order.
 */
#include "docx/numbering.hpp"

#include "docx/paragraph_properties.hpp"
#include "docx/values.hpp"

namespace office_kiln::docx {

namespace {

DocxResult<DocxLevel> parse_level(Reader& reader) {
    DocxLevel level;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        // Input that ends early yields the level as read so far; only a failed read is an error.
        if (ev->kind == EventKind::Eof || is_end(*ev, "lvl")) return level;
        // Children are not skipped: the level's w:pPr and w:rPr pass through, only the
        // indentation of its w:pPr is read.
        if (!is_start_or_empty(*ev)) continue;
        const std::string_view name = ev->local_name();
        if (name == "ind") {
            // A malformed measure leaves the level without an indent rather than failing the
            // whole numbering part.
            if (auto ind = parse_indentation(ev->tag())) {
                // Each measure is stored only when present, so a later w:ind without a left
                // measure keeps the left of an earlier one.
                if (ind->left) level.indent_left = ind->left;
                if (auto first = ind->first_line_offset()) level.indent_first_line = first;
            }
            continue;
        }
        if (name != "lvlText" && name != "numFmt" && name != "lvlJc" && name != "start") continue;
        auto v = attr_or_none(ev->tag(), "w:val");
        // Without a readable w:val the field keeps what it had, while a w:start whose w:val is not
        // a number becomes 1.
        if (!v) continue;
        if (name == "lvlText")
            level.lvl_text = std::string(*v);
        else if (name == "numFmt")
            level.num_fmt = parse_num_fmt(*v);
        else if (name == "lvlJc")
            level.alignment = parse_alignment(*v);
        else
            level.start = parse_u32_decimal(*v).value_or(1);
    }
}

// After the start tag of a w:abstractNum that has its id.
DocxResult<DocxAbstractNum> parse_abstract_num_body(Reader& reader, uint32_t id) {
    DocxAbstractNum an;
    an.abstract_num_id = id;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "abstractNum")) return an;
        if (ev->kind != EventKind::Start) continue;
        if (ev->local_name() == "lvl") {
            auto ilvl_attr = attr(ev->tag(), "w:ilvl");
            if (!ilvl_attr) return docx_fail(std::move(ilvl_attr.error()));
            // A missing or unparsable w:ilvl counts as level 0, and a second w:lvl with the same
            // index replaces the first.
            const uint8_t ilvl = *ilvl_attr ? parse_u8_decimal(**ilvl_attr).value_or(0) : 0;
            auto level = parse_level(reader);
            if (!level) return docx_fail(std::move(level.error()));
            an.levels.insert_or_assign(ilvl, std::move(*level));
        } else if (auto s = skip_rest(reader); !s) {
            return docx_fail(std::move(s.error()));
        }
    }
}

// After the start tag of a w:num that has its id.
DocxResult<uint32_t> parse_num_body(Reader& reader) {
    uint32_t abstract_id = 0;
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof || is_end(*ev, "num")) return abstract_id;
        // Nothing is skipped here, so elements nested in w:num pass by until its end tag. The last
        // abstractNumId with a w:val wins, and 0 stands when there is none.
        if (is_start_or_empty(*ev) && ev->local_name() == "abstractNumId")
            if (auto v = attr_or_none(ev->tag(), "w:val"))
                abstract_id = parse_u32_decimal(*v).value_or(0);
    }
}

} // namespace

DocxResult<DocxNumbering> DocxNumbering::parse(std::string_view xml) {
    DocxNumbering numbering;
    Reader reader(xml, core::xml::office_reader_settings());
    for (;;) {
        auto ev = pull_event(reader);
        if (!ev) return docx_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return numbering;
        // The root element is passed over rather than skipped, since skipping it would consume the
        // definitions inside.
        if (ev->kind != EventKind::Start) continue;
        const std::string_view name = ev->local_name();
        if (name == "abstractNum") {
            auto id = attr(ev->tag(), "w:abstractNumId");
            if (!id) return docx_fail(std::move(id.error()));
            if (!*id) continue; // not stored; its children go on through this loop
            auto an = parse_abstract_num_body(reader, parse_u32_decimal(**id).value_or(0));
            if (!an) return docx_fail(std::move(an.error()));
            const uint32_t key = an->abstract_num_id;
            numbering.abstract_nums.insert_or_assign(key, std::move(*an));
        } else if (name == "num") {
            auto id = attr(ev->tag(), "w:numId");
            if (!id) return docx_fail(std::move(id.error()));
            if (!*id) continue;
            const uint32_t num_id = parse_u32_decimal(**id).value_or(0);
            auto abstract_id = parse_num_body(reader);
            if (!abstract_id) return docx_fail(std::move(abstract_id.error()));
            numbering.nums.insert_or_assign(num_id, DocxNum{num_id, *abstract_id});
        }
    }
}

// If nums[5] holds abstract id 2, level(5, 0) looks up index 0 in abstract_nums[2].levels. A miss
// at any of the three steps gives nullptr. The pointer refers into this object's maps and must not
// outlive them.
const DocxLevel* DocxNumbering::level(uint32_t num_id, uint8_t ilvl) const {
    auto num = nums.find(num_id);
    if (num == nums.end()) return nullptr;
    auto an = abstract_nums.find(num->second.abstract_num_id);
    if (an == abstract_nums.end()) return nullptr;
    auto lvl = an->second.levels.find(ilvl);
    return lvl == an->second.levels.end() ? nullptr : &lvl->second;
}

} // namespace office_kiln::docx
