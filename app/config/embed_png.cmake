# Writes a C++ source that holds the bytes of the PNG file INPUT and returns them from
# config::window_icon_png(). Run with cmake -P at build time.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
    message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes a line.
set(bytes "")
foreach(at RANGE 0 ${hex_length} 32)
    string(SUBSTRING "${hex}" ${at} 32 line)
    if(line STREQUAL "")
        break()
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," line "${line}")
    string(APPEND bytes "    ${line}\n")
endforeach()
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${name} at build time; do not edit.
#include \"app/config/window_icon.h\"

namespace config {
namespace {

constexpr std::uint8_t kPng[] = {
${bytes}};

} // namespace

std::span<const std::uint8_t> window_icon_png() {
    return kPng;
}

} // namespace config
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
