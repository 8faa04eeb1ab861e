# Locates the yyjson sources to compile into the library.
#
# LVMETA_YYJSON_SOURCE may name a folder (an unpacked release, or one that
# holds yyjson.c and yyjson.h directly) or a tarball. When it is empty,
# scripts/fetch-yyjson.sh fetches and checks Debian's source tarball.
# Sets LVMETA_YYJSON_DIR to the folder holding yyjson.c and yyjson.h.

set(LVMETA_YYJSON_SOURCE "" CACHE PATH
    "yyjson source folder or tarball (empty: fetch Debian's checked tarball)")

set(_yy_source "${LVMETA_YYJSON_SOURCE}")
if(_yy_source STREQUAL "")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/fetch-yyjson.sh"
    OUTPUT_VARIABLE _yy_source
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _yy_rc)
  if(NOT _yy_rc EQUAL 0)
    message(FATAL_ERROR "yyjson could not be fetched (see the message above); "
                        "set -DLVMETA_YYJSON_SOURCE=<folder or tarball> to use a local copy")
  endif()
endif()

if(NOT EXISTS "${_yy_source}")
  message(FATAL_ERROR "LVMETA_YYJSON_SOURCE: ${_yy_source} does not exist")
endif()

if(IS_DIRECTORY "${_yy_source}")
  set(_yy_root "${_yy_source}")
else()
  file(SHA256 "${_yy_source}" _yy_hash)
  set(_yy_root "${CMAKE_BINARY_DIR}/_deps/yyjson-${_yy_hash}")
  if(NOT EXISTS "${_yy_root}")
    file(ARCHIVE_EXTRACT INPUT "${_yy_source}" DESTINATION "${_yy_root}")
  endif()
endif()

# An unpacked release keeps the sources in src/, inside one top folder when
# it comes from a tarball; a bare folder may hold them directly.
file(GLOB _yy_c "${_yy_root}/yyjson.c" "${_yy_root}/src/yyjson.c"
                "${_yy_root}/*/src/yyjson.c")
list(LENGTH _yy_c _yy_count)
if(NOT _yy_count EQUAL 1)
  message(FATAL_ERROR "expected exactly one yyjson.c under ${_yy_root}, found: ${_yy_c}")
endif()
get_filename_component(LVMETA_YYJSON_DIR "${_yy_c}" DIRECTORY)
if(NOT EXISTS "${LVMETA_YYJSON_DIR}/yyjson.h")
  message(FATAL_ERROR "no yyjson.h beside ${_yy_c}")
endif()
message(STATUS "yyjson sources: ${LVMETA_YYJSON_DIR}")
