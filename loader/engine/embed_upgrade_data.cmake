# Run as a script at build time: turns the upgrade images into C++ arrays.
#   cmake -DDATA_DIR=... -DOUTPUT=... -P embed_upgrade_data.cmake
set(_pieces
  "upgrade_102_a 1040"
  "upgrade_102_b 16896"
  "upgrade_103_a 1040"
  "upgrade_103_b 31232")
set(_text "// Generated from the files in ${DATA_DIR}; do not edit.\n#include \"upgrade_data.h\"\n\nnamespace zobrin {\n")
foreach(_p ${_pieces})
  separate_arguments(_p)
  list(GET _p 0 _name)
  list(GET _p 1 _size)
  set(_file "${DATA_DIR}/${_name}.bin")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "upgrade image ${_file} is missing")
  endif()
  file(SIZE "${_file}" _actual)
  if(NOT _actual EQUAL _size)
    message(FATAL_ERROR "upgrade image ${_file} has ${_actual} bytes, ${_size} expected")
  endif()
  file(READ "${_file}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n  " _bytes "${_bytes}")
  string(APPEND _text "const std::uint8_t ${_name}[${_size}] = {\n  ${_bytes}\n};\n")
endforeach()
string(APPEND _text "}  // namespace zobrin\n")
# Rewritten only when the data changed, so that nothing else rebuilds.
set(_old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${OUTPUT}" "${_text}")
endif()
