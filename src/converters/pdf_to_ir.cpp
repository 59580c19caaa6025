/*
 * Turns a PDF into the document tree from which an office file is written, one section per page. A
 * first pass over the pages collects their spans in reading order, moves them to the displayed
 * frame and drops what does not belong to the body; colours and scripts are then counted over the
 * whole document. A second pass places pictures, groups the kept spans into paragraphs, and puts
 * rules and extra spacing between them. The passes are separate because the counts must be
 * complete before the first paragraph is built.
 */
#include "converters/pdf_to_ir.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "converters/docx_layout.hpp"
#include "converters/form_xobject_finder.hpp"
#include "converters/info_dict.hpp"
#include "converters/inset_letters.hpp"
#include "converters/ir_grouping.hpp"
#include "converters/nan_bounds.hpp"
#include "converters/office_font_family.hpp"
#include "converters/office_units.hpp"
#include "converters/page_fonts.hpp"
#include "converters/reading_flow.hpp"
#include "converters/span_font_pieces.hpp"
#include "extractors/images.hpp"
#include "extractors/paths.hpp"
#include "extractors/text_span.hpp"
#include "text/char_classes.hpp"

namespace pdf_kiln::converters {

using extractors::ArtifactKind;
using extractors::TextChar;
using extractors::TextSpan;
using extractors::VectorPath;
namespace oi = office_kiln;

namespace {

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90, and -180
// becomes 180.
float normalised_degrees(float d) {
    float r = std::fmod(d, 360.0f);
    if (r > 180.0f) r -= 360.0f;
    if (r <= -180.0f) r += 360.0f;
    return r;
}

// The size the page's body text is set in: the median over its characters, not its spans. A
// listing numbers each line in a small face, one short span a line beside a long one of code,
// and a median over spans would take the numbers' size for the body's and every line of code
// for a heading.
float median_font_size(std::span<const TextSpan> spans) {
    std::vector<std::pair<float, size_t>> sizes; // each span's size and its characters
    sizes.reserve(spans.size());
    size_t total = 0;
    for (const TextSpan& s : spans) {
        // A span without characters still weighs as one, so a page of empty spans has a total
        // above zero.
        const size_t chars = std::max<size_t>(text::char_count(s.text), 1);
        sizes.emplace_back(s.font_size, chars);
        total += chars;
    }
    if (sizes.empty()) return 0;
    // NaN sizes go last. A plain comparison with NaN would break the strict ordering that
    // std::sort requires.
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        if (std::isnan(a.first) || std::isnan(b.first))
            return !std::isnan(a.first) && std::isnan(b.first);
        return a.first < b.first;
    });
    // The sizes of the middle character, or the mean of the two middle ones.
    const auto size_at = [&](size_t k) {
        // Walks the sorted sizes, taking each span's characters off k until k falls inside a span.
        for (const auto& [size, chars] : sizes) {
            if (k < chars) return size;
            k -= chars;
        }
        return sizes.back().first;
    };
    // With 3 characters at size 8 and 5 at size 10 the total is 8; the characters at index 3 and 4
    // are both of size 10, so the median is 10.
    if (total % 2 == 1) return size_at(total / 2);
    return (size_at(total / 2 - 1) + size_at(total / 2)) / 2.0f;
}

// Tells which marked page furniture is left out of the flowing text. Layout artifacts and unmarked
// spans stay.
bool is_dropped_artifact(ArtifactKind k) {
    switch (k) {
    case ArtifactKind::Header:
    case ArtifactKind::Footer:
    case ArtifactKind::Watermark:
    case ArtifactKind::PageNumber:
    case ArtifactKind::Other:
    case ArtifactKind::Page:
    case ArtifactKind::Background: return true;
    case ArtifactKind::Layout:
    case ArtifactKind::None: return false;
    }
    return false;
}

// Recognises a single straight stroke, closed or not. Its box may have no height at all, which is
// why rule_positions holds it to a looser test than other shapes.
bool is_two_point_line(const VectorPath& p) {
    using K = extractors::PathSegment::Kind;
    const auto& s = p.segments;
    if (s.size() == 2) return s[0].kind == K::MoveTo && s[1].kind == K::LineTo;
    if (s.size() == 3)
        return s[0].kind == K::MoveTo && s[1].kind == K::LineTo && s[2].kind == K::ClosePath;
    return false;
}

// The vertical extent of a block, y up, with the mean font size of its spans.
struct Measure {
    float top = 0, bottom = 0, mean = 0;
};

// Takes the top from the first line and the bottom from the last, so the lines must come from top
// to bottom and there must be at least one. The mean counts every span once, whatever its length.
Measure measure(std::span<const IrLine> lines) {
    Measure m;
    m.top = std::numeric_limits<float>::quiet_NaN();
    m.bottom = std::numeric_limits<float>::quiet_NaN();
    for (const TextSpan& s : lines.front()) m.top = nan_max(m.top, s.y + s.height);
    for (const TextSpan& s : lines.back()) m.bottom = nan_min(m.bottom, s.y);
    float sum = 0;
    size_t n = 0;
    for (const IrLine& l : lines)
        for (const TextSpan& s : l) {
            sum += s.font_size;
            ++n;
        }
    m.mean = n == 0 ? 0.0f : sum / static_cast<float>(n);
    return m;
}

