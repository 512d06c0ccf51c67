# Turns files into a C++ source of byte arrays, so that the dashboard's page
# and scripts are part of the executable and nothing is fetched at run time.
#   cmake -DOUTPUT=assets.cpp -DFILES="a.html;b.js" -P embed.cmake
set(body "")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char asset_${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", {reinterpret_cast<const char*>(asset_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the dashboard's files by tools/embed.cmake.
#include \"dashboard_assets.hpp\"

namespace dashboard {
namespace {
${body}
} // namespace

std::span<const embedded_file> embedded_files() {
    static const embedded_file files[] = {
${table}    };
    return files;
}

} // namespace dashboard
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
