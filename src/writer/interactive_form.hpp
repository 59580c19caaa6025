// The document's interactive form dictionary (the catalog's /AcroForm) and its default
// resources. Field and widget dictionaries come made by their producers; the page pass merges
// and numbers them, and this builds the form that lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "object.hpp"

namespace pdf_kiln::writer {

struct AcroFormSettings {
    std::vector<ObjectRef> fields;
    std::vector<ObjectRef> calculation_order;
    std::optional<std::string> default_appearance = std::string("/Helv 12 Tf 0 g");
    std::optional<uint32_t> sig_flags;
    // Asks the viewer to make the fields' appearances; the writer makes none itself.
    bool need_appearances = true;
};

// /Fields, /DR always; /NeedAppearances only when true; /SigFlags, /DA when set; /CO when not
// empty.
Dictionary build_acroform_dict(const AcroFormSettings& settings);
// /Font with Helv, Cour, TiRo (WinAnsiEncoding) and ZaDb as direct Type1 dictionaries.
Dictionary build_acroform_dr();

} // namespace pdf_kiln::writer
