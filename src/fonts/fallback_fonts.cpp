#include "fonts/fallback_fonts.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

namespace pdf_kiln::fonts {

namespace {

// Written once under its guard, then read without a lock: a reader that sees the pointer set
// sees the complete bytes it points to.
struct Slot {
    std::once_flag once;
    std::atomic<const Bytes*> bytes{nullptr};
};

std::array<Slot, 2>& slots() {
    // Never destroyed: lane threads may read a font while static destructors run at exit.
    static auto* const table = new std::array<Slot, 2>();
    return *table;
}

} // namespace

Status register_fallback_font(std::string_view kind, Bytes bytes) {
    FallbackFontKind k;
    if (kind == "cjk")
        k = FallbackFontKind::Cjk;
    else if (kind == "emoji")
        k = FallbackFontKind::Emoji;
    else
        return fail(PdfError::invalid_pdf(
            fmt::format("unknown fallback font kind '{}' (expected 'cjk' or 'emoji')", kind)));
    if (bytes.empty()) return fail(PdfError::invalid_pdf("fallback font bytes are empty"));
    Slot& slot = slots()[static_cast<size_t>(k)];
    std::call_once(slot.once, [&] {
        slot.bytes.store(new Bytes(std::move(bytes)), std::memory_order_release);
    });
    return {};
}

std::optional<ByteView> registered_fallback_font(FallbackFontKind kind) {
    const Bytes* bytes = slots()[static_cast<size_t>(kind)].bytes.load(std::memory_order_acquire);
    if (!bytes) return std::nullopt;
    return ByteView(*bytes);
}

} // namespace pdf_kiln::fonts
