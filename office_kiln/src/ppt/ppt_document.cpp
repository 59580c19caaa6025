#include "ppt/ppt_document.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "ppt/records.hpp"
#include "ppt/slide_looks.hpp"
#include "ppt/text_props.hpp"

namespace office_kiln::ppt {

namespace {

constexpr uint16_t kCString = 0x0FBA;
// The document's top-level objects: the slides, and what holds no slide text.
constexpr uint16_t kNotesContainer = 0x03F0;
constexpr uint16_t kHandoutContainer = 0x0FC9;
constexpr uint16_t kCryptSession10Container = 0x2F14;
constexpr uint16_t kPersistDirectoryAtom = 0x1772;

// The text block the record just read made, waiting for the paragraph style atom that follows
// a text atom; any other record in between ends the wait.
struct StyleTarget {
    PptTextBlock* block = nullptr;
    PptTextSource* source = nullptr;
    std::span<const uint8_t> text;
    bool wide = false;

    // `s`, when given, is told the atom's text and its style atom.
    void made(PptTextBlock& b, const PptRecord& r, PptTextSource* s = nullptr) {
        block = &b;
        text = r.data;
        wide = r.type != kTextBytesAtom;
        source = s;
        if (source) *source = PptTextSource{text, wide, {}};
    }
    // Called for every record after the one that made a block.
    void see(const PptRecord& r) {
        if (block && r.type == kStyleTextPropAtom) {
            block->lines = PptDocument::line_styles(text, wide, r.data);
            if (source) source->style = r.data;
        }
        block = nullptr;
        source = nullptr;
    }
};

// Whether the stream holds the container of an encrypted presentation's encryption data: its
// header (version 0xF, instance 0, type 0x2F14, a length that fits) followed by the RC4
// CryptoAPI encryption header's version (major 2 to 4, minor 2). The encrypted records
// themselves cannot be walked, so the container is looked for byte by byte.
bool is_encrypted(std::span<const uint8_t> b) {
    for (size_t p = 0; b.size() >= 12 && p <= b.size() - 12; ++p) {
        if (b[p] != 0x0F || b[p + 1] != 0x00 || cfb::le16(b, p + 2) != kCryptSession10Container)
            continue;
        const uint64_t length = cfb::le32(b, p + 4);
        const uint16_t major = cfb::le16(b, p + 8), minor = cfb::le16(b, p + 10);
        if (length >= 8 && length <= b.size() - p - 8 && major >= 2 && major <= 4 && minor == 2)
            return true;
    }
    return false;
}

// Where each persist object starts in the stream, by its persist id: the entries of every
// persist directory, in stream order, so that a later edit's entry replaces an earlier one's.
std::unordered_map<uint32_t, size_t> persist_offsets(std::span<const uint8_t> stream) {
    std::unordered_map<uint32_t, size_t> offsets;
    PptRecordCursor cursor(stream);
    while (const auto r = cursor.read_ppt_record()) {
        if (r->container || r->type != kPersistDirectoryAtom) continue;
        const auto d = r->data;
        for (size_t p = 0; d.size() - p >= 4;) {
            const uint32_t head = cfb::le32(d, p);
            p += 4;
            const uint32_t first = head & 0xFFFFF;
            for (uint32_t k = 0; k < (head >> 20) && d.size() - p >= 4; ++k, p += 4)
                offsets[first + k] = cfb::le32(d, p);
        }
    }
    return offsets;
}

// A text atom of a slide object, with where its data starts.
struct ObjectText {
    PptTextBlock block;
    const uint8_t* atom = nullptr;
    PptTextSource source;
    // Where the shape holding the text stands on its slide (top, left, in master units): its
    // own anchor, or for a shape in a group, which gives no slide anchor of its own, the
    // group's. Absent before any anchor.
    std::optional<std::pair<int32_t, int32_t>> at;
};

// The top and left edge of a shape's slide anchor: four 16-bit or four 32-bit coordinates,
// top first.
std::optional<std::pair<int32_t, int32_t>> anchor_top_left(std::span<const uint8_t> d) {
    if (d.size() >= 16)
        return std::pair{static_cast<int32_t>(cfb::le32(d, 0)),
                         static_cast<int32_t>(cfb::le32(d, 4))};
    if (d.size() >= 8)
        return std::pair<int32_t, int32_t>{static_cast<int16_t>(cfb::le16(d, 0)),
                                           static_cast<int16_t>(cfb::le16(d, 2))};
    return std::nullopt;
}

// The text atoms of every slide object in order, with their text types, by the offset where
// the object starts; made in one walk of the stream.
std::unordered_map<size_t, std::vector<ObjectText>>
slide_object_texts(std::span<const uint8_t> stream) {
    std::unordered_map<size_t, std::vector<ObjectText>> texts;
    std::vector<ObjectText>* current = nullptr; // the slide object being walked
    size_t end = 0;
    PptTextType type = PptTextType::Unknown;
    StyleTarget style;
    std::optional<std::pair<int32_t, int32_t>> at;
    PptRecordCursor cursor(stream);
    while (const auto r = cursor.read_ppt_record()) {
        style.see(*r);
        if (current && r->offset >= end) current = nullptr;
        if (r->container && r->type == kSlideContainer) {
            current = &texts[r->offset];
            end = r->offset + 8 + std::min<uint64_t>(r->length, stream.size() - r->offset - 8);
            type = PptTextType::Unknown;
            at.reset();
            continue;
        }
        if (!current) continue;
        if (r->type == kClientAnchor) at = anchor_top_left(r->data);
        if (r->type == kTextHeaderAtom && r->data.size() >= 4) {
            type = text_type_of(cfb::le32(r->data, 0));
        } else if (r->type == kTextCharsAtom) {
            if (auto t = atom_text(r->data, true); !t.empty()) {
                current->push_back({PptTextBlock{std::move(t), type}, r->data.data(), {}, at});
                style.made(current->back().block, *r, &current->back().source);
            }
        } else if (r->type == kTextBytesAtom && !r->data.empty()) {
            current->push_back(
                {PptTextBlock{atom_text(r->data, false), type}, r->data.data(), {}, at});
            style.made(current->back().block, *r, &current->back().source);
        }
    }
    return texts;
}

// Whether a slide object's container starts at `offset`.
bool is_slide_at(std::span<const uint8_t> stream, size_t offset) {
    return offset < stream.size() && stream.size() - offset >= 8 &&
           cfb::le16(stream, offset + 2) == kSlideContainer;
}

// Slides from the slide list: every SlidePersistAtom met inside the slides' SlideListWithText
// (instance 0) starts a slide, and the text atoms after it belong to that slide. The lists of
// the masters (instance 1) and of the notes (instance 2) hold no slide: a master's placeholder
// texts ("Click to edit Master title style") are not slide text. The list holds the text of
// the placeholders only: each slide's own object, found through the persist directory, adds
// the text of its other shapes (text boxes, labels of drawings).
struct ListedSlides {
    std::vector<PptSlide> slides;
    std::vector<PptSlideLook> looks; // beside `slides`, when pictures were given
    int32_t width = 5760, height = 4320;
};

// How many more copies (in copy costs) further entries naming a slide already dressed may
// take: its shapes, and the texts its master prints on it. Each has a budget of its own, as
// large as the masters' copy budget, so that a slide of many shapes named very many times still
// leaves room for the small footers of its repeats.
struct RepeatBudget {
    size_t shapes_left = PptLookReader::kMaxMasterShapeCopies;
    size_t texts_left = PptLookReader::kMaxMasterShapeCopies;
};

// The look of a further entry naming a slide already dressed as `first` (its look) and
// `first_blocks` (its texts): the same shapes, and the texts its master prints on it (a footer
// line) added to `blocks`. Each is counted before anything is copied; past its budget, a
// repeat goes without it, and keeps its background.
PptSlideLook repeat_look(const PptSlideLook& first, const PptSlide& first_blocks, PptSlide& blocks,
                         RepeatBudget& budget) {
    PptSlideLook again{first.background, first.background_picture, {}};
    size_t cost = 0;
    for (const PptShape& s : first.shapes) cost += copy_cost(s);
    if (cost <= budget.shapes_left) {
        again.shapes = first.shapes;
        budget.shapes_left -= cost;
    }
    cost = 0;
    for (const PptTextBlock& b : first_blocks)
        if (b.from_master) cost += copy_cost(b);
    if (cost <= budget.texts_left) {
        for (const PptTextBlock& b : first_blocks)
            if (b.from_master) blocks.push_back(b);
        budget.texts_left -= cost;
    }
    return again;
}

ListedSlides slides_from_slide_list(std::span<const uint8_t> stream,
                                    std::span<const cfb::BlipPicture> images, bool dress) {
    struct ListedSlide {
        uint32_t persist_id = 0;
        PptSlide blocks;
        std::vector<PptTextSource> sources = {}; // beside `blocks`
        // The text atoms of the slide's entry by their index (a text header each).
        std::vector<const uint8_t*> outline = {};
    };
    std::vector<ListedSlide> listed;
    std::unordered_set<const uint8_t*> taken; // the text atoms the walk gave a slide
    PptTextType type = PptTextType::Unknown;
    bool in_list = false, open = false;
    StyleTarget style;
    PptRecordCursor cursor(stream);
    while (const auto r = cursor.read_ppt_record()) {
        style.see(*r);
        // The text of a master, slide, notes or handout object is its own, not the list's
        // (a master's "Click to edit Master title style" is no slide's text).
        if (r->container && (r->type == kMainMasterContainer || r->type == kSlideContainer ||
                             r->type == kNotesContainer || r->type == kHandoutContainer)) {
            in_list = open = false;
            continue;
        }
        if (r->type == kSlideListWithText) {
            in_list = r->instance == 0;
            if (!in_list) open = false;
            continue;
        }
        if (!in_list) continue;
        switch (r->type) {
        case kSlidePersistAtom:
            listed.push_back({r->data.size() >= 4 ? cfb::le32(r->data, 0) : 0u, {}});
            open = true;
            break;
        case kTextHeaderAtom:
            if (r->data.size() >= 4) type = text_type_of(cfb::le32(r->data, 0));
            if (open) listed.back().outline.push_back(nullptr);
            break;
        case kTextCharsAtom:
        case kTextBytesAtom: {
            if (!open) break;
            ListedSlide& slide = listed.back();
            if (!slide.outline.empty() && !slide.outline.back())
                slide.outline.back() = r->data.data();
            std::string t = atom_text(r->data, r->type == kTextCharsAtom);
            if (r->data.empty() || t.empty()) break;
            slide.blocks.push_back(PptTextBlock{std::move(t), type});
            slide.sources.emplace_back();
            style.made(slide.blocks.back(), *r, &slide.sources.back());
            taken.insert(r->data.data());
            break;
        }
        default: break;
        }
    }
    std::unordered_map<uint32_t, size_t> offsets;
    std::unordered_map<size_t, std::vector<ObjectText>> objects;
    if (!listed.empty()) {
        offsets = persist_offsets(stream);
        objects = slide_object_texts(stream);
    }
    ListedSlides out;
    std::optional<PptLookReader> looks;
    if (dress && !listed.empty()) {
        looks.emplace(stream, offsets, images);
        out.width = looks->width();
        out.height = looks->height();
    }
    std::unordered_map<size_t, size_t> dressed; // a slide object's offset -> its look's index
    RepeatBudget repeat_budget;
    for (auto& slide : listed) {
        const auto at = offsets.find(slide.persist_id);
        const auto object = at == offsets.end() ? objects.end() : objects.find(at->second);
        const size_t object_offset = at == offsets.end() ? SIZE_MAX : at->second;
        if (object != objects.end()) {
            std::unordered_set<std::string_view> listed_texts;
            for (const auto& b : slide.blocks) listed_texts.insert(b.text);
            // The other shapes' texts are read as a person reads the slide, top to bottom and
            // then left to right, not in the order they were drawn.
            std::stable_sort(object->second.begin(), object->second.end(),
                             [](const ObjectText& a, const ObjectText& b) { return a.at < b.at; });
            PptSlide added;
            for (auto& text : object->second) {
                // A placeholder's text may stand in both; an atom the walk met is placed.
                if (taken.contains(text.atom) || listed_texts.contains(text.block.text)) continue;
                added.push_back(std::move(text.block));
                slide.sources.push_back(text.source);
            }
            // Each object is read once, however many slides name it.
            objects.erase(object);
            slide.blocks.insert(slide.blocks.end(), std::make_move_iterator(added.begin()),
                                std::make_move_iterator(added.end()));
        }
        // A slide of pictures and shapes only is a page of its own all the same; an entry
        // naming no slide object is nothing.
        if (slide.blocks.empty() && !is_slide_at(stream, object_offset)) continue;
        if (looks) {
            // Entries naming a slide object already dressed take its look as it was: reading
            // its drawing again for each would cost the square of a list that repeats one
            // slide. Their own texts keep no frame and flow as unplaced text.
            const auto [seen, first] = dressed.try_emplace(object_offset, out.looks.size());
            if (first)
                out.looks.push_back(
                    looks->dress_slide(object_offset, slide.blocks, slide.sources, slide.outline));
            else
                out.looks.push_back(repeat_look(out.looks[seen->second], out.slides[seen->second],
                                                slide.blocks, repeat_budget));
        }
        out.slides.push_back(std::move(slide.blocks));
    }
    return out;
}

// Slides from the slide objects themselves, for files whose slide list holds no text: the
// text atoms of each slide's drawing, up to the next top-level object. The masters', notes'
// and handouts' texts ("Click to edit Master title style") and the tags' names are no slide text.
std::vector<PptSlide> slides_from_slide_objects(std::span<const uint8_t> stream) {
    std::vector<PptSlide> slides;
    std::optional<PptSlide> current;
    PptTextType type = PptTextType::Unknown;
    StyleTarget style;
    PptRecordCursor cursor(stream);
    while (const auto r = cursor.read_ppt_record()) {
        style.see(*r);
        if (r->container && (r->type == kSlideContainer || r->type == kDocumentContainer ||
                             r->type == kNotesContainer || r->type == kMainMasterContainer ||
                             r->type == kHandoutContainer)) {
            if (current && !current->empty()) slides.push_back(std::move(*current));
            current.reset();
            if (r->type == kSlideContainer) current.emplace();
            continue;
        }
        if (!current) continue;
        switch (r->type) {
        case kTextHeaderAtom:
            if (r->data.size() >= 4) type = text_type_of(cfb::le32(r->data, 0));
            break;
        case kTextCharsAtom:
            if (auto t = atom_text(r->data, true); !t.empty()) {
                current->push_back(PptTextBlock{std::move(t), type});
                style.made(current->back(), *r);
            }
            break;
        case kTextBytesAtom:
            if (!r->data.empty()) {
                current->push_back(PptTextBlock{atom_text(r->data, false), type});
                style.made(current->back(), *r);
            }
            break;
        default: break;
        }
    }
    if (current && !current->empty()) slides.push_back(std::move(*current));
    return slides;
}

// Every text of the stream in order, CString texts included, as one slide.
std::vector<PptSlide> slide_from_all_texts(std::span<const uint8_t> stream) {
    PptSlide blocks;
    PptTextType type = PptTextType::Unknown;
    PptRecordCursor cursor(stream);
    while (const auto r = cursor.read_ppt_record()) {
        switch (r->type) {
        case kTextHeaderAtom:
            if (r->data.size() >= 4) type = text_type_of(cfb::le32(r->data, 0));
            break;
        case kTextCharsAtom:
        case kCString:
            if (auto t = atom_text(r->data, true); !t.empty())
                blocks.push_back(PptTextBlock{std::move(t), type});
            break;
        case kTextBytesAtom:
            if (!r->data.empty()) blocks.push_back(PptTextBlock{atom_text(r->data, false), type});
            break;
        default: break;
        }
    }
    std::vector<PptSlide> slides;
    if (!blocks.empty()) slides.push_back(std::move(blocks));
    return slides;
}

} // namespace

// Text atoms end paragraphs with a carriage return and break lines inside one with a vertical
// tab; both become line feeds.
std::string atom_text(std::span<const uint8_t> data, bool wide) {
    std::string text = wide ? decode_utf16le_lossy(data) : cfb::decode_latin1(data);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\v'; }, '\n');
    return text;
}

PptTextType text_type_of(uint32_t value) {
    return value == 3 || value > 7 ? PptTextType::Unknown : static_cast<PptTextType>(value);
}

std::vector<PptLineStyle> PptDocument::line_styles(std::span<const uint8_t> text, bool wide,
                                                   std::span<const uint8_t> style) {
    const size_t n = wide ? text.size() / 2 : text.size();
    // The runs count the end mark after the last character too.
    const std::vector<PptStyleRuns::Paragraph> runs =
        read_style_runs(style, uint64_t{n} + 1).paragraphs;
    size_t r = 0;
    uint64_t run_end = runs.empty() ? 0 : runs.front().count;
    auto style_at = [&](uint64_t pos) {
        while (r < runs.size() && pos >= run_end)
            if (++r < runs.size()) run_end += runs[r].count;
        return r < runs.size() ? PptLineStyle{runs[r].level, runs[r].props.bullet} : PptLineStyle{};
    };
    std::vector<PptLineStyle> lines;
    PptLineStyle paragraph = style_at(0);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = wide ? cfb::le16(text, 2 * i) : text[i];
        // The characters that end a line of the block's text: a paragraph's end moves on to
        // the next paragraph's style, a break inside a paragraph keeps its own.
        if (c == '\r' || c == '\v' || c == '\n') lines.push_back(paragraph);
        if (c == '\r') paragraph = style_at(i + 1);
    }
    lines.push_back(paragraph);
    return lines;
}

