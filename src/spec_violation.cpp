/*
 * Holds the violation records and the dropped count behind one lock shared by the whole process;
 * two separate reads can therefore straddle a record added in between.
 */
#include "spec_violation.hpp"

#include "cache.hpp"

namespace pdf_kiln {

namespace {

struct ViolationList {
    std::vector<SpecViolation> records;
    uint64_t dropped = 0;
};

Guarded<ViolationList>& violation_list() {
    static Guarded<ViolationList> list;
    return list;
}

} // namespace

void record_spec_violation(SpecViolation violation) {
    auto lock = violation_list().lock_if_healthy();
    if (!lock) return;
    ViolationList& list = **lock;
    // With 10000 records already kept, the next one leaves the list unchanged and only raises the
    // count by one.
    if (list.records.size() >= kMaxSpecViolations) {
        ++list.dropped;
        return;
    }
    list.records.push_back(std::move(violation));
}

std::vector<SpecViolation> spec_violations() {
    return violation_list().lock()->records;
}

uint64_t spec_violations_dropped() { return violation_list().lock()->dropped; }

void clear_spec_violations() {
    auto lock = violation_list().lock();
    lock->records.clear();
    lock->dropped = 0;
}

} // namespace pdf_kiln