// The page-level state of block assembly: the rules still to place and the block before.
class BlockAssembler {
public:
    // Keeps references and views of the arguments, not copies, so they must outlive the assembler.
    BlockAssembler(std::span<const float> rules, const PdfToIrOptions& options,
                   const TextColorCounts& colors, const PageFontNames& names, float body,
                   float width, const SpanFontPieces* pieces)
        : rules_(rules), options_(options), colors_(colors), names_(names), body_(body),
          width_(width), pieces_(pieces) {}

    // Places the rules and the space that come before a paragraph, then emits it whole or line by
    // line. Paragraphs must arrive in reading order, since both steps compare with the block
    // emitted before.
    void paragraph(std::span<const IrLine> lines) {
        if (lines.empty()) return;
        const Measure m = measure(lines);
        breaks(m);
        spacing(m);
        if (!split_into_lines(lines)) {
            emit(lines, m);
            return;
        }
        // Each line becomes a block of its own, so it is measured again: its top and bottom decide
        // which rules fall between it and the line before.
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto one = lines.subspan(i, 1);
            const Measure lm = measure(one);
            breaks(lm);
            spacing(lm);
            emit(one, lm);
        }
    }

    oi::Elements take() { return std::move(out_); }

private:
    // What the next block is compared with: the lower edge and mean font size of the last block
    // emitted.
    struct Previous {
        float bottom = 0, mean = 0;
    };

    // Centred lines that are all narrower than three quarters of the page, as in a title or an
    // address, are kept as separate paragraphs so that their breaks survive. On a page 600 points
    // wide every line must be under 450.
    bool split_into_lines(std::span<const IrLine> lines) const {
        const float w = width_;
        if (w == 0 || lines.size() < 2) return false;
        return lines_are_centred(lines, w) &&
               std::all_of(lines.begin(), lines.end(), [&](const IrLine& l) {
                   const auto [left, right] = line_extent(l);
                   return std::max(right - left, 0.0f) < 0.75f * w;
               });
    }

    // Takes rules from the top of the page down and stops at the first one that lies below the
    // coming block. That one waits in pending_ and is looked at first on the next call.
    void breaks(const Measure& m) {
        while (true) {
            float v = 0;
            if (pending_) {
                v = *pending_;
                pending_.reset();
            } else if (next_ < rules_.size()) {
                v = rules_[next_++];
            } else {
                return;
            }
            if (!previous_) {
                // Before the first block there is no lower edge to compare with, so a rule counts
                // as soon as it is above the block's top.
                if (v > m.top) {
                    out_.push_back(oi::make_element(oi::ThematicBreak{}));
                    continue;
                }
                pending_ = v;
                return;
            }
            const float bp = previous_->bottom;
            // With the previous block ending at 500 and this one starting at 460, a rule at 480
            // becomes a break, one at 450 waits for a later block, and one at 510 is dropped.
            if (m.top < v && v < bp) {
                out_.push_back(oi::make_element(oi::ThematicBreak{}));
            } else if (v < bp) {
                pending_ = v;
                return;
            }
            // A rule within or above the previous block is dropped.
        }
    }

    // Stands for a wide vertical gap with an empty paragraph that carries the space. Office
    // paragraphs follow each other directly, so a gap on the page would otherwise vanish.
    void spacing(const Measure& m) {
        if (!previous_) return;
        // The expected line pitch, 1.2 times the larger mean size. With a mean of 10 it is 12, so
        // a gap has to exceed 18 to count, and a gap of 30 leaves 18 points of extra space.
        const float e = 1.2f * nan_max(previous_->mean, m.mean);
        const float gap = previous_->bottom - m.top;
        // Written as a negated comparison so that a NaN gap also returns here.
        if (!(1.5f * e < gap)) return;
        const float extra = std::max(gap - e, 0.0f);
        if (!(extra > 0.5f)) return;
        oi::IrParagraph p;
        // The cap of 600 points keeps one gap from pushing the text that follows far down the
        // pages.
        p.space_before_twips = points_to_twips(std::min(extra, 600.0f));
        out_.push_back(oi::make_element(std::move(p)));
    }

    // Records the block's measure along with its output, because breaks and spacing for the next
    // block depend on it.
    void emit(std::span<const IrLine> lines, const Measure& m) {
        out_.push_back(
            paragraph_to_element(lines, options_, colors_, names_, body_, width_, pieces_));
        previous_ = Previous{m.bottom, m.mean};
    }

    std::span<const float> rules_;
    size_t next_ = 0;
    // A rule already taken from rules_ that lies below the block last looked at.
    std::optional<float> pending_;
    std::optional<Previous> previous_;
    const PdfToIrOptions& options_;
    const TextColorCounts& colors_;
    const PageFontNames& names_;
    float body_;
    float width_;
    const SpanFontPieces* pieces_;
    oi::Elements out_;
};

