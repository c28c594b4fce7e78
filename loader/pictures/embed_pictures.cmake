# Writes OUT, a C++ source holding the PNG files as byte arrays:
#   cmake -DPICTURE_DIR=dir -DICON_DIR=dir -DOUT=file.cpp -P embed_pictures.cmake
# Pictures are PICTURE_DIR/picture_NN.png, 0 to 55; icons ICON_DIR/<size>/apps/zobrin.png.

function(_embed var file out_text)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  if(hex_len EQUAL 0)
    message(FATAL_ERROR "embed_pictures: ${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_text} "${${out_text}}const unsigned char ${var}[] = {\n${bytes}\n};\n" PARENT_SCOPE)
endfunction()

set(text "// Generated from the PNG files by embed_pictures.cmake; do not edit.\n")
string(APPEND text "#include \"status_pictures.h\"\n\nnamespace zobrin {\nnamespace {\n")
set(table "")
foreach(n RANGE 0 55)
  if(n LESS 10)
    set(nn "0${n}")
  else()
    set(nn "${n}")
  endif()
  _embed(picture_${nn} "${PICTURE_DIR}/picture_${nn}.png" text)
  string(APPEND table "    {picture_${nn}, sizeof picture_${nn}},\n")
endforeach()
set(icon_table "")
foreach(size 16 32 48 256)
  _embed(icon_${size} "${ICON_DIR}/${size}x${size}/apps/zobrin.png" text)
  string(APPEND icon_table "    case ${size}: return {icon_${size}, sizeof icon_${size}};\n")
endforeach()

string(APPEND text "\nconst PictureBytes pictures[PICTURE_COUNT] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND text "PictureBytes picture_bytes(int n) {\n  if (n < 0 || n >= PICTURE_COUNT) return {};\n  return pictures[n];\n}\n\n")
string(APPEND text "PictureBytes app_icon_bytes(int size) {\n  switch (size) {\n${icon_table}    default: return {};\n  }\n}\n\n}  // namespace zobrin\n")

# Rewrite only on change, so that a touched but equal PNG does not rebuild the program.
set(tmp "${OUT}.tmp")
file(WRITE "${tmp}" "${text}")
configure_file("${tmp}" "${OUT}" COPYONLY)
file(REMOVE "${tmp}")
