// Small presentation packages built in test code: slide parts from shape-tree snippets, a
// presentation part listing them, and whatever extra parts a test needs (themes, notes,
// images, fonts, broken relationships).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/relationships.hpp"
#include "core/xml/reader.hpp"
#include "support/zip_builder.hpp"

namespace kiln_test::pptx {

// Goes into the root start tag of the generated parts, so snippets can use the a:, r: and p:
// prefixes without declaring them. The pieces join into one string, hence the space that ends the
// first two.
inline constexpr std::string_view kNs =
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";

inline constexpr std::string_view kRelSlide =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr std::string_view kRelImage =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
inline constexpr std::string_view kRelNotes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide";
inline constexpr std::string_view kRelTheme =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme";
inline constexpr std::string_view kRelHyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// A slide part around a shape-tree body (and optional content before the tree, such as p:bg).
inline std::string slide_xml(std::string_view tree, std::string_view before_tree = "",
                             std::string_view csld_attrs = "") {
    // The arguments go in unescaped. csld_attrs follows "<p:cSld" directly and so must bring its
    // own leading space, as in ` name="Pictures"`. The root group takes id 1, so shapes in the
    // tree start at 2.
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                       R"(<p:sld {}><p:cSld{}>{}<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/>)"
                       R"(<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>{}</p:spTree></p:cSld>)"
                       R"(<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)",
                       kNs, csld_attrs, before_tree, tree);
}

// A notes slide part around a shape-tree body.
inline std::string notes_xml(std::string_view tree) {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><p:notes {}><p:cSld><p:spTree>{})"
                       R"(</p:spTree></p:cSld></p:notes>)",
                       kNs, tree);
}

// A text shape with an optional placeholder type, position and paragraphs given as XML.
inline std::string text_shape(uint32_t id, std::string_view paragraphs,
                              std::string_view ph_type = "", std::string_view xfrm = "") {
    // Without a type, p:nvPr stays empty and the shape is a plain text box rather than a
    // placeholder. A placeholder index cannot be given here; a test that needs one writes the
    // shape itself.
    const std::string ph =
        ph_type.empty() ? std::string() : fmt::format(R"(<p:ph type="{}"/>)", ph_type);
    return fmt::format(R"(<p:sp><p:nvSpPr><p:cNvPr id="{}" name="Shape {}"/><p:cNvSpPr/>)"
                       R"(<p:nvPr>{}</p:nvPr></p:nvSpPr><p:spPr>{}</p:spPr>)"
                       R"(<p:txBody><a:bodyPr/><a:lstStyle/>{}</p:txBody></p:sp>)",
                       id, id, ph, xfrm, paragraphs);
}

inline std::string xfrm(int64_t x, int64_t y, int64_t cx = 100, int64_t cy = 100) {
    return fmt::format(R"(<a:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></a:xfrm>)", x, y,
                       cx, cy);
}

// One paragraph of plain runs.
inline std::string para(std::string_view text) {
    // The text is not escaped, so a & or < in it has to be written as an entity.
    return fmt::format("<a:p><a:r><a:t>{}</a:t></a:r></a:p>", text);
}

// One row of a .rels part. target is relative to the folder of the part that owns the list:
// "../media/a.png" on a slide means ppt/media/a.png.
struct Rel {
    std::string id, type, target;
    bool external = false;
};

// Rows are written in the order given and are not checked, so tests can describe broken lists. The
// TargetMode text carries its own leading space; an empty list gives an empty Relationships
// element.
inline std::string rels_xml(const std::vector<Rel>& rels) {
    std::string s =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const Rel& r : rels)
        s += fmt::format(R"(<Relationship Id="{}" Type="{}" Target="{}"{}/>)", r.id, r.type,
                         r.target, r.external ? R"( TargetMode="External")" : "");
    return s + "</Relationships>";
}

// Goes through rels_xml and the library's parser. The result is dereferenced at once, so the rows
// have to form a part that parses.
inline office_kiln::core::Relationships parse_rels(const std::vector<Rel>& rels) {
    return *office_kiln::core::Relationships::parse(rels_xml(rels));
}

