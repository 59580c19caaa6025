#include "pptx/text_body.hpp"

#include <algorithm>

#include "core/turn.hpp"
#include "core/xml.hpp"
#include "pptx/xml_read.hpp"
#include "util/text_lines.hpp"
#include "util/utf8.hpp"

namespace office_kiln::pptx {

namespace xml = core::xml;
using xml::EventKind;

namespace {

// "0" and "false" are off; any other value is on; absent stays absent.
CoreResult<std::optional<bool>> read_flag(const xml::StartTag& tag, std::string_view name) {
    auto v = xml::get_attr(tag, name);
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return std::optional<bool>();
    return std::optional<bool>(!(**v == "0" || **v == "false"));
}

CoreResult<void> read_run_attributes(const xml::StartTag& tag, PptxRun::Text& run) {
    auto b = read_flag(tag, "b");
    if (!b) return core_fail(std::move(b.error()));
    auto i = read_flag(tag, "i");
    if (!i) return core_fail(std::move(i.error()));
    auto strike = xml::get_attr(tag, "strike");
    if (!strike) return core_fail(std::move(strike.error()));
    auto size = read_font_size(tag);
    if (!size) return core_fail(std::move(size.error()));
    run.bold = *b;
    run.italic = *i;
    run.strike = *strike && **strike != "noStrike";
    run.size = *size;
    return {};
}

// The children of a run's properties (a:rPr, or a list style level's a:defRPr, named by `end`)
// up to and including their end tag: its solid-fill colour (a direct child; the text outline's
// is not the text's), its Latin and East Asian faces and its click hyperlink. Without `strict`,
// a face or link that cannot be read is passed over, as a list style's other unreadable
// properties are, and only the reader's own errors are returned.
CoreResult<void> read_run_properties(xml::Reader& reader, const core::Relationships& rels,
                                     PptxRun::Text& run, std::string_view end = "rPr",
                                     bool strict = true) {
    run.color.reset();
    run.color_scheme.reset();
    run.hyperlink.reset();
    run.latin_font.reset();
    run.east_asia_font.reset();
    uint32_t depth = 0;
    bool in_solid_fill = false;
    FillColor colour;
    colour.lenient = true;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        switch (ev->kind) {
        case EventKind::Eof: return {};
        case EventKind::End:
            if (depth == 0) {
                if (local == end) return {};
                break;
            }
            --depth;
            if (in_solid_fill && depth == 0) {
                in_solid_fill = false;
                if (!run.color && !run.color_scheme) {
                    run.color = colour.rgb;
                    run.color_scheme = std::move(colour.scheme);
                }
                colour = FillColor{};
                colour.lenient = true;
            }
            break;
        case EventKind::Start:
        case EventKind::Empty:
            if (local == "hlinkClick") {
                auto link = read_hlink_click(ev->tag(), rels);
                if (link)
                    run.hyperlink = std::move(*link);
                else if (strict)
                    return core_fail(std::move(link.error()));
            } else if ((local == "latin" || local == "ea") && depth == 0) {
                auto face = xml::get_attr(ev->tag(), "typeface");
                if (!face) {
                    if (strict) return core_fail(std::move(face.error()));
                } else if (*face && !(*face)->empty()) {
                    auto name = xml::unescape_text(**face);
                    if (name)
                        (local == "latin" ? run.latin_font : run.east_asia_font) = std::move(*name);
                    else if (strict)
                        return core_fail(std::move(name.error()));
                }
            } else if (in_solid_fill) {
                colour.take(*ev);
            } else if (local == "solidFill" && depth == 0 && ev->kind == EventKind::Start) {
                in_solid_fill = true;
            }
            if (ev->kind == EventKind::Start) ++depth;
            break;
        default: break;
        }
    }
}

CoreResult<PptxRun::Text> read_run(xml::Reader& reader, const core::Relationships& rels) {
    PptxRun::Text run;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::Eof) return run;
        if (ev->kind == EventKind::End) {
            if (local == "r") return run;
            continue;
        }
        if (ev->kind == EventKind::Empty) {
            if (local == "rPr") {
                if (auto r = read_run_attributes(ev->tag(), run); !r)
                    return core_fail(std::move(r.error()));
                run.color.reset();
                run.color_scheme.reset();
                run.hyperlink.reset();
                run.latin_font.reset();
                run.east_asia_font.reset();
            }
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (local == "rPr") {
            if (auto r = read_run_attributes(ev->tag(), run); !r)
                return core_fail(std::move(r.error()));
            if (auto r = read_run_properties(reader, rels, run); !r)
                return core_fail(std::move(r.error()));
        } else if (local == "t") {
            auto text = xml::read_element_text(reader);
            if (!text) return core_fail(std::move(text.error()));
            run.text = std::move(*text);
        } else if (auto r = xml::skip_element(reader); !r) {
            return core_fail(std::move(r.error()));
        }
    }
}

