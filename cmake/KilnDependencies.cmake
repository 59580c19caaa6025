# The general-purpose libraries the engine links, all from Debian packages (see build.sh).
# kiln_deps carries their include directories and link lines.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

set(KILN_PKG_MODULES
  zlib libbrotlidec libturbojpeg spng libtiff-4 libopenjp2 jbig2dec
  freetype2 harfbuzz harfbuzz-subset fontconfig lcms2 libagg
  icu-uc icu-i18n re2 libzip pugixml tbb uuid)
# Opened on first use (src/crypto) rather than linked: only their headers are needed here.
set(KILN_PKG_LOADED_MODULES libcrypto)

add_library(kiln_deps INTERFACE)
foreach(mod ${KILN_PKG_MODULES})
  string(MAKE_C_IDENTIFIER "${mod}" id)
  pkg_check_modules(KILN_PC_${id} REQUIRED IMPORTED_TARGET ${mod})
  target_link_libraries(kiln_deps INTERFACE PkgConfig::KILN_PC_${id})
endforeach()
foreach(mod ${KILN_PKG_LOADED_MODULES})
  string(MAKE_C_IDENTIFIER "${mod}" id)
  pkg_check_modules(KILN_PC_${id} REQUIRED ${mod})
  target_include_directories(kiln_deps SYSTEM INTERFACE ${KILN_PC_${id}_INCLUDE_DIRS})
  target_compile_options(kiln_deps INTERFACE ${KILN_PC_${id}_CFLAGS_OTHER})
endforeach()
target_link_libraries(kiln_deps INTERFACE fmt::fmt Threads::Threads ${CMAKE_DL_LIBS} m)

# stb_image_resize and AGG are header-only or static in Debian; their headers are found here.
find_path(KILN_STB_INCLUDE stb_image_resize.h PATH_SUFFIXES stb REQUIRED)
target_include_directories(kiln_deps SYSTEM INTERFACE ${KILN_STB_INCLUDE})