// Splits at commas, trims each piece and drops the empty ones: "a, ,b" gives "a" and "b".
std::vector<std::string> split_keywords(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes the end of the text, so a last piece without a comma after it is handled
    // in the loop; start then moves past the end and stops it.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string piece = trim_unicode_space(text.substr(start, comma - start));
        if (!piece.empty()) out.push_back(std::move(piece));
        start = comma + 1;
    }
    return out;
}

// Digits at `at` of `text` as a number, or nothing when they are not all digits.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
    // Callers may pass a position past the end of the text; the answer is then nothing, and no
    // character is read.
    if (at + count > text.size()) return std::nullopt;
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// What the first pass keeps of a page for the second, with positions already in the displayed
// frame.
struct KeptPage {
    std::vector<TextSpan> spans;
    TableSpans table_spans; // the spans read as table rows
    SpanFontPieces pieces;
};

} // namespace

void spans_to_display_frame(std::vector<TextSpan>& spans, const PageFrame& frame) {
    // A quarter turn swaps width and height, so upright spans need their whole box turned, not
    // just their origin moved.
    const bool quarter = frame.rotation == 90 || frame.rotation == 270;
    for (TextSpan& s : spans) {
        // Laid-out spans come turned already where the page turns them (every span on a half
        // turn, text drawn at an angle on a quarter turn); they only move to the origin.
        if (quarter && s.rotation == 0.0f) {
            const PageRect r = frame.rect({s.x, s.y, s.width, s.height});
            s.x = r.x;
            s.y = r.y;
            s.width = r.width;
            s.height = r.height;
            continue;
        }
        // With a media box whose lower-left corner is at (10, 20), a span at (82, 720) moves to
        // (72, 700).
        s.x -= frame.origin_x;
        s.y -= frame.origin_y;
    }
}

// Moves each character's origin through the frame's matrix and restates its angle relative to the
// displayed page, which drop_rotated_text relies on.
void chars_to_display_frame(std::vector<TextChar>& chars, const PageFrame& frame) {
    for (TextChar& c : chars) {
        const auto [x, y] = frame.to_display.apply(c.origin_x, c.origin_y);
        c.origin_x = x;
        c.origin_y = y;
        // Text drawn at 90 degrees on a page turned by 90 is seen upright, so its angle becomes 0.
        c.rotation = normalised_degrees(c.rotation - static_cast<float>(frame.rotation));
    }
}

// Removes slanted or sideways text, such as a stamp across the page, from a page that is mostly
// upright. Spans are judged by the nearest character's angle, so both lists must already be in the
// displayed frame.
void drop_rotated_text(std::vector<TextSpan>& spans, std::span<const TextChar> chars) {
    if (spans.empty() || chars.empty()) return;
    size_t upright = 0;
    bool any_rotated = false;
    // A character counts as upright below 5 degrees either way. A NaN angle counts as neither
    // upright nor rotated, yet still adds to the total used below.
    for (const TextChar& c : chars) {
        if (std::fabs(c.rotation) >= 5.0f)
            any_rotated = true;
        else if (std::fabs(c.rotation) < 5.0f)
            ++upright;
    }
    // At least three quarters of the characters must be upright: 75 of 100 pass, 74 do not. On a
    // page set largely at an angle, the rotated text is its content and stays.
    if (!any_rotated || upright * 4 < chars.size() * 3) return;
    // Compares each span with every character, so the cost grows with the product of the two
    // counts.
    std::erase_if(spans, [&](const TextSpan& s) {
        const TextChar* nearest = nullptr;
        float best = std::numeric_limits<float>::infinity();
        for (const TextChar& c : chars) {
            const float dx = s.x - c.origin_x, dy = s.y - c.origin_y;
            const float d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                nearest = &c;
            }
        }
        // The distance is squared, so 25 means within 5 points. A span with no character that near
        // is kept, as its angle is unknown.
        return nearest && best <= 25.0f && std::fabs(nearest->rotation) >= 5.0f;
    });
}

// Removes marked page furniture first, then small print at the top and bottom edges that carries
// no mark. Positions must be in the displayed frame, with y counted from the lower edge.
void drop_artifacts_and_margins(std::vector<TextSpan>& spans, float page_height) {
    std::erase_if(spans, [](const TextSpan& s) { return is_dropped_artifact(s.artifact_kind); });
    if (page_height == 0) return;
    const float h = std::fabs(page_height);
    // The edge strips are 5% of the height each, 39.6 points on a page of 792. A 7-point line at y
    // 30 goes, while a 9-point line there stays.
    const float m = 0.05f * h;
    std::erase_if(
        spans, [&](const TextSpan& s) { return (s.y > h - m || s.y < m) && s.font_size < 8.0f; });
}