std::vector<PptSlide> PptDocument::parse(std::span<const uint8_t> stream) {
    return from_stream(stream, {}, false).slides;
}

PptDocument PptDocument::from_stream(std::span<const uint8_t> stream,
                                     std::vector<cfb::BlipPicture> images, bool dress) {
    PptDocument doc;
    doc.images = std::move(images);
    ListedSlides listed = slides_from_slide_list(stream, doc.images, dress);
    doc.slides = std::move(listed.slides);
    doc.looks = std::move(listed.looks);
    doc.slide_width = listed.width;
    doc.slide_height = listed.height;
    if (doc.slides.empty()) doc.slides = slides_from_slide_objects(stream);
    if (doc.slides.empty()) doc.slides = slide_from_all_texts(stream);
    return doc;
}

std::expected<PptDocument, PptError> PptDocument::read(cfb::CompoundFile& file) {
    PptDocument doc;
    const char* name = "PowerPoint Document";
    auto stream = file.read_stream(name);
    if (!stream && stream.error().kind() == CfbError::Kind::StreamNotFound) {
        name = "PP97_DUALSTORAGE";
        stream = file.read_stream(name);
    }
    if (!stream) {
        // A stream that is there but cannot be read is damage, not an empty presentation.
        if (stream.error().kind() != CfbError::Kind::StreamNotFound)
            return std::unexpected(PptError(std::move(stream.error())));
        return doc;
    }
    if (is_encrypted(*stream)) return std::unexpected(PptError::encrypted());
    std::vector<cfb::BlipPicture> images;
    if (auto pictures = file.read_stream("Pictures")) images = cfb::scan_blip_records(*pictures);
    doc = from_stream(*stream, std::move(images), true);
    // A stream cut short (the file truncated) whose remains hold no text is no presentation
    // without text: it fails, naming the damage.
    const uint64_t declared = file.declared_size(name).value_or(0);
    if (doc.slides.empty() && stream->size() < declared)
        return std::unexpected(PptError::invalid_record(fmt::format(
            "the {} stream is cut short ({} of its {} bytes can be read) and no slide text "
            "could be read from it",
            name, stream->size(), declared)));
    return doc;
}

