# Batched compilation: several source files of one directory compiled as one translation unit.
# Under the sanitizers most of the cost of a small file is parsing the standard, fmt and project
# headers it shares with its neighbours; a batch parses them once (the engine compiled in about
# half the processor time).
#
# Files of a batch share one scope, so two helpers of the same name in two files of a batch
# would collide (or, worse, overload each other without a word). Batches are therefore formed
# from the names each file defines at the start of a line (functions, types and constants, the
# way this project formats its file-local helpers): a file joins the first batch of its
# directory whose names it does not meet. Batches never cross a directory, so adding a file only
# regroups its own directory (and the compiler cache keeps every other batch). With BUCKETS
# (the tests, where parsing the shared headers is most of the cost of a small file) a fixed
# number of batches spans all folders instead, each file placed by a hash of its path. A file-scope
# `using namespace` also reaches the files after it in a batch, so a batch holds only files
# that make the same namespaces visible.

set(KILN_UNITY_BATCH 8 CACHE STRING "Source files per batch when KILN_UNITY is on")

# Every file names its log target kTarget (or kLogTarget): inside a batch each file gets its
# own, renamed after the file's unique id, and the names stay out of the clash test. (So no
# header may define either name.)
set(KILN_UNITY_PER_FILE_NAMES kTarget kLogTarget)
set(KILN_UNITY_BEFORE [=[
#define KILN_UNITY_CAT2(a, b) a##_##b
#define KILN_UNITY_CAT(a, b) KILN_UNITY_CAT2(a, b)
#define kTarget KILN_UNITY_CAT(kTarget, KILN_UNITY_FILE_ID)
#define kLogTarget KILN_UNITY_CAT(kLogTarget, KILN_UNITY_FILE_ID)
]=])
set(KILN_UNITY_AFTER [=[
#undef kTarget
#undef kLogTarget
]=])

