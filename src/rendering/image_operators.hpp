// The image side of the operator interpreter. Internal to the renderer.
#pragma once

#include <optional>
#include <string>

#include "content/operator.hpp"
#include "error.hpp"
#include "object.hpp"
#include "object_ref.hpp"

namespace pdf_kiln::rendering {

struct OperatorRun;

// `Do` on an image XObject (a stream whose /Subtype is /Image), stencil or not. Drawing errors
// are logged and skipped; only the soft mask applied after painting can fail.
Status run_image_xobject(OperatorRun& run, const std::string& name, const Object& image,
                         std::optional<ObjectRef> ref);
// An inline image (BI … ID … EI), drawn like an image XObject without a reference.
Status run_inline_image(OperatorRun& run, const content::Operator& op);

} // namespace pdf_kiln::rendering
