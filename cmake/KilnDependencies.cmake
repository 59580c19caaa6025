# The general-purpose libraries the engine links, all from Debian packages (see build.sh).
# kiln_deps carries their include directories and link lines.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)

set(KILN_PKG_MODULES
  zlib libbrotlidec libturbojpeg spng libtiff-4 libopenjp2 jbig2dec
  freetype2 harfbuzz harfbuzz-subset fontconfig lcms2 libagg
  icu-uc icu-i18n re2 pugixml tbb uuid)
# Opened on first use (dlopen) rather than linked, so that a process reading an unencrypted PDF
# does not load them: only their headers are needed here. libcrypto is opened by the name its
# headers imply; libzip's file name is read from the library found (see below).
set(KILN_PKG_LOADED_MODULES libcrypto libzip)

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

# The file name (SONAME) under which libzip is opened at run time.
find_library(KILN_LIBZIP_FILE NAMES zip HINTS ${KILN_PC_libzip_LIBRARY_DIRS} REQUIRED)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${KILN_LIBZIP_FILE}
                OUTPUT_VARIABLE KILN_LIBZIP_HEADERS RESULT_VARIABLE KILN_LIBZIP_OBJDUMP_RESULT)
string(REGEX MATCH "SONAME +([^ \n]+)" KILN_LIBZIP_SONAME_LINE "${KILN_LIBZIP_HEADERS}")
if(NOT KILN_LIBZIP_OBJDUMP_RESULT EQUAL 0 OR NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "cannot read the SONAME of ${KILN_LIBZIP_FILE}")
endif()
set(KILN_LIBZIP_SONAME ${CMAKE_MATCH_1})
message(STATUS "libzip is opened at run time as ${KILN_LIBZIP_SONAME}")