CoreResult<PptxRun::Field> read_field(xml::Reader& reader, const xml::StartTag& start) {
    PptxRun::Field field;
    auto type = xml::get_attr(start, "type");
    if (!type) return core_fail(std::move(type.error()));
    if (*type) field.field_type = std::string(**type);
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == EventKind::Eof) return field;
        if (ev->kind == EventKind::End && ev->local_name() == "fld") return field;
        // The field's own a:rPr and a:pPr are walked through, not skipped.
        if (ev->kind == EventKind::Start && ev->local_name() == "t") {
            auto text = xml::read_element_text(reader);
            if (!text) return core_fail(std::move(text.error()));
            field.text = std::move(*text);
        }
    }
}

// Whether `face` begins with `prefix` (lower case), in any case.
bool face_starts_with(std::string_view face, std::string_view prefix) {
    if (face.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = face[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The Unicode character a bullet written as `character` in `face` shows. The codes of a face of
// pictures (Wingdings, Symbol...) mean nothing as Unicode, and are often written in the
// private-use page U+F0xx: Wingdings' usual bullets are shown as the shapes they draw, any other
// such mark as a round bullet.
std::string bullet_character(std::string_view character, const std::optional<std::string>& face) {
    if (character.empty()) return {};
    size_t pos = 0;
    char32_t c = pdf_kiln::util::next_code_point(character, pos);
    // Wingdings 2 and 3 draw other shapes at the same codes.
    const bool any_wingdings = face && face_starts_with(*face, "wingdings");
    const bool wingdings = any_wingdings && face->size() == 9;
    const bool pictures =
        any_wingdings ||
        (face && (face_starts_with(*face, "webdings") || face_starts_with(*face, "symbol") ||
                  face_starts_with(*face, "marlett") || face_starts_with(*face, "starbats") ||
                  face_starts_with(*face, "opensymbol")));
    if (!pictures) return std::string(character.substr(0, pos));
    if (c >= 0xF000 && c <= 0xF0FF) c -= 0xF000;
    static constexpr std::pair<char32_t, char32_t> kWingdings[] = {
        {0x6C, U'\u25CF'}, {0x6E, U'\u25A0'}, {0x71, U'\u2751'}, {0x76, U'\u2756'},
        {0xA7, U'\u25AA'}, {0xD8, U'\u27A2'}, {0xFC, U'\u2714'}};
    char32_t shown = U'\u2022';
    if (wingdings)
        for (const auto& [code, unicode] : kWingdings)
            if (c == code) shown = unicode;
    std::string out;
    pdf_kiln::util::append_utf8(out, shown);
    return out;
}

// The bullet properties of a paragraph's or a list style level's properties, gathered as their
// children are read: the mark's character and face, or none.
struct BulletReading {
    std::optional<std::string> character, face;
    bool none = false;

    // Takes a:buChar, a:buNone, a:buAutoNum, a:buBlip and a:buFont; other elements are not the
    // bullet's. An attribute
    // that cannot be read says nothing.
    void take(const xml::StartTag& tag, std::string_view local) {
        // A numbered or picture bullet is this level's own mark, not drawn as a character:
        // none is taken from the levels above either.
        if (local == "buNone" || local == "buAutoNum" || local == "buBlip") {
            none = true;
            character.reset();
        } else if (local == "buChar" || local == "buFont") {
            auto v = xml::get_attr(tag, local == "buChar" ? "char" : "typeface");
            if (!v || !*v) return;
            (local == "buChar" ? character : face) = decoded_attr_text(**v);
            if (local == "buChar") none = false;
        }
    }

    // The bullet gathered, where one was said (an empty string for none).
    std::optional<std::string> bullet() const {
        if (none) return std::string();
        if (character) return bullet_character(*character, face);
        return std::nullopt;
    }
};

// Level, alignment and direction, read afresh on every a:pPr of the paragraph.
CoreResult<void> read_paragraph_attributes(const xml::StartTag& tag, PptxParagraph& p) {
    auto lvl = xml::get_attr(tag, "lvl");
    if (!lvl) return core_fail(std::move(lvl.error()));
    auto algn = read_paragraph_alignment(tag);
    if (!algn) return core_fail(std::move(algn.error()));
    auto rtl = read_flag(tag, "rtl");
    if (!rtl) return core_fail(std::move(rtl.error()));
    p.level = 0;
    if (*lvl) pdf_kiln::util::parse_u32(**lvl, p.level);
    p.alignment = *algn;
    p.rtl = rtl->value_or(false);
    p.margin_start.reset();
    p.first_indent.reset();
    p.bullet.reset();
    return read_paragraph_indents(tag, p.margin_start, p.first_indent);
}

} // namespace

CoreResult<void> read_paragraph_indents(const xml::StartTag& tag,
                                        std::optional<int32_t>& margin_start,
                                        std::optional<int32_t>& first_indent) {
    // The widest slide a presentation may have, in EMU.
    constexpr int64_t kBound = 51206400;
    for (auto [name, into] :
         {std::pair{"marL", &margin_start}, std::pair{"indent", &first_indent}}) {
        auto v = xml::get_attr(tag, name);
        if (!v) return core_fail(std::move(v.error()));
        if (!*v) continue;
        if (auto n = xml::parse_plain_i64(**v))
            *into = static_cast<int32_t>(std::clamp<int64_t>(*n, -kBound, kBound));
    }
    if (margin_start && *margin_start < 0) margin_start = 0;
    return {};
}

namespace {

// The turn a:bodyPr's vert gives the body's lines.
CoreResult<int32_t> read_vertical_text(const xml::StartTag& tag) {
    auto v = xml::get_attr(tag, "vert");
    if (!v) return core_fail(std::move(v.error()));
    if (!*v) return 0;
    return core::vertical_text_turn(**v);
}

// The children of a:pPr; a:spcBef/a:spcPts and the bullet are kept.
CoreResult<void> read_paragraph_properties(xml::Reader& reader, PptxParagraph& p) {
    int64_t depth = 1;
    bool in_space_before = false;
    BulletReading bullet;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        if (depth == 1 && (ev->kind == EventKind::Start || ev->kind == EventKind::Empty))
            bullet.take(ev->tag(), local);
        switch (ev->kind) {
        case EventKind::Eof: p.bullet = bullet.bullet(); return {};
        case EventKind::Start:
            ++depth;
            if (local == "spcBef") in_space_before = true;
            break;
        case EventKind::End:
            if (local == "spcBef") in_space_before = false;
            if (local == "pPr" && depth == 1) {
                p.bullet = bullet.bullet();
                return {};
            }
            --depth;
            break;
        case EventKind::Empty:
            if (local == "spcPts" && in_space_before) {
                auto v = xml::get_attr(ev->tag(), "val");
                if (!v) return core_fail(std::move(v.error()));
                uint32_t points = 0;
                if (*v && pdf_kiln::util::parse_u32(**v, points)) p.space_before = points;
            }
            break;
        default: break;
        }
    }
}

CoreResult<PptxParagraph> read_paragraph(xml::Reader& reader, const core::Relationships& rels) {
    PptxParagraph p;
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        if (ev->kind == EventKind::Eof) return p;
        if (ev->kind == EventKind::End) {
            if (local == "p") return p;
            continue;
        }
        if (ev->kind == EventKind::Empty) {
            if (local == "br") {
                p.runs.push_back(PptxRun{PptxRun::LineBreak{}});
            } else if (local == "pPr") {
                if (auto r = read_paragraph_attributes(ev->tag(), p); !r)
                    return core_fail(std::move(r.error()));
            }
            continue;
        }
        if (ev->kind != EventKind::Start) continue;
        if (local == "r") {
            auto run = read_run(reader, rels);
            if (!run) return core_fail(std::move(run.error()));
            p.runs.push_back(PptxRun{std::move(*run)});
        } else if (local == "br") {
            p.runs.push_back(PptxRun{PptxRun::LineBreak{}});
            if (auto r = xml::skip_element(reader); !r) return core_fail(std::move(r.error()));
        } else if (local == "fld") {
            auto field = read_field(reader, ev->tag());
            if (!field) return core_fail(std::move(field.error()));
            p.runs.push_back(PptxRun{std::move(*field)});
        } else if (local == "pPr") {
            if (auto r = read_paragraph_attributes(ev->tag(), p); !r)
                return core_fail(std::move(r.error()));
            if (auto r = read_paragraph_properties(reader, p); !r)
                return core_fail(std::move(r.error()));
        } else if (auto r = xml::skip_element(reader); !r) {
            return core_fail(std::move(r.error()));
        }
    }
}

} // namespace

