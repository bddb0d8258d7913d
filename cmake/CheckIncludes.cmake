# Fails when a source or header file under src/ or tests/<layer>/ includes (with quotes) a
# header of a higher layer, and names file, line and include for each. Needs nothing but cmake:
#     cmake -DCORVANE_ROOT=<repository> -P cmake/CheckIncludes.cmake
# tests/support is held to the core's rank, the library it links.
cmake_minimum_required(VERSION 3.25)
if(NOT CORVANE_ROOT)
  message(FATAL_ERROR "usage: cmake -DCORVANE_ROOT=<repository> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/CorvaneLayers.cmake)
set(CORVANE_RANK_support ${CORVANE_RANK_core})

# The layer a file belongs to, from its path relative to the repository: "src/ui/qt/View.h" ->
# "ui/qt", "tests/core/RecordsTest.cpp" -> "core", "tests/support/X.h" -> "support";
# "" for anything else.
function(layer_of_file path out)
  set(layer "")
  if(path MATCHES "^src/(.*)$")
    corvane_layer_of("${CMAKE_MATCH_1}" layer)
  elseif(path MATCHES "^tests/support/")
    set(layer support)
  elseif(path MATCHES "^tests/(.*)$")
    corvane_layer_of("${CMAKE_MATCH_1}" layer)
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The layer of the header `include` names, as the compiler finds it from `file`: next to the
# including file first ("../ui/X.h", "X.h"), then from the include root ("ui/X.h").
# "support/..." and headers of no layer give "".
function(layer_of_include file include out)
  get_filename_component(dir "${file}" DIRECTORY)
  set(layer "")
  if(include MATCHES "^\\.\\.?/" OR EXISTS "${dir}/${include}")
    cmake_path(SET path NORMALIZE "${dir}/${include}")
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY "${CORVANE_ROOT}")
    layer_of_file("${path}" layer)
    if(layer STREQUAL "support")
      set(layer "")
    endif()
  else()
    corvane_layer_of("${include}" layer)
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(patterns "")
foreach(extension h hh hpp cpp cc cxx)
  list(APPEND patterns ${CORVANE_ROOT}/src/*.${extension} ${CORVANE_ROOT}/tests/*.${extension})
endforeach()
file(GLOB_RECURSE files RELATIVE ${CORVANE_ROOT} ${patterns})

set(failures 0)
set(checked 0)
foreach(file IN LISTS files)
  layer_of_file("${file}" fileLayer)
  if(fileLayer STREQUAL "")
    if(file MATCHES "^src/([^/]+)/")
      message(NOTICE "${file}: folder src/${CMAKE_MATCH_1} is not a layer "
                     "(cmake/CorvaneLayers.cmake lists the layers)")
      math(EXPR failures "${failures} + 1")
    endif()
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(READ ${CORVANE_ROOT}/${file} content)
  if(NOT content MATCHES "#[ \t]*include[ \t]*\"")
    continue()
  endif()
  # One list element per line; characters that would break a CMake list go first.
  string(REGEX REPLACE "[][;\\\\]" "_" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(lineNumber 0)
  foreach(line IN LISTS lines)
    math(EXPR lineNumber "${lineNumber} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(include "${CMAKE_MATCH_1}")
    layer_of_include("${CORVANE_ROOT}/${file}" "${include}" includeLayer)
    if(NOT includeLayer STREQUAL ""
       AND "${CORVANE_RANK_${includeLayer}}" GREATER "${CORVANE_RANK_${fileLayer}}")
      message(NOTICE "${file}:${lineNumber}: upward include \"${include}\" "
                     "(${fileLayer} may not include ${includeLayer})")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "include check: ${failures} problem(s) in ${CORVANE_ROOT}")
endif()
message(STATUS "include check: ${checked} files, no upward include")