// Finds the thin, wide strokes that separate text and returns their middle heights from the top of
// the page down, the order in which BlockAssembler::breaks takes them.
std::vector<float> rule_positions(std::span<const VectorPath> paths, const PageFrame& frame) {
    std::vector<float> out;
    const float w = frame.width;
    for (const VectorPath& p : paths) {
        const PageRect b = frame.rect({p.bbox.x, p.bbox.y, p.bbox.width, p.bbox.height});
        // A rule must span at least 30% of the page width. The negated test also rejects a NaN
        // width.
        if (!(b.width >= 0.3f * w)) continue;
        // Anything up to 2 points high qualifies, but a height of exactly zero is accepted only
        // for a two-point line.
        const bool rule =
            std::isnan(b.height) ||
            (is_two_point_line(p) ? b.height <= 2.0f : b.height > 0.0f && b.height <= 2.0f);
        if (rule) out.push_back(b.y + b.height / 2);
    }
    // Highest first, with NaN positions ahead of all others so that the ordering stays strict.
    std::sort(out.begin(), out.end(), [](float a, float b) {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && !std::isnan(b);
        return a > b;
    });
    return out;
}

// Runs the paragraphs of one page through a fresh assembler, so rules and spacing do not carry
// over from one page to the next.
oi::Elements assemble_blocks(std::span<const IrParagraphLines> paragraphs,
                             std::span<const float> rules, const PdfToIrOptions& options,
                             const TextColorCounts& colors, const PageFontNames& font_names,
                             float body_size, float page_width, const SpanFontPieces* pieces) {
    BlockAssembler a(rules, options, colors, font_names, body_size, page_width, pieces);
    for (const IrParagraphLines& p : paragraphs) a.paragraph(p);
    return a.take();
}

// Converts a rectangle with y up into a size and an offset from the upper-left corner of the page,
// in EMU, 12700 to the point.
PlacedImage place_image(const PageRect& r, float page_height, Bytes png) {
    PlacedImage out;
    // A picture is at least one point each way, so a flat or NaN extent still gives a size above
    // zero.
    const double w = std::isnan(r.width) ? 1.0 : std::max(double(r.width), 1.0);
    const double h = std::isnan(r.height) ? 1.0 : std::max(double(r.height), 1.0);
    out.width_emu = to_u64(w * kEmuPerPoint);
    out.height_emu = to_u64(h * kEmuPerPoint);
    out.x_emu = to_i64(double(std::max(r.x, 0.0f)) * kEmuPerPoint);
    // On a page 792 high, a picture at y 600 that is 100 high starts 92 points below the top edge.
    // Offsets above or left of the page are clamped to 0.
    out.y_emu = to_i64(double(std::max(page_height - r.y - r.height, 0.0f)) * kEmuPerPoint);
    out.png = std::move(png);
    return out;
}

// Makes a floating picture anchored to the page in both directions, so its place does not depend
// on the paragraphs around it.
oi::Element placed_image_to_element(const PlacedImage& image) {
    oi::IrImage img;
    img.data = oi::SharedBytes(std::vector<uint8_t>(image.png.begin(), image.png.end()));
    img.format = oi::ImageFormat::Png;
    img.display_width_emu = image.width_emu;
    img.display_height_emu = image.height_emu;
    img.pixel_width = image.pixel_width;
    img.pixel_height = image.pixel_height;
    oi::FloatingPosition pos;
    pos.x_emu = image.x_emu;
    pos.y_emu = image.y_emu;
    pos.width_emu = image.width_emu;
    pos.height_emu = image.height_emu;
    pos.h_anchor = oi::AnchorRelativeTo::Page;
    pos.v_anchor = oi::AnchorRelativeTo::Page;
    // A picture under text must go behind it; square wrapping would push that text aside, away
    // from where the page shows it.
    pos.text_wrap = image.behind_text ? oi::TextWrap::Behind : oi::TextWrap::Square;
    pos.allow_overlap = true;
    img.positioning = pos;
    return oi::make_element(std::move(img));
}