namespace {

// Whether a slide holds text of its own, beside what its master prints on it.
bool has_own_text(const PptSlide& slide) {
    return std::any_of(slide.begin(), slide.end(),
                       [](const PptTextBlock& b) { return !b.from_master; });
}

} // namespace

// Slides without text (pictures and shapes only) print as pages but add nothing to the text,
// nor a number to the text's slides.
std::string PptDocument::plain_text() const {
    std::string out;
    bool first = true;
    for (const PptSlide& slide : slides) {
        if (!has_own_text(slide)) continue;
        if (!first) out.push_back('\n');
        first = false;
        for (const auto& block : slide) {
            if (block.from_master) continue;
            if (block.text_type == PptTextType::Notes) continue;
            out += block.text;
            out.push_back('\n');
        }
    }
    return out;
}

std::string PptDocument::to_markdown() const {
    std::string out;
    size_t number = 0;
    for (const PptSlide& slide : slides) {
        if (!has_own_text(slide)) continue;
        if (number) out.push_back('\n');
        fmt::format_to(std::back_inserter(out), "## Slide {}\n\n", ++number);
        for (const auto& block : slide) {
            if (block.from_master) continue;
            switch (block.text_type) {
            case PptTextType::Notes: continue;
            case PptTextType::Title:
            case PptTextType::CenterBody: out += "### "; break;
            default: break;
            }
            out += block.text;
            out += "\n\n";
        }
    }
    return out;
}

} // namespace office_kiln::ppt
