# Sources generated at build time into ${CMAKE_BINARY_DIR}/generated (an include directory of
# the engine): large public tables kept as data rather than typed by hand.

# The generator needs fontTools, which Debian ships for its own python3; a python3 earlier on
# PATH (a virtual environment, pyenv) may lack it, so the system interpreter is tried first.
find_program(KILN_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KILN_PYTHON3)
  find_program(KILN_PYTHON3 NAMES python3 REQUIRED)
endif()
execute_process(COMMAND ${KILN_PYTHON3} -c "import fontTools.agl, fontTools.cffLib"
  RESULT_VARIABLE KILN_FONTTOOLS_MISSING OUTPUT_QUIET ERROR_QUIET)
if(KILN_FONTTOOLS_MISSING)
  message(FATAL_ERROR "${KILN_PYTHON3} cannot import fontTools (Debian package python3-fonttools)")
endif()
execute_process(COMMAND ${KILN_PYTHON3} -c "import fontTools, os; print(os.path.dirname(fontTools.__file__))"
  OUTPUT_VARIABLE KILN_FONTTOOLS_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)

set(KILN_POPPLER_CMAP_DIR /usr/share/poppler/cMap CACHE PATH "CMap files of poppler-data")
if(NOT EXISTS ${KILN_POPPLER_CMAP_DIR}/Adobe-Japan1/UniJIS-UTF32-H)
  message(FATAL_ERROR "Adobe CMaps not found in ${KILN_POPPLER_CMAP_DIR} (Debian package poppler-data)")
endif()

# The faces whose widths stand in for fonts without a program or widths.
set(KILN_LIBERATION_DIR /usr/share/fonts/truetype/liberation2 CACHE PATH
  "Liberation 2 faces (Debian package fonts-liberation2)")
set(KILN_URW_DIR /usr/share/fonts/opentype/urw-base35 CACHE PATH
  "URW base 35 OpenType faces (Debian package fonts-urw-base35)")
set(KILN_SUBSTITUTE_FACES ${KILN_URW_DIR}/D050000L.otf)
foreach(family Sans Serif Mono)
  foreach(style Regular Bold Italic BoldItalic)
    list(APPEND KILN_SUBSTITUTE_FACES ${KILN_LIBERATION_DIR}/Liberation${family}-${style}.ttf)
  endforeach()
endforeach()
foreach(face ${KILN_SUBSTITUTE_FACES})
  if(NOT EXISTS ${face})
    message(FATAL_ERROR "${face} not found (Debian packages fonts-liberation2, fonts-urw-base35)")
  endif()
endforeach()

set(KILN_GEN_DIR ${CMAKE_BINARY_DIR}/generated)
set(KILN_FONT_DATA_OUTPUTS
  ${KILN_GEN_DIR}/fonts/glyph_list_data.cpp
  ${KILN_GEN_DIR}/fonts/cid_unicode_data.cpp
  ${KILN_GEN_DIR}/fonts/encoding_data.cpp
  ${KILN_GEN_DIR}/fonts/substitute_width_data.cpp)
set(KILN_FONT_DATA_INPUTS
  ${KILN_FONTTOOLS_DIR}/agl.py
  ${KILN_FONTTOOLS_DIR}/cffLib/__init__.py
  ${KILN_SUBSTITUTE_FACES})
foreach(coll GB1 CNS1 Japan1 Korea1)
  file(GLOB _cmaps ${KILN_POPPLER_CMAP_DIR}/Adobe-${coll}/Uni*-UTF32-[HV])
  list(APPEND KILN_FONT_DATA_INPUTS ${_cmaps})
endforeach()

add_custom_command(
  OUTPUT ${KILN_FONT_DATA_OUTPUTS}
  COMMAND ${KILN_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/gen/font_data.py
          --out ${KILN_GEN_DIR} --cmap-dir ${KILN_POPPLER_CMAP_DIR}
          --liberation-dir ${KILN_LIBERATION_DIR} --urw-dir ${KILN_URW_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen/font_data.py ${KILN_FONT_DATA_INPUTS}
  COMMENT "Generating font data tables"
  VERBATIM)
target_sources(kiln_objects PRIVATE ${KILN_FONT_DATA_OUTPUTS})