// Reads the year, then as many two-digit fields as follow, and writes a full date and time with a
// zone. Nothing is returned when there is no year or a field is out of range.
std::optional<std::string> pdf_date_to_w3cdtf(std::string_view date) {
    // Already a W3CDTF text (as some producers write it): kept.
    if (date.size() >= 10 && date[4] == '-' && digits(date, 0, 4)) return std::string(date);
    if (date.starts_with("D:")) date.remove_prefix(2);
    const auto year = digits(date, 0, 4);
    if (!year) return std::nullopt;
    // Defaults for the fields a PDF date may leave out: a bare year gives the first of January at
    // midnight.
    int fields[5] = {1, 1, 0, 0, 0}; // month, day, hour, minute, second
    size_t at = 4;
    for (int& f : fields) {
        // The first missing field ends the reading, and `at` stays on it, where the zone sign is
        // looked for.
        const auto v = digits(date, at, 2);
        if (!v) break;
        f = *v;
        at += 2;
    }
    // Second 60 is let through for leap seconds.
    if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 31 || fields[2] > 23 ||
        fields[3] > 59 || fields[4] > 60)
        return std::nullopt;
    // A missing or unusable zone is written as Z.
    std::string zone = "Z";
    if (at < date.size() && (date[at] == '+' || date[at] == '-')) {
        const auto hours = digits(date, at + 1, 2);
        size_t m = at + 3;
        // The apostrophe between hours and minutes is optional: +05'30' and +0530 both give
        // +05:30. Missing or impossible minutes become 00.
        if (m < date.size() && date[m] == '\'') ++m;
        const auto minutes = digits(date, m, 2);
        if (hours && *hours <= 23)
            zone = fmt::format("{}{:02}:{:02}", date[at], *hours,
                               minutes && *minutes <= 59 ? *minutes : 0);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", *year, fields[0], fields[1],
                       fields[2], fields[3], fields[4], zone);
}

// Fills the metadata from the document's Info dictionary, which is followed only when the trailer
// holds it as a reference. When a step fails the fields stay empty and the export goes on.
oi::IrMetadata read_ir_metadata(const PdfDocument& doc, OfficeTarget target) {
    oi::IrMetadata meta;
    meta.format = target;
    DocumentMetadata info;
    if (const Dictionary* trailer = doc.trailer().as_dict(); trailer && !trailer->empty())
        if (const Object* v = trailer->get("Info"))
            if (const auto ref = v->as_reference())
                if (auto loaded = doc.load_object(*ref)) info = parse_info_dict(*loaded);
    meta.title = std::move(info.title);
    meta.author = std::move(info.author);
    meta.subject = std::move(info.subject);
    if (info.keywords) meta.keywords = split_keywords(*info.keywords);
    // The office packages store these as W3CDTF dates; a PDF date string there makes readers
    // refuse the whole package, so it is rewritten, and dropped when it is not a date.
    if (info.creation_date) meta.created = pdf_date_to_w3cdtf(*info.creation_date);
    if (info.mod_date) meta.modified = pdf_date_to_w3cdtf(*info.mod_date);
    return meta;
}

namespace {

std::vector<PlacedImage> page_images(const PdfDocument& doc, uint64_t index,
                                     const PageFrame& frame) {
    std::vector<PlacedImage> out;
    auto images = doc.extract_images(index);
    // Pictures are optional to the export: a page whose images cannot be extracted gives none, and
    // an image without a place or a PNG form is skipped alone.
    if (!images) return out;
    for (const extractors::PdfImage& image : *images) {
        if (!image.bbox) continue;
        auto png = image.to_png_bytes();
        if (!png || png->empty()) continue;
        const auto& b = *image.bbox;
        // The third and fourth values of the image box are taken as width and height, not as a
        // second corner.
        const PageRect r = frame.rect({b[0], b[1], b[2], b[3]});
        PlacedImage placed = place_image(r, frame.height, std::move(*png));
        placed.pixel_width = image.width;
        placed.pixel_height = image.height;
        out.push_back(std::move(placed));
    }
    return out;
}

// Paragraphs of a page whose spans are in reading order: lines and paragraphs are formed within
// each flow of that order, so the columns of a page are read one after the other. The section
// takes two columns where the page is set in two.
std::vector<IrParagraphLines> page_paragraphs(const KeptPage& page, const PageFrame& frame,
                                              const PdfToIrOptions& options,
                                              std::optional<oi::SectionColumns>& columns) {
    const std::vector<TextSpan>& spans = page.spans;
    // Fewer than 8 lines are too few to tell two columns from a chance arrangement, so the section
    // then keeps its single column.
    if (const std::vector<IrLine> lines = group_page_lines(spans); lines.size() >= 8)
        if (const auto layout = detect_two_columns(lines, frame.width)) {
            oi::SectionColumns c;
            c.count = 2;
            c.space_twips = layout->spacing_twips;
            c.column_widths_twips = {layout->column_width_twips, layout->column_width_twips};
            columns = std::move(c);
        }
    std::vector<IrParagraphLines> out;
    std::vector<size_t> starts = reading_flow_starts(spans);
    // The end of the list closes the last flow, so flow k runs from starts[k] up to starts[k + 1].
    starts.push_back(spans.size());
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        std::vector<TextSpan> flow(spans.begin() + std::ptrdiff_t(starts[k]),
                                   spans.begin() + std::ptrdiff_t(starts[k + 1]));
        // Columns that stand side by side within one flow are separated before paragraphs are
        // formed, or lines of both would be grouped together.
        for (std::vector<IrLine>& stretch : split_side_by_side_columns(
                 group_page_lines(std::move(flow)), frame.width, page.table_spans.sequences)) {
            auto paragraphs = group_paragraphs(std::move(stretch), options.paragraph_gap_factor,
                                               page.table_spans.sequences, page.table_spans.rows);
            std::move(paragraphs.begin(), paragraphs.end(), std::back_inserter(out));
        }
    }
    return out;
}

