// Relationship parts (".rels"): which parts or outside resources a part refers to, under which
// id and relationship type. Read into an indexed set; new ones are built and serialised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/part_name.hpp"
#include "lib/errors.hpp"
#include "util/seeded_hash.hpp"

namespace office_kiln::core {

enum class TargetMode : uint8_t { Internal, External };

struct Relationship {
    std::string id;
    std::string rel_type;
    std::string target; // as written in the part: relative, absolute or an outside URI
    TargetMode target_mode = TargetMode::Internal;
    bool operator==(const Relationship&) const = default;
};

class Relationships {
public:
    Relationships() = default;

    // Every "Relationship" tag (by local name, anywhere) with its "Id", "Type" and "Target"
    // taken as written; strict relationship types are stored as their transitional form.
    static CoreResult<Relationships> parse(std::string_view xml);

    // The entry with that id (the last one, when an id repeats), or null.
    const Relationship* get(std::string_view id) const;
    const Relationship* first_by_type(std::string_view type) const;
    std::vector<const Relationship*> all_by_type(std::string_view type) const;
    // The part that the relationship `id` of `source` refers to.
    CoreResult<PartName> resolve_target(std::string_view id, const PartName& source) const;

    const std::vector<Relationship>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Drops every entry for which `drop` answers true; the others keep their order.
    template <class Pred> void remove_if(Pred drop) {
        std::erase_if(entries_, drop);
        reindex();
    }

private:
    void reindex();

    using Map =
        std::unordered_map<std::string, size_t, pdf_kiln::util::SeededHash, std::equal_to<>>;
    using MultiMap = std::unordered_map<std::string, std::vector<size_t>,
                                        pdf_kiln::util::SeededHash, std::equal_to<>>;
    std::vector<Relationship> entries_;
    Map by_id_;
    MultiMap by_type_;
};

class RelationshipsBuilder {
public:
    // Appends an entry under the next generated id ("rId1", "rId2", ...) and returns the id.
    std::string add(std::string_view type, std::string_view target, TargetMode mode);
    std::string add_internal(std::string_view type, std::string_view target) {
        return add(type, target, TargetMode::Internal);
    }
    // Appends an entry under a caller-given id; the id counter is not touched.
    void add_with_id(std::string_view id, std::string_view type, std::string_view target,
                     TargetMode mode);
    // The ".rels" part, UTF-8.
    std::string to_xml() const;

    const std::vector<Relationship>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Relationship> entries_;
    uint32_t next_id_ = 1;
};

} // namespace office_kiln::core