CoreResult<std::optional<SlideAlignment>> read_paragraph_alignment(const xml::StartTag& tag) {
    auto v = xml::get_attr(tag, "algn");
    if (!v) return core_fail(std::move(v.error()));
    std::optional<SlideAlignment> a;
    if (!*v) return a;
    const std::string_view s = **v;
    if (s == "l")
        a = SlideAlignment::Left;
    else if (s == "ctr")
        a = SlideAlignment::Center;
    else if (s == "r")
        a = SlideAlignment::Right;
    else if (s == "just" || s == "justLow")
        a = SlideAlignment::Justify;
    else if (s == "dist" || s == "thaiDist")
        a = SlideAlignment::Distributed;
    return a;
}

CoreResult<std::optional<uint32_t>> read_font_size(const xml::StartTag& tag) {
    auto v = xml::get_attr(tag, "sz");
    if (!v) return core_fail(std::move(v.error()));
    uint32_t size = 0;
    if (*v && pdf_kiln::util::parse_u32(**v, size)) return std::optional<uint32_t>(size);
    return std::optional<uint32_t>();
}

CoreResult<std::optional<PptxHyperlink>> read_hlink_click(const xml::StartTag& tag,
                                                          const core::Relationships& rels) {
    auto id = xml::get_attr(tag, "r:id");
    if (!id) return core_fail(std::move(id.error()));
    auto tooltip = xml::get_attr(tag, "tooltip");
    if (!tooltip) return core_fail(std::move(tooltip.error()));
    auto action = xml::get_attr(tag, "action");
    if (!action) return core_fail(std::move(action.error()));

    std::optional<PptxHyperlink> link;
    if (*id) {
        const core::Relationship* rel = rels.get(**id);
        if (!rel) return link;
        link = PptxHyperlink{rel->target_mode == core::TargetMode::External
                                 ? PptxHyperlink::Kind::External
                                 : PptxHyperlink::Kind::Internal,
                             rel->target, std::nullopt};
    } else if (*action) {
        link = PptxHyperlink{PptxHyperlink::Kind::Internal, std::string(**action), std::nullopt};
    } else {
        return link;
    }
    if (*tooltip) link->tooltip = decoded_attr_text(**tooltip);
    return link;
}