// Rectangles within `gap` of each other, joined until none is.
std::vector<PageRect> join_near_boxes(std::vector<PageRect> boxes, float gap) {
    // Boxes are near when the space between them is at most `gap` in both directions: with a gap
    // of 6, x ranges 0 to 10 and 15 to 25 are near.
    const auto near = [gap](const PageRect& a, const PageRect& b) {
        return a.x <= b.x + b.width + gap && b.x <= a.x + a.width + gap &&
               a.y <= b.y + b.height + gap && b.y <= a.y + a.height + gap;
    };
    // A joined box is larger and may now reach one that was compared earlier, so passes repeat
    // until one joins nothing.
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size();) {
                if (!near(boxes[i], boxes[j])) {
                    ++j;
                    continue;
                }
                PageRect& a = boxes[i];
                const PageRect& b = boxes[j];
                // The far edges are worked out before a.x and a.y change, since they depend on the
                // old values.
                const float x1 = std::max(a.x + a.width, b.x + b.width);
                const float y1 = std::max(a.y + a.height, b.y + b.height);
                a.x = std::min(a.x, b.x);
                a.y = std::min(a.y, b.y);
                a.width = x1 - a.x;
                a.height = y1 - a.y;
                // The next box slides into place j, so j is not advanced.
                boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                joined = true;
            }
    }
    return boxes;
}

// A page's vector figures (curves and polygons, with the shapes drawn among them) as pictures of
// the page rendered without its text, see-through where nothing is drawn: the flowing text has
// no place for outlines, and leaving them out would lose charts and diagrams. Marks smaller than
// a bullet and figures within a picture already placed are left out.
std::vector<RasterRegion> vector_figure_pictures(const PdfDocument& doc, uint64_t page,
                                                 const PageFrame& frame,
                                                 std::span<const RegionRect> placed) {
    // Beyond this many outlines the page is one figure: joining is quadratic in the boxes.
    constexpr size_t kMaxOutlines = 2000;
    constexpr float kJoinGap = 6, kSmallest = 8;
    // With more figures than this, they are joined across gaps of up to a page width, to limit the
    // number of pictures rendered.
    constexpr size_t kMaxFigures = 24;
    const std::vector<DocxShape> shapes = page_shapes(doc, page, frame, {});
    std::vector<PageRect> boxes;
    for (const DocxShape& s : shapes)
        if (const auto* p = std::get_if<DocxShape::Path>(&s.shape)) {
            PageRect b = normalised(p->box);
            // Half the stroke lies outside the outline, and one more point leaves room at the
            // edge. A stroke 2 wide gives a margin of 2; the cap on the width holds it to 11.
            const float margin = std::min(p->stroke_width, 20.0f) / 2 + 1;
            if (!(b.width >= 0 && b.height >= 0)) continue; // NaN
            boxes.push_back(
                {b.x - margin, b.y - margin, b.width + 2 * margin, b.height + 2 * margin});
        }
    if (boxes.empty()) return {};
    if (boxes.size() > kMaxOutlines) boxes = join_near_boxes(std::move(boxes), frame.width);
    boxes = join_near_boxes(std::move(boxes), kJoinGap);
    // Lines and rectangles drawn across a figure (axes, bars, a frame) are part of it.
    for (const DocxShape& s : shapes) {
        if (std::holds_alternative<DocxShape::Path>(s.shape)) continue;
        PageRect b;
        if (const auto* l = std::get_if<DocxShape::Line>(&s.shape))
            b = normalised({l->x1, l->y1, l->x2 - l->x1, l->y2 - l->y1});
        else
            b = normalised(std::get<DocxShape::Rect>(s.shape).rect);
        if (!(b.width >= 0 && b.height >= 0)) continue; // NaN
        // The shape joins the first figure it touches, provided it is at most twice that figure's
        // size each way. A frame around the whole page thus does not swell a small figure to page
        // size.
        for (PageRect& f : boxes)
            if (b.x <= f.x + f.width && f.x <= b.x + b.width && b.y <= f.y + f.height &&
                f.y <= b.y + b.height && b.width <= 2 * f.width && b.height <= 2 * f.height) {
                f = join_near_boxes({f, b}, 0).front();
                break;
            }
    }
    // A point of tolerance on each side absorbs rounding between a placed picture and the outlines
    // drawn inside it.
    const auto covered = [&](const PageRect& f) {
        return std::any_of(placed.begin(), placed.end(), [&](const RegionRect& r) {
            return f.x >= r.x - 1 && f.y >= r.y - 1 && f.x + f.width <= r.x + r.width + 1 &&
                   f.y + f.height <= r.y + r.height + 1;
        });
    };
    std::vector<RegionRect> figures;
    for (PageRect f : boxes) {
        // A figure is too small only when both sides are under 8 points, so a long thin one is
        // kept.
        if ((f.width < kSmallest && f.height < kSmallest) || covered(f)) continue;
        // Cut to the displayed page; a figure wholly outside it has no area left and is skipped
        // below.
        const float x1 = std::min(f.x + f.width, frame.width);
        const float y1 = std::min(f.y + f.height, frame.height);
        f.x = std::max(f.x, 0.0f);
        f.y = std::max(f.y, 0.0f);
        if (!(x1 > f.x && y1 > f.y)) continue;
        figures.push_back({f.x, f.y, x1 - f.x, y1 - f.y});
    }
    if (figures.size() > kMaxFigures) figures = join_near_boxes(std::move(figures), frame.width);
    if (figures.empty()) return {};
    return rasterize_page_regions(doc, page, figures, frame.height, true);
}

