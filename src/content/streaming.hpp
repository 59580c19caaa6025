// The text extractor's entry for one content stream. Large streams (scanned pages, maps,
// charts) are mostly paths; above 256 KiB only the byte regions that can hold text are
// replayed, each under the graphics context in force where it starts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "content/matrix.hpp"
#include "content/text_scanner.hpp"

namespace pdf_kiln::content {

// Content up to this size is streamed whole.
inline constexpr size_t kStreamingWholeContentLimit = 262'144;

struct TextRegion {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const TextRegion&) const = default;
};

struct RegionContext {
    std::optional<std::string> font_name;
    float font_size = 0.0f;
    Matrix ctm;
    bool operator==(const RegionContext&) const = default;
};

struct PrescanResult {
    enum class Kind : uint8_t { NoText, Regions, RegionsWithContext };
    Kind kind = Kind::NoText;
    std::vector<TextRegion> regions;
    std::vector<RegionContext> contexts; // RegionsWithContext: one per region
};

// Hands the stream's text-relevant operators to `callback`; returns its first error.
Status parse_content_streaming(ByteView content, OperatorCallback callback);
// The same, telling whether the whole content, or one of the regions replayed from it, was
// cut at `operator_limit` (logged with `warn_operator_limit`).
Status parse_content_streaming(ByteView content, OperatorCallback callback, bool& limit_reached);

// The regions of `content` that can contain text.
PrescanResult prescan_text_content(ByteView content);

// The position after the next ET token at or after `start`.
std::optional<size_t> find_et_token(ByteView bytes, size_t start);

} // namespace pdf_kiln::content
