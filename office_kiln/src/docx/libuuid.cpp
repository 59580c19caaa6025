/*
 * Defines the library's soname and the loader behind libuuid().
 */
#include "docx/libuuid.hpp"

#include "kiln_sonames.hpp"

namespace office_kiln::docx {

const char* const kLibuuidSoname = KILN_SONAME_UUID;

KILN_LIBRARY_LOADER(libuuid, Libuuid, KILN_LIBUUID_FUNCTIONS)

} // namespace office_kiln::docx