std::string text_body_plain_text(const TextBody& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (i) out.push_back('\n');
        for (const PptxRun& run : body[i].runs) {
            if (const auto* t = std::get_if<PptxRun::Text>(&run.value))
                out += t->text;
            else if (const auto* f = std::get_if<PptxRun::Field>(&run.value))
                out += f->text;
            else
                out.push_back('\n');
        }
    }
    return out;
}

std::optional<size_t> list_style_level(std::string_view local) {
    if (local.size() != 7 || !local.starts_with("lvl") || !local.ends_with("pPr") ||
        local[3] < '1' || local[3] > '9')
        return std::nullopt;
    return size_t(local[3] - '1');
}

namespace {

// A list style level's properties (a:lvl1pPr ... a:lvl9pPr) on its start tag: margin, indent and
// alignment, each left as it was where it cannot be read.
void read_level_attributes(const xml::StartTag& tag, LevelStyle& at) {
    if (!read_paragraph_indents(tag, at.margin_start, at.first_indent))
        at.margin_start.reset(), at.first_indent.reset();
    if (auto a = read_paragraph_alignment(tag); a && *a) at.alignment = *a;
}

// A level's default run properties (a:defRPr), whose start tag `ev` was just read, read as a
// run's are, up to and including their end tag.
CoreResult<void> read_level_run_properties(xml::Reader& reader, const xml::Event& ev,
                                           LevelStyle& at) {
    PptxRun::Text run;
    // An attribute that cannot be read leaves the level's run properties unsaid, as a level's
    // other properties are.
    if (!read_run_attributes(ev.tag(), run)) run = {};
    if (ev.kind == EventKind::Start) {
        // A list style has no relationships for a hyperlink of its own to reach.
        static const core::Relationships no_rels;
        if (auto r = read_run_properties(reader, no_rels, run, "defRPr", false); !r) return r;
    }
    if (run.size) at.size = run.size;
    if (run.bold) at.bold = run.bold;
    if (run.italic) at.italic = run.italic;
    if (run.latin_font) at.latin_face = std::move(run.latin_font);
    if (run.east_asia_font) at.east_asia_face = std::move(run.east_asia_font);
    if (at.color.empty()) {
        at.color.rgb = run.color;
        at.color.scheme = std::move(run.color_scheme);
    }
    return {};
}

} // namespace