// A picture holding the centre of a span of the page's text lies under that text.
void mark_pictures_under_text(std::vector<PlacedImage>& images, std::span<const TextSpan> spans,
                              float page_height) {
    for (PlacedImage& p : images) {
        // Picture offsets count down from the top of the page in EMU, so they go back to points
        // here and each span's centre is turned to count from the top too.
        const double left = double(p.x_emu) / kEmuPerPoint,
                     width = double(p.width_emu) / kEmuPerPoint;
        const double top = double(p.y_emu) / kEmuPerPoint,
                     height = double(p.height_emu) / kEmuPerPoint;
        p.behind_text = std::any_of(spans.begin(), spans.end(), [&](const TextSpan& s) {
            const double cx = double(s.x) + double(s.width) / 2;
            // On a page 792 high, a span at y 700 that is 12 high has its centre 86 points below
            // the top.
            const double cy = double(page_height) - (double(s.y) + double(s.height) / 2);
            return left <= cx && cx <= left + width && top <= cy && cy <= top + height;
        });
    }
}

// States the faces and languages of each run's scripts (see `run_script_faces`).
void assign_script_faces(oi::Elements& elements, const PdfToIrOptions& options,
                         const ScriptCensus& census) {
    // Only text runs held directly by a paragraph or heading are reached; other elements pass
    // through unchanged.
    const auto runs = [&](std::vector<oi::InlineContent>& content) {
        for (oi::InlineContent& c : content)
            if (auto* t = std::get_if<oi::TextRun>(&c.value)) {
                std::optional<std::string_view> carried;
                // The run's own font is offered for East Asian text only when the package carries
                // it and it maps the characters; otherwise the choice is left to run_script_faces
                // without it.
                if (t->font_name && options.carried_fonts.contains(*t->font_name) &&
                    maps_east_asian_text(options.carried_characters, *t->font_name, t->text))
                    carried = *t->font_name;
                RunScriptFaces faces = run_script_faces(t->text, carried, census);
                t->east_asia_font_name = std::move(faces.east_asia_font);
                t->east_asia_language = std::move(faces.east_asia_language);
                t->bidi_language = std::move(faces.bidi_language);
            }
    };
    for (oi::Element& e : elements) {
        if (auto* p = e.get<oi::IrParagraph>()) runs(p->content);
        if (auto* h = e.get<oi::IrHeading>()) runs(h->content);
    }
}

} // namespace

