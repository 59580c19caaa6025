/*
 * Runs the q/Q stack of graphics states and the arithmetic for clip masks. The first state is
 * never popped, and saves past the limit are only counted, so each Q still closes the q it belongs
 * to.
 */
#include "content/graphics_state.hpp"

#include <algorithm>
#include <stdexcept>

#include "log.hpp"
#include "spec_violation.hpp"

namespace pdf_kiln::content {

namespace {

constexpr std::string_view kTarget = "pdf_kiln::content::graphics_state";

} // namespace

void GraphicsStateStack::empty_stack() {
    throw std::logic_error("Stack should never be empty");
}

bool GraphicsStateStack::save() {
    // The size includes the initial state, so 1024 saves are kept and the 1025th is the first to
    // be only counted.
    if (states_.size() > kMaxSavedStates) {
        ++ignored_saves_;
        if (!depth_reported_) {
            depth_reported_ = true;
            std::string message = fmt::format(
                "Graphics state nesting exceeded {} levels, ignoring deeper q", kMaxSavedStates);
            // Logged first, because the next call moves the message away.
            log::warn(kTarget, "{}", message);
            record_spec_violation(SpecViolation{std::nullopt, std::move(message), "Annex C", 3});
        }
        return false;
    }
    GraphicsState copy = top().clone();
    states_.push_back(std::move(copy));
    return true;
}

bool GraphicsStateStack::restore() {
    // Counted saves are the innermost ones, so they are closed before any kept state is dropped.
    if (ignored_saves_ > 0) {
        --ignored_saves_;
        return false;
    }
    if (states_.size() < 2) return false;
    states_.pop_back();
    return true;
}

void GraphicsStateStack::concat(const Matrix& m) {
    GraphicsState& s = top_mut();
    s.ctm = m.multiply(s.ctm);
}

void GraphicsStateStack::apply(const Operator& op) {
    switch (op.kind) {
    case OperatorKind::SaveState: save(); break;
    case OperatorKind::RestoreState: restore(); break;
    case OperatorKind::ConcatMatrix: concat(Matrix::from(op.nums().v)); break;
    default: break;
    }
}

void intersect_coverage(CoverageMask& into, const CoverageMask& path) {
    const size_t n = std::min(into.coverage.size(), path.coverage.size());
    for (size_t i = 0; i < n; ++i) {
        // Divides by 255 with rounding, using only shifts: 255 times 255 stays 255, and 128 times
        // 128 gives 64.
        const unsigned t = static_cast<unsigned>(into.coverage[i]) * path.coverage[i] + 128;
        into.coverage[i] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
}

Matrix clip_transform(const GraphicsStateStack& stack, const Matrix& device) {
    return stack.top().ctm.multiply(device);
}

} // namespace pdf_kiln::content
