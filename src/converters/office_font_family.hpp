// The font family an office run names for a PDF font. The standard PDF fonts and their common
// aliases ("Times-Roman", "Helvetica-Bold", "ArialMT", "NimbusRomNo9L-Regu") are names office
// applications do not know: they would lay the text out in a default face, usually wider, so
// that positioned lines wrap. They are named by the families every office application knows
// (Times New Roman, Arial, Courier New…), for which LibreOffice substitutes its metric-compatible
// Liberation faces; weight and slant stay run properties.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "converters/ir_paragraph.hpp"
#include "document/document.hpp"
#include "extractors/text_span.hpp"

namespace pdf_kiln::converters {

// The office family for a standard PDF font name or one of its aliases (a subset tag, a style
// suffix after "-" or ",", and "MT" or "PS" endings are ignored); nothing for any other name.
std::optional<std::string_view> standard_office_family(std::string_view font_name);

// A face office readers have, of the same kind, for a TeX face (Computer Modern, the EC fonts,
// Latin Modern, CMU) whose program the document does not carry: Times New Roman for the roman
// faces, Arial for the sans and Courier New for the typewriter ones; nothing for any other name,
// math and symbol faces among them. Readers know none of the TeX names and set such text in a
// default face, a sans one about a tenth wider than Latin Modern Roman, so that positioned
// lines overflow their frames; Times New Roman is a little narrower.
std::optional<std::string_view> tex_stand_in_family(std::string_view font_name);

// Whether a run in the font `font_name` (a base font name or font key) is bold. A name that
// states its weight decides: "Arial-BoldMT" is bold, "Times-Roman" and "NimbusSanL-Regu" are
// not, whatever weight the extractor guessed from the font descriptor's stem width (Ghostscript
// gives Times-Roman a StemV of 129, which reads as bold). Otherwise `span_weight` decides
// (bold from 600).
bool office_run_bold(std::string_view font_name, uint16_t span_weight);
// The same for a span, named by the page map's key for its font when there is one.
bool office_span_bold(const extractors::TextSpan& span, const PageFontNames& names);

// The family a run names for the font `name` (a base font name or font key): its standard
// office family when it has one, else `name` itself. The standard faces go by that family even
// when the PDF embeds a subset of them: readers lay text out in the metric-compatible face
// reliably, whereas LibreOffice ignores such subsets and falls back to a wider default.
std::string office_run_family(std::string name);

// What a document's text holds of the scripts whose faces and languages a run states: its
// East Asian language (Japanese where kana appear, else Korean where Hangul does, else Chinese)
// and whether its Arabic script is Persian.
class ScriptCensus {
public:
    void add(std::string_view text);
    std::string_view east_asia_language() const; // "ja-JP", "ko-KR" or "zh-CN"
    std::string_view bidi_language() const;      // "fa-IR", "ar-SA" or "he-IL"

private:
    uint64_t kana_ = 0, hangul_ = 0, persian_ = 0, arabic_ = 0, hebrew_ = 0;
};
// The census of every page's text; pages that cannot be read add nothing.
ScriptCensus document_script_census(const PdfDocument& doc);

// The faces and languages a run of `text` states beside the face it names.
struct RunScriptFaces {
    // Set when the run holds East Asian characters, which readers set in the face a run names
    // for East Asian text, never in its Latin one: the run's own face when the package carries
    // its program (which maps what the PDF drew with it), else a face of the language that
    // office readers know or substitute by language, where a PDF face name leaves them to a
    // default that may lack the script (Hangul drawn as boxes).
    std::optional<std::string> east_asia_font;
    std::optional<std::string> east_asia_language;
    std::optional<std::string> bidi_language;
};
// `carried_face` is the face the run names when the package carries its program, else nothing.
RunScriptFaces run_script_faces(std::string_view text, std::optional<std::string_view> carried_face,
                                const ScriptCensus& census);

// Whether the carried program of `family` maps every East Asian character of `text`, by
// `characters` (a family absent there is taken to map them all). A span the page drew in
// several fonts (Korean subfonts of 256 glyphs each) names the first, and a reader sets the
// run's East Asian text in the one face the run names for it: lacking a syllable, it draws
// nothing there when no installed face has the script.
bool maps_east_asian_text(const std::map<std::string, std::set<char32_t>, std::less<>>& characters,
                          std::string_view family, std::string_view text);

// Whether `next` belongs to the character `previous` starts or continues (one grapheme
// cluster): a combining mark or zero-width joiner, or the next conjoining jamo of a Hangul
// syllable (leading consonants, then vowels, then trailing consonants, after a precomposed
// syllable as it stands). Readers shape a character only within one run and face: the jamo of
// an old Hangul syllable set apart stand side by side instead of forming the syllable's block.
bool continues_character(char32_t previous, char32_t next);
// `text` cut into such characters, in order.
std::vector<std::string> split_characters(std::string_view text);
// The length in bytes of the start of `next` that continues the character `before` ends in:
// what a run that follows another must hand over to it so that no character is cut in two.
size_t continuing_prefix(std::string_view before, std::string_view next);

// What a positional package states of its runs' scripts: the fonts it carries in a form readers
// lay text out in (a run in one of them needs no other East Asian face) and the document's
// script census (see `run_script_faces`).
struct PositionalScripts {
    std::set<std::string, std::less<>> carried;
    // The characters each carried program maps; a font absent here is taken to map them all.
    std::map<std::string, std::set<char32_t>, std::less<>> characters;
    ScriptCensus census;

    // For each character a carried program maps, the first such program (by name).
    std::map<char32_t, std::string> face_of;

    // Whether a run of `text` in `family` is set in its carried program (`maps_east_asian_text`).
    bool carries(std::string_view family, std::string_view text) const;
    // `text` in pieces of one face each: a character (`split_characters`) with East Asian code
    // points `family` does not map goes to a carried program that maps all of them
    // (`face_of`), the rest stays in `family`.
    std::vector<std::pair<std::string, std::string>> faces_of_text(std::string_view family,
                                                                   std::string_view text) const;
};

} // namespace pdf_kiln::converters
