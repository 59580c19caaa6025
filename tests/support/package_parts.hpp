// A written OPC package opened for checks: its entries in archive order with their bytes, its
// relationship parts and its content types.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/content_types.hpp"
#include "core/relationships.hpp"
#include "core/zip.hpp"
#include "support/tools.hpp"

namespace kiln_test {

// The archive tests clean with unzip and every XML and relationship part passes xmllint;
// answers the number of such parts. Checks are recorded as test failures naming `label`.
inline size_t expect_well_formed_archive(const std::string& file, const std::string& label) {
    EXPECT_EQ(run_command("unzip -tq " + shell_quote(file)).status, 0) << label;
    std::istringstream names(run_command("unzip -Z1 " + shell_quote(file)).output);
    size_t xml_parts = 0;
    for (std::string part; std::getline(names, part);) {
        if (!part.ends_with(".xml") && !part.ends_with(".rels")) continue;
        ++xml_parts;
        std::string pattern; // unzip reads "[" as a pattern; "[[]" stands for itself
        for (const char c : part) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
        EXPECT_EQ(run_command("unzip -p " + shell_quote(file) + " " + shell_quote(pattern) +
                              " | xmllint --noout -")
                      .status,
                  0)
            << label << " " << part;
    }
    return xml_parts;
}

struct PackageParts {
    std::vector<std::string> order;
    std::map<std::string, std::string> parts;

    bool has(const std::string& name) const { return parts.contains(name); }
    const std::string& at(const std::string& name) const {
        static const std::string none;
        auto it = parts.find(name);
        EXPECT_NE(it, parts.end()) << name;
        return it == parts.end() ? none : it->second;
    }
    std::vector<office_kiln::core::Relationship> rels(const std::string& name) const {
        auto r = office_kiln::core::Relationships::parse(at(name));
        EXPECT_TRUE(r.has_value()) << name;
        return r ? r->entries() : std::vector<office_kiln::core::Relationship>{};
    }
    office_kiln::core::ContentTypes content_types() const {
        auto ct = office_kiln::core::ContentTypes::parse(at("[Content_Types].xml"));
        EXPECT_TRUE(ct.has_value());
        return ct ? std::move(*ct) : office_kiln::core::ContentTypes{};
    }
    std::string content_type(const std::string& part) const {
        const auto ct = content_types();
        auto name = office_kiln::core::PartName::create(part);
        auto it = ct.overrides.find(*name);
        return it == ct.overrides.end() ? "" : it->second;
    }
};

inline PackageParts unpack_package(std::vector<uint8_t> bytes) {
    PackageParts p;
    auto zip = office_kiln::core::ZipArchive::from_bytes(std::move(bytes));
    EXPECT_TRUE(zip.has_value());
    if (!zip) return p;
    for (size_t i = 0; i < zip->size(); ++i) {
        const std::string name = zip->entry(i).name;
        auto data = zip->read(i, name);
        EXPECT_TRUE(data.has_value()) << name;
        p.order.push_back(name);
        p.parts[name] = data ? std::string(data->begin(), data->end()) : "";
    }
    return p;
}

// "id type-name target" of each relationship, the type shortened to its last segment.
inline std::vector<std::string>
rel_summary(const std::vector<office_kiln::core::Relationship>& rels) {
    std::vector<std::string> out;
    for (const auto& r : rels) {
        const auto slash = r.rel_type.rfind('/');
        out.push_back(r.id + " " + r.rel_type.substr(slash + 1) + " " + r.target);
    }
    return out;
}

} // namespace kiln_test