CoreResult<void> read_list_style(xml::Reader& reader, LevelStyles& into) {
    int64_t depth = 1;
    LevelStyle* level = nullptr; // the level whose properties are open, at `level_depth`
    int64_t level_depth = 0;
    BulletReading bullet; // the open level's
    auto close_level = [&] {
        if (auto b = bullet.bullet()) level->bullet = std::move(b);
        level = nullptr, level_depth = 0;
        bullet = {};
    };
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        const std::string_view local = ev->local_name();
        switch (ev->kind) {
        case EventKind::Eof:
            if (level) close_level();
            return {};
        case EventKind::End:
            if (level && depth == level_depth) close_level();
            if (--depth == 0) return {};
            break;
        case EventKind::Start:
        case EventKind::Empty: {
            // The depth this element stands at.
            const int64_t at = depth + 1;
            if (level && at == level_depth + 1 && local == "defRPr") {
                // Read through its end tag: the depth stays.
                if (auto r = read_level_run_properties(reader, *ev, *level); !r) return r;
                break;
            }
            if (level && at == level_depth + 1) bullet.take(ev->tag(), local);
            if (const auto n = list_style_level(local); n && !level) {
                read_level_attributes(ev->tag(), into[*n]);
                if (ev->kind == EventKind::Start) level = &into[*n], level_depth = at;
            }
            if (ev->kind == EventKind::Start) ++depth;
            break;
        }
        default: break;
        }
    }
}

void take_level_style(PptxParagraph& p, const LevelStyle& level) {
    if (!p.margin_start) p.margin_start = level.margin_start;
    if (!p.first_indent) p.first_indent = level.first_indent;
    if (!p.alignment) p.alignment = level.alignment;
    if (!p.bullet) p.bullet = level.bullet;
    for (PptxRun& run : p.runs) {
        auto* t = std::get_if<PptxRun::Text>(&run.value);
        if (!t) continue;
        if (!t->size) t->size = level.size;
        if (!t->bold) t->bold = level.bold;
        if (!t->italic) t->italic = level.italic;
        if (!t->latin_font) t->latin_font = level.latin_face;
        if (!t->east_asia_font) t->east_asia_font = level.east_asia_face;
        if (!t->color && !t->color_scheme) {
            t->color = level.color.rgb;
            t->color_scheme = level.color.scheme;
        }
    }
}

CoreResult<TextBody> parse_text_body(xml::Reader& reader, const core::Relationships& rels,
                                     int32_t* text_rot, LevelStyles* list_style) {
    TextBody body;
    // The body's own list style, kept for the caller when asked.
    LevelStyles own{};
    LevelStyles& levels = list_style ? *list_style : own;
    // Its paragraphs take it once read; a list style written after them still counts.
    auto finish = [&] {
        for (PptxParagraph& p : body)
            take_level_style(p, levels[std::min<size_t>(p.level, levels.size() - 1)]);
        return std::move(body);
    };
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (text_rot && (ev->kind == EventKind::Start || ev->kind == EventKind::Empty) &&
            ev->local_name() == "bodyPr") {
            auto turn = read_vertical_text(ev->tag());
            if (!turn) return core_fail(std::move(turn.error()));
            *text_rot = *turn;
        }
        switch (ev->kind) {
        case EventKind::Eof:
        case EventKind::End: return finish();
        case EventKind::Start:
            if (ev->local_name() == "p") {
                auto p = read_paragraph(reader, rels);
                if (!p) return core_fail(std::move(p.error()));
                body.push_back(std::move(*p));
            } else if (ev->local_name() == "lstStyle") {
                if (auto r = read_list_style(reader, levels); !r)
                    return core_fail(std::move(r.error()));
            } else if (auto r = xml::skip_element(reader); !r) {
                return core_fail(std::move(r.error()));
            }
            break;
        default: break;
        }
    }
}

} // namespace office_kiln::pptx