# What a source file puts into the batch's scope: the names it defines at the start of a line
# (functions, types, constants), its using-declarations (name=qualified::name) and the
# namespaces its file-scope using-directives open.
function(kiln_defined_names src out_names out_decls out_usings)
  set(lines "")
  # Generated sources (tables of data, written at build time) do not exist yet on a first
  # configure; they define no helpers.
  if(EXISTS ${src})
    file(STRINGS ${src} lines REGEX "^[A-Za-z]")
  endif()
  set(names "")
  set(decls "")
  set(usings "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^using namespace +([A-Za-z0-9_:]+)")
      list(APPEND usings ${CMAKE_MATCH_1})
    elseif(line MATCHES "^using +(([A-Za-z0-9_]+::)+([A-Za-z0-9_]+)) *;")
      list(APPEND decls "${CMAKE_MATCH_3}=${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(namespace|return|#|TEST|INSTANTIATE|extern \"C\" {)")
    elseif(line MATCHES "^(struct|class|enum class|enum|union|using) +([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_2})
    elseif(line MATCHES "^[^(=;{]*[ *&]([A-Za-z_][A-Za-z0-9_]*) *\\(")
      # A definition of a class member (Type::name) belongs to its class, not to the file.
      set(name ${CMAKE_MATCH_1})
      if(NOT line MATCHES "^[^(]*::[A-Za-z_~][A-Za-z0-9_]* *\\(")
        list(APPEND names ${name})
      endif()
    elseif(line MATCHES "^[^(=;{]*[ *&]([A-Za-z_][A-Za-z0-9_]*) *(=|\\{|\\[)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(REMOVE_ITEM names ${KILN_UNITY_PER_FILE_NAMES})
  list(REMOVE_DUPLICATES decls)
  list(REMOVE_DUPLICATES usings)
  list(SORT usings)
  set(${out_names} "${names}" PARENT_SCOPE)
  set(${out_decls} "${decls}" PARENT_SCOPE)
  set(${out_usings} "${usings}" PARENT_SCOPE)
endfunction()

# Whether a file's names and using-declarations meet those already in a batch: the same name
# defined twice, or a name both defined and brought in by a declaration, or one name declared
# from two places. The same declaration twice is harmless.
function(kiln_unity_clash names decls group_names group_decls out)
  set(${out} TRUE PARENT_SCOPE)
  set(group_decl_names "")
  foreach(d IN LISTS group_decls)
    string(REGEX REPLACE "=.*" "" n "${d}")
    list(APPEND group_decl_names ${n})
  endforeach()
  foreach(n IN LISTS names)
    if(n IN_LIST group_names OR n IN_LIST group_decl_names)
      return()
    endif()
  endforeach()
  foreach(d IN LISTS decls)
    string(REGEX REPLACE "=.*" "" n "${d}")
    if(n IN_LIST group_names OR (n IN_LIST group_decl_names AND NOT d IN_LIST group_decls))
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Writes one batch: a source file that includes the batch's files by paths relative to itself,
# so every checkout (and every build directory at the same depth) produces the same text and
# the same preprocessed output, and the compiler cache serves one checkout's batches to
# another. (CMake's own unity files name each source by its absolute path, which made every
# new checkout recompile everything.) The file is rewritten only when its text changes.
function(kiln_unity_write_batch target key sources)
  set(unity_dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(text "/* Generated: sources compiled as one translation unit (cmake/KilnUnity.cmake). */\n")
  set(index 0)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${unity_dir} ${src})
    string(APPEND text "\n#undef KILN_UNITY_FILE_ID\n#define KILN_UNITY_FILE_ID ${key}_${index}\n"
                       "${KILN_UNITY_BEFORE}#include \"${rel}\"\n${KILN_UNITY_AFTER}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(out ${unity_dir}/${key}.cpp)
  set(old "")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${out} "${text}")
  endif()
  target_sources(${target} PRIVATE ${out})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes every file a batch includes for a header, and a header's type built on a type
    # of its anonymous namespace for a likely fault; inside one translation unit it is none.
    set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES
                                COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES
                              HEADER_FILE_ONLY ON)
endfunction()

# Whether a source must be compiled on its own: files generated at build time (they may not
# exist when a batch is written) and files with compile settings of their own.
function(kiln_unity_alone target src out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(prop GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${src} TARGET_DIRECTORY ${target} ${prop})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Puts the target's C++ sources into batches as described above. With
# LOOSE_USINGS (the tests) files that open other namespaces of the engine may share a batch:
# an overload that a directive lets in from a file before would change what a test calls, not
# what ships. Directives that open the tests' own helper namespaces still have to match.
function(kiln_unity_batches target)
  if(NOT KILN_UNITY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOOSE_USINGS" "BATCH;BUCKETS" "")
  set(strict_usings TRUE)
  if(arg_LOOSE_USINGS)
    set(strict_usings FALSE)
  endif()
  set(batch_limit ${KILN_UNITY_BATCH})
  if(arg_BATCH)
    set(batch_limit ${arg_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(SORT sources)
  set(keys "")
  foreach(src IN LISTS sources)
    kiln_unity_alone(${target} ${src} alone)
    if(alone)
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    string(MAKE_C_IDENTIFIER "dir_${rel}" prefix)
    kiln_defined_names(${src} names decls usings)
    if(NOT strict_usings AND NOT arg_BUCKETS)
      # The tests' own helper namespaces (docx_test, …) hold same-named helpers of their own.
      list(FILTER usings INCLUDE REGEX "_test$")
    endif()
    set(candidates "")
    if(arg_BUCKETS AND NOT usings STREQUAL "")
      # Files that open namespaces of their own batch with the files that open the same ones.
      string(MAKE_C_IDENTIFIER "uses_${usings}" prefix)
      set(candidates ${open_${prefix}})
    elseif(arg_BUCKETS)
      # A fixed number of batches across all folders, a file's first choice picked by a hash
      # of its path (the next one on a clash): few translation units, and adding or removing a
      # file changes only the batch it lands in.
      file(RELATIVE_PATH rel_src ${CMAKE_SOURCE_DIR} ${src})
      string(MD5 hash "${rel_src}")
      string(SUBSTRING "${hash}" 0 7 hash)
      math(EXPR first "0x${hash} % ${arg_BUCKETS}")
      foreach(step RANGE 1 ${arg_BUCKETS})
        math(EXPR index "(${first} + ${step} - 1) % ${arg_BUCKETS}")
        list(APPEND candidates "bucket_${index}")
      endforeach()
      # A file that fits none of them is compiled alone.
      set(prefix "alone")
    else()
      # The first batch of the directory that the file fits, else a new one: clashes of a few
      # common helper names would otherwise cut a directory into many small batches.
      set(candidates ${open_${prefix}})
    endif()
    # A batch fits when it has room left, none of the file's names and the same namespaces open.
    set(chosen "")
    foreach(key IN LISTS candidates)
      if(NOT DEFINED batch_${key})
        set(chosen ${key}) # an empty bucket
        break()
      endif()
      list(LENGTH batch_${key} size)
      if(size GREATER_EQUAL batch_limit OR NOT "${usings}" STREQUAL "${usings_${key}}")
        continue()
      endif()
      kiln_unity_clash("${names}" "${decls}" "${names_${key}}" "${decls_${key}}" clash)
      if(NOT clash)
        set(chosen ${key})
        break()
      endif()
      if(KILN_UNITY_DEBUG)
        message(STATUS "${src} clashes with batch ${key}: ${names}")
      endif()
    endforeach()
    if(chosen STREQUAL "")
      list(LENGTH open_${prefix} count)
      math(EXPR count "${count} + 1")
      set(chosen "${prefix}_${count}")
      list(APPEND open_${prefix} ${chosen})
    endif()
    if(NOT DEFINED batch_${chosen})
      list(APPEND keys ${chosen})
      set(batch_${chosen} "")
      set(names_${chosen} "")
      set(decls_${chosen} "")
      set(usings_${chosen} "${usings}")
    endif()
    list(APPEND names_${chosen} ${names})
    list(APPEND decls_${chosen} ${decls})
    list(APPEND batch_${chosen} ${src})
  endforeach()
  # A batch of one file is that file: compiled as it stands, its object is the same as
  # without batching.
  foreach(key IN LISTS keys)
    list(LENGTH batch_${key} count)
    if(count GREATER 1)
      kiln_unity_write_batch(${target} ${key} "${batch_${key}}")
    endif()
  endforeach()
endfunction()
