#include "cache.hpp"

#include "log.hpp"

namespace pdf_kiln {

PoisonGuard lock_or_recover(PoisonMutex& m) {
    PoisonGuard g(m);
    if (g.was_poisoned()) log::debug("pdf_kiln::cache", "Mutex was poisoned, recovering");
    return g;
}

} // namespace pdf_kiln