// A package whose presentation part lists the slides added, in order, each under its own
// relationship; extra entries of the slide list and of the presentation's relationships, and
// any other part, can be added by hand.
class DeckBuilder {
public:
    // Adds "/ppt/slides/slide{n}.xml" with optional relationships; returns n.
    size_t add_slide(std::string xml, std::vector<Rel> rels = {}) {
        // Numbers start at 1, so the first slide becomes ppt/slides/slide1.xml with relationship
        // rIdS1 and slide id 256. Tests rely on the rIdS{n} pattern when they list a slide again.
        const size_t n = ++slide_count_;
        const std::string rid = fmt::format("rIdS{}", n);
        sld_ids_ += fmt::format(R"(<p:sldId id="{}" r:id="{}"/>)", 255 + n, rid);
        pres_rels_.push_back(
            Rel{rid, std::string(kRelSlide), fmt::format("slides/slide{}.xml", n)});
        parts_.emplace_back(fmt::format("ppt/slides/slide{}.xml", n), std::move(xml));
        // With no relationships the slide gets no .rels part at all, which leaves that name free
        // for a hand-written one added through part().
        if (!rels.empty())
            parts_.emplace_back(fmt::format("ppt/slides/_rels/slide{}.xml.rels", n),
                                rels_xml(rels));
        return n;
    }
    // Shares the list with add_slide, so the order of calls is the order of entries. It does not
    // advance the slide number: a slide, a raw entry and another slide put slide2.xml at list
    // position 3.
    DeckBuilder& slide_id_entry(std::string raw) {
        sld_ids_ += raw;
        return *this;
    }
    DeckBuilder& presentation_rel(Rel r) {
        pres_rels_.push_back(std::move(r));
        return *this;
    }
    DeckBuilder& part(std::string name, std::string data) {
        parts_.emplace_back(std::move(name), std::move(data));
        return *this;
    }
    // Replaces the generated presentation part.
    DeckBuilder& presentation_xml(std::string xml) {
        // Slides, relationships and parts already added are still written, so the new XML has to
        // list the slides itself. An empty string keeps the generated part, since build() tests
        // for emptiness.
        presentation_ = std::move(xml);
        return *this;
    }

    std::string default_presentation() const {
        // Sizes are in EMU, 914400 to the inch, so the slide is 10 by 7.5 inches.
        return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                           R"(<p:presentation {}><p:sldIdLst>{}</p:sldIdLst>)"
                           R"(<p:sldSz cx="9144000" cy="6858000" type="screen4x3"/>)"
                           R"(<p:notesSz cx="6858000" cy="9144000"/></p:presentation>)",
                           kNs, sld_ids_);
    }

    // Leaves the builder unchanged, so it can be extended and built again. The fixed skeleton goes
    // in first, then the added parts in call order.
    std::vector<uint8_t> build() const {
        ZipBuilder z;
        z.add(
            "[Content_Types].xml",
            R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/></Types>)");
        z.add("_rels/.rels",
              rels_xml({{"rId1",
                         "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                         "officeDocument",
                         "ppt/presentation.xml"}}));
        z.add("ppt/presentation.xml",
              presentation_.empty() ? default_presentation() : presentation_);
        z.add("ppt/_rels/presentation.xml.rels", rels_xml(pres_rels_));
        for (const auto& [name, data] : parts_) z.add(name, data);
        return z.build();
    }

private:
    size_t slide_count_ = 0;
    std::string sld_ids_;
    std::string presentation_;
    std::vector<Rel> pres_rels_;
    std::vector<std::pair<std::string, std::string>> parts_;
};

// A reader over `xml` positioned just after its first start tag, as the element readers expect.
inline office_kiln::core::xml::Reader reader_after_first_start(std::string_view xml) {
    // Trimming is turned off so that whitespace around text reaches the element readers as
    // written.
    office_kiln::core::xml::ReaderConfig c = office_kiln::core::xml::office_reader_settings();
    c.trim_text_start = false;
    c.trim_text_end = false;
    office_kiln::core::xml::Reader r(xml, c);
    // Also stops on an error or at the end of input, so text without a start tag does not loop
    // forever.
    for (;;) {
        auto ev = r.next();
        if (!ev || ev->kind == office_kiln::core::xml::EventKind::Start ||
            ev->kind == office_kiln::core::xml::EventKind::Eof)
            break;
    }
    return r;
}

} // namespace kiln_test::pptx
