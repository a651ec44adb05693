# Turns the panel's files (src/web/assets) into one C++ source, so that the
# program serves its page, scripts, styles and pictures from memory and needs
# nothing on disk or from the network.
#
#   cmake -DOUT=assets_data.cpp -DFILES="a;b;..." -DBASE=dir -P embed_assets.cmake
cmake_minimum_required(VERSION 3.20)

set(body "")
set(table "")
set(index 0)
foreach(path ${FILES})
  file(RELATIVE_PATH name ${BASE} ${path})
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kData${index}[] = {\n${bytes}0x00};\n")
  string(APPEND table "    {\"/${name}\", kData${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUT}.tmp
"// Generated from src/web/assets by embed_assets.cmake; do not edit.
#include \"web/assets.h\"

namespace tess::web {
namespace {
${body}
const EmbeddedFile kFiles[] = {
${table}};
}  // namespace

std::span<const EmbeddedFile> EmbeddedFiles() { return kFiles; }

}  // namespace tess::web
")
# Only touch the output when it changed, so an unchanged page rebuilds nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
