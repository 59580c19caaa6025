# The general-purpose libraries the engine uses, all from Debian packages (see build.sh).
# kiln_deps carries their include directories and link lines.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

# Linked: needed by nearly every operation, opening a PDF included.
set(KILN_PKG_MODULES libagg pugixml tbb)
# Opened on first use (dlopen) rather than linked: each costs a process its loading and
# relocation (with the libraries it depends on) at start, and only some operations need it
# (images, fonts, colour management, encrypted files, office packages, Unicode text work, font
# keys, regular expressions, compression). Only their headers are needed here; the file name
# each is opened by is read from the library found (see below).
set(KILN_PKG_LOADED_MODULES
  libbrotlidec libturbojpeg spng libopenjp2 jbig2dec freetype2 harfbuzz harfbuzz-subset
  fontconfig lcms2 libcrypto libzip icu-uc uuid re2 zlib)
# Of those, the ones the tests call themselves, and RE2: opened late in a test process, its
# thread-local block was misread by LeakSanitizer's exit-time scan (a block with a wild address,
# which crashed the scan once an image library had been opened too); loaded at start, the block
# is in the static area the scan reads correctly. The engine still reaches it through its table.
set(KILN_PKG_TEST_LINKED_MODULES
  zlib libbrotlidec libturbojpeg spng libopenjp2 jbig2dec freetype2 harfbuzz harfbuzz-subset
  fontconfig lcms2 icu-uc re2)

add_library(kiln_deps INTERFACE)
foreach(mod ${KILN_PKG_MODULES})
  string(MAKE_C_IDENTIFIER "${mod}" id)
  pkg_check_modules(KILN_PC_${id} REQUIRED IMPORTED_TARGET ${mod})
  target_link_libraries(kiln_deps INTERFACE PkgConfig::KILN_PC_${id})
endforeach()
foreach(mod ${KILN_PKG_LOADED_MODULES})
  string(MAKE_C_IDENTIFIER "${mod}" id)
  pkg_check_modules(KILN_PC_${id} REQUIRED IMPORTED_TARGET ${mod})
  target_include_directories(kiln_deps SYSTEM INTERFACE ${KILN_PC_${id}_INCLUDE_DIRS})
  target_compile_options(kiln_deps INTERFACE ${KILN_PC_${id}_CFLAGS_OTHER})
endforeach()
# fmt's compiled part is built into the engine (src/util/fmt_library.cpp): libfmt.so would bring
# libstdc++.so into every process. Its headers are used as the library's target declares them.
target_include_directories(kiln_deps SYSTEM INTERFACE
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(kiln_deps INTERFACE
  $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(kiln_deps INTERFACE Threads::Threads ${CMAKE_DL_LIBS} m)

# stb_image_resize and AGG are header-only or static in Debian; their headers are found here.
find_path(KILN_STB_INCLUDE stb_image_resize.h PATH_SUFFIXES stb REQUIRED)
target_include_directories(kiln_deps SYSTEM INTERFACE ${KILN_STB_INCLUDE})

# The file name (SONAME) under which a library found by pkg-config module `mod` (file
# lib`name`.so) is opened at run time, into `out`.
function(kiln_library_soname mod name out)
  string(MAKE_C_IDENTIFIER "${mod}" id)
  find_library(KILN_${id}_FILE NAMES ${name} HINTS ${KILN_PC_${id}_LIBRARY_DIRS} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${KILN_${id}_FILE}
                  OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  string(REGEX MATCH "SONAME +([^ \n]+)" soname_line "${headers}")
  if(NOT result EQUAL 0 OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "cannot read the SONAME of ${KILN_${id}_FILE}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

kiln_library_soname(libzip zip KILN_LIBZIP_SONAME)
message(STATUS "libzip is opened at run time as ${KILN_LIBZIP_SONAME}")

# The others' file names, as macros KILN_SONAME_<NAME> of a generated header.
set(KILN_SONAMES_HEADER "// Generated: the file names the libraries opened on first use are opened by.\n#pragma once\n")
foreach(entry libbrotlidec:brotlidec:BROTLIDEC libturbojpeg:turbojpeg:TURBOJPEG spng:spng:SPNG
              libopenjp2:openjp2:OPENJP2 jbig2dec:jbig2dec:JBIG2DEC freetype2:freetype:FREETYPE
              harfbuzz-subset:harfbuzz-subset:HARFBUZZ_SUBSET fontconfig:fontconfig:FONTCONFIG
              lcms2:lcms2:LCMS2 icu-uc:icuuc:ICUUC
              uuid:uuid:UUID re2:re2:RE2 zlib:z:ZLIB)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 mod)
  list(GET parts 1 name)
  list(GET parts 2 macro)
  kiln_library_soname(${mod} ${name} soname)
  string(APPEND KILN_SONAMES_HEADER "#define KILN_SONAME_${macro} \"${soname}\"\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kiln_sonames.hpp CONTENT "${KILN_SONAMES_HEADER}")