// Fails when the page count, a page's media box or its spans cannot be read. Characters, images,
// paths and font names are optional, and the export goes on without them.
Result<oi::DocumentIR> pdf_to_ir(const PdfDocument& doc, OfficeTarget target,
                                 const PdfToIrOptions& options) {
    auto count = doc.page_count();
    if (!count) return fail(std::move(count.error()));
    std::vector<KeptPage> pages;
    // The reservation stops at 1,048,576 pages, so a false page count in the file cannot demand a
    // huge block of memory up front.
    pages.reserve(static_cast<size_t>(std::min<uint64_t>(*count, 1u << 20)));
    for (uint64_t i = 0; i < *count; ++i) {
        auto frame = page_frame(doc, i);
        if (!frame) return fail(std::move(frame.error()));
        auto spans = doc.extract_spans_cached(i);
        if (!spans) return fail(std::move(spans.error()));
        TableSpans table_spans = order_spans_and_tables_for_reading(doc, i, *spans);
        auto chars = doc.extract_chars(i, {}, {});
        // Matched in the page's own space, where spans and characters were both measured.
        std::vector<std::vector<SpanFontPiece>> pieces;
        if (chars) pieces = find_span_font_pieces(*spans, *chars);
        spans_to_display_frame(*spans, *frame);
        KeptPage kept;
        // pieces[k] belongs to span k, so they are paired before any span is dropped. The spans
        // have already moved, so each is handed over with its displayed position.
        for (size_t k = 0; k < pieces.size(); ++k)
            if (!pieces[k].empty()) kept.pieces.add((*spans)[k], std::move(pieces[k]));
        if (chars) {
            chars_to_display_frame(*chars, *frame);
            drop_rotated_text(*spans, *chars);
        }
        // Runs after the move to the displayed frame, whose height sets the edge strips.
        drop_artifacts_and_margins(*spans, frame->height);
        set_inset_letters_in_place(*spans, kept.pieces);
        set_loose_marks_in_place(*spans, kept.pieces);
        kept.spans = std::move(*spans);
        kept.table_spans = std::move(table_spans);
        pages.push_back(std::move(kept));
    }

    TextColorCounts colors;
    ScriptCensus census;
    for (const KeptPage& p : pages)
        for (const TextSpan& s : p.spans) {
            // A colour value of 0, black, is not counted, so the counts cover coloured text only.
            if (const Rgb24 c = span_color_bytes(s); c != 0) ++colors[c];
            census.add(s.text);
        }

    std::vector<PageFontNames> font_names;
    if (auto names = build_page_font_names(doc)) font_names = std::move(*names);
    // Stands in for a page without a map of font names, so that blocks can be built through a
    // reference either way.
    static const PageFontNames kNoNames;

    oi::DocumentIR ir;
    for (uint64_t i = 0; i < *count; ++i) {
        auto frame = page_frame(doc, i);
        if (!frame) return fail(std::move(frame.error()));
        const float w = frame->width, h = frame->height;
        const std::vector<TextSpan>& spans = pages[i].spans;

        std::vector<PlacedImage> images = page_images(doc, i, *frame);
        // The areas already covered by pictures, with y up. The searches that follow use them to
        // avoid showing the same drawing twice.
        std::vector<RegionRect> placed;
        for (const PlacedImage& p : images) {
            const float dw = float(double(p.width_emu) / kEmuPerPoint);
            const float dh = float(double(p.height_emu) / kEmuPerPoint);
            const float x = float(double(p.x_emu) / kEmuPerPoint);
            const float y = float(double(p.y_emu) / kEmuPerPoint);
            // Undoes the flip made in place_image: with a height of 792, an offset of 92 and a
            // picture 100 high, y is 600 again.
            placed.push_back({x, std::max(h - y - dh, 0.0f), dw, dh});
        }
        // Form regions join `placed` before the vector figures are looked for, so a figure inside
        // one is not rendered again.
        for (RasterRegion& r : find_form_xobject_regions(doc, i, placed, h)) {
            placed.push_back(r.rect);
            images.push_back(place_image(r.rect, h, std::move(r.png)));
        }
        for (RasterRegion& r : vector_figure_pictures(doc, i, *frame, placed))
            images.push_back(place_image(r.rect, h, std::move(r.png)));
        // Needs the full list of pictures, and must come before they become elements, because the
        // wrapping is chosen there.
        mark_pictures_under_text(images, spans, h);

        std::vector<float> rules;
        if (auto paths = doc.extract_paths(i)) rules = rule_positions(*paths, *frame);

        oi::IrSection section;
        oi::PageSetup setup;
        setup.width_twips = points_to_twips(w);
        setup.height_twips = points_to_twips(h);
        // Half-inch margins, but never more than a quarter of the page each way: on a strip
        // of a page (a banner 65 points tall) two such margins leave no room for a line, and
        // readers then lay out none of the text.
        const uint32_t vertical = std::min(720u, setup.height_twips / 4);
        // A page 65 points tall is 1300 twips, so its upper and lower margins are 325 each rather
        // than 720.
        setup.margin_top_twips = setup.margin_bottom_twips = vertical;
        setup.margin_left_twips = setup.margin_right_twips = std::min(720u, setup.width_twips / 4);
        setup.header_distance_twips = setup.footer_distance_twips = vertical;
        setup.landscape = w > h;
        section.page_setup = setup;
        section.break_type = oi::SectionBreakType::NextPage;

        // Pictures go in ahead of the text. A page without text still gets its section, so pages
        // and sections keep the same count.
        for (const PlacedImage& p : images) section.elements.push_back(placed_image_to_element(p));
        if (!spans.empty()) {
            // Measured on the kept spans only, so dropped headers and small print do not shift the
            // body size.
            const float body = median_font_size(spans);
            const auto paragraphs = page_paragraphs(pages[i], *frame, options, section.columns);
            const PageFontNames& names = i < font_names.size() ? font_names[i] : kNoNames;
            oi::Elements blocks = assemble_blocks(paragraphs, rules, options, colors, names, body,
                                                  w, &pages[i].pieces);
            // Works on the finished blocks, since the faces depend on the text of each run as it
            // will be written.
            assign_script_faces(blocks, options, census);
            oi::append_elements(section.elements, blocks);
        }
        ir.sections.push_back(std::move(section));
        // `spans` refers into this page, so nothing in the loop may read it after this point.
        pages[i] = {}; // released as soon as its section stands
    }
    ir.metadata = read_ir_metadata(doc, target);
    return ir;
}

} // namespace pdf_kiln::converters
