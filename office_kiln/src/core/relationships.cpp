/*
 * Parses relationship parts into an indexed set and writes such parts back out. parse() collects
 * the entries in document order and then builds two indexes, by id and by type, through which the
 * lookups go. The indexes hold positions in entries_, so they must be rebuilt whenever it changes.
 * RelationshipsBuilder is the separate write side, which hands out ids and produces the XML.
 */
#include "core/relationships.hpp"

#include "core/namespaces.hpp"
#include "core/xml.hpp"

namespace office_kiln::core {

CoreResult<Relationships> Relationships::parse(std::string_view text) {
    Relationships rels;
    xml::Reader reader(text, xml::office_reader_settings());
    for (;;) {
        auto ev = xml::next_event(reader);
        if (!ev) return core_fail(std::move(ev.error()));
        if (ev->kind == xml::EventKind::Eof) break;
        // A relationship may come as an empty element or as a start tag with a separate end tag;
        // both count.
        if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
        if (ev->local_name() != "Relationship") continue;
        const xml::StartTag tag = ev->tag();
        // One entry without Id, Type or Target fails the whole parse; TargetMode is optional.
        auto id = xml::required_attr(tag, "Id");
        if (!id) return core_fail(std::move(id.error()));
        auto type = xml::required_attr(tag, "Type");
        if (!type) return core_fail(std::move(type.error()));
        auto target = xml::required_attr(tag, "Target");
        if (!target) return core_fail(std::move(target.error()));
        auto mode = xml::get_attr(tag, "TargetMode");
        if (!mode) return core_fail(std::move(mode.error()));
        Relationship r;
        r.id = std::string(*id);
        // Stored types use the transitional prefix, so a strict image relationship is found under
        // the same type as a transitional one.
        if (type->starts_with(ns::kStrictRelPrefix)) {
            r.rel_type = std::string(ns::kTransitionalRelPrefix);
            r.rel_type.append(type->substr(ns::kStrictRelPrefix.size()));
        } else {
            r.rel_type = std::string(*type);
        }
        r.target = std::string(*target);
        // Anything but "External" in any letter case, including no attribute, counts as internal.
        r.target_mode = (*mode && ascii_iequals(**mode, "External")) ? TargetMode::External
                                                                     : TargetMode::Internal;
        rels.entries_.push_back(std::move(r));
    }
    rels.reindex();
    return rels;
}

void Relationships::reindex() {
    by_id_.clear();
    by_type_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
        // With a repeated id the last entry wins; the earlier one stays in entries_ and in the
        // type index.
        by_id_.insert_or_assign(entries_[i].id, i);
        // Positions are appended in document order, which decides what first_by_type() returns.
        by_type_[entries_[i].rel_type].push_back(i);
    }
}

const Relationship* Relationships::get(std::string_view id) const {
    auto it = by_id_.find(id);
    // Points into entries_, so it is valid only while this set lives and is not changed.
    return it == by_id_.end() ? nullptr : &entries_[it->second];
}

const Relationship* Relationships::first_by_type(std::string_view type) const {
    auto it = by_type_.find(type);
    return it == by_type_.end() || it->second.empty() ? nullptr : &entries_[it->second.front()];
}

std::vector<const Relationship*> Relationships::all_by_type(std::string_view type) const {
    std::vector<const Relationship*> out;
    if (auto it = by_type_.find(type); it != by_type_.end())
        for (size_t i : it->second) out.push_back(&entries_[i]);
    return out;
}

CoreResult<PartName> Relationships::resolve_target(std::string_view id,
                                                   const PartName& source) const {
    const Relationship* r = get(id);
    if (!r) return core_fail(CoreError::relationship_not_found(std::string(id)));
    // An external target is not a part of the package, so it is refused before it reaches
    // PartName::resolve().
    if (r->target_mode == TargetMode::External)
        return core_fail(
            CoreError::unsupported_feature("cannot resolve external target: " + r->target));
    return PartName::resolve(source, r->target);
}

std::string RelationshipsBuilder::add(std::string_view type, std::string_view target,
                                      TargetMode mode) {
    std::string id = "rId" + std::to_string(next_id_);
    ++next_id_;
    entries_.push_back(Relationship{id, std::string(type), std::string(target), mode});
    return id;
}

void RelationshipsBuilder::add_with_id(std::string_view id, std::string_view type,
                                       std::string_view target, TargetMode mode) {
    // next_id_ does not advance and duplicates are not looked for, so a caller that mixes this
    // with add() must choose ids that add() will not hand out.
    entries_.push_back(Relationship{std::string(id), std::string(type), std::string(target), mode});
}

std::string RelationshipsBuilder::to_xml() const {
    xml::Writer w;
    w.declaration();
    w.start("Relationships", {{"xmlns", ns::kPackageRelationships}});
    for (const auto& r : entries_) {
        // TargetMode is written only for external targets; parse() reads its absence as internal.
        if (r.target_mode == TargetMode::External)
            w.empty("Relationship", {{"Id", r.id},
                                     {"Type", r.rel_type},
                                     {"Target", r.target},
                                     {"TargetMode", "External"}});
        else
            w.empty("Relationship", {{"Id", r.id}, {"Type", r.rel_type}, {"Target", r.target}});
    }
    w.end("Relationships");
    return w.take();
}

} // namespace office_kiln::core
