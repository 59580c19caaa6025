// A PowerPoint binary presentation as this reader sees it: per slide the text blocks of its
// text atoms with their text types, and the pictures of the "Pictures" stream.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cfb/compound_file.hpp"
#include "cfb/officeart.hpp"
#include "cfb/text.hpp"
#include "lib/errors.hpp"

namespace office_kiln::ppt {

// The text type of the TextHeaderAtom before a text. Values the reader does not know (and the
// type before any TextHeaderAtom) are Unknown.
enum class PptTextType : uint8_t {
    Title = 0,
    Body = 1,
    Notes = 2,
    Unknown = 3,
    Other = 4,
    CenterBody = 5,
    CenterTitle = 6,
    HalfBody = 7,
};

// How one line of a text prints, from the paragraph style atom after its text: the indent
// level of its paragraph and whether that paragraph says it shows a bullet (absent when it
// leaves that to its master).
struct PptLineStyle {
    uint8_t level = 0;
    std::optional<bool> bullet;
    bool operator==(const PptLineStyle&) const = default;
};

struct PptTextBlock {
    std::string text; // UTF-8
    PptTextType text_type = PptTextType::Unknown;
    // One per line of `text` (split at its line feeds) when a paragraph style atom follows the
    // text; empty otherwise.
    std::vector<PptLineStyle> lines = {};
    bool operator==(const PptTextBlock&) const = default;
};

using PptSlide = std::vector<PptTextBlock>;

struct PptDocument {
    std::vector<PptSlide> slides;
    std::vector<cfb::BlipPicture> images;

    // Reads the presentation out of its compound file: the slides of "PowerPoint Document"
    // (or "PP97_DUALSTORAGE") and the pictures of "Pictures". A file without those streams is
    // an empty presentation; the one failure is an encrypted presentation, whose records are
    // ciphertext.
    static std::expected<PptDocument, PptError> read(cfb::CompoundFile& file);

    // The slides of a "PowerPoint Document" stream: text atoms grouped by the slide list's
    // SlidePersistAtoms, or, when that gives no slide, every text of the stream as one slide.
    static std::vector<PptSlide> parse(std::span<const uint8_t> stream);

    // The line styles of a text atom's data (`wide`: UTF-16, else one byte a character) from
    // the paragraph runs of the style atom that follows it. A run covers whole paragraphs;
    // runs that end early leave the rest at level 0, a damaged run ends the reading there.
    static std::vector<PptLineStyle> line_styles(std::span<const uint8_t> text, bool wide,
                                                 std::span<const uint8_t> style);

    // Slides separated by an empty line, one line per block; notes are left out.
    std::string plain_text() const;
    // A "## Slide n" heading per slide; title and centre-body blocks as "###" headings.
    std::string to_markdown() const;
};

// Text atoms hold UTF-16LE text; an odd last byte is ignored, an unpaired surrogate becomes
// U+FFFD.
using cfb::decode_utf16le_lossy;

} // namespace office_kiln::ppt
