# Writes a C++ source that holds the bytes of the icon's PNG files and returns them from
# config::window_icon_png() (the one of WINDOW_SIZE pixels) and config::icon_images() (all of
# them). SIZES lists the sizes, smallest first, apart by commas; the file of size N is
# INPUT_DIR/N.png. Run with cmake -P at build time.
cmake_policy(SET CMP0057 NEW) # if(IN_LIST)
string(REPLACE "," ";" SIZES "${SIZES}")
set(arrays "")
set(images "")
foreach(size IN LISTS SIZES)
    set(input "${INPUT_DIR}/${size}.png")
    file(READ "${input}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    if(hex_length EQUAL 0)
        message(FATAL_ERROR "${input} is empty")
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
    string(APPEND arrays "constexpr std::uint8_t kPng${size}[] = {\n${bytes}};\n\n")
    string(APPEND images "    IconImage{${size}, kPng${size}},\n")
endforeach()
if(NOT WINDOW_SIZE IN_LIST SIZES)
    message(FATAL_ERROR "no ${WINDOW_SIZE} px image among ${SIZES}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from the icon's PNG files at build time; do not edit.
#include \"app/config/window_icon.h\"

namespace config {
namespace {

${arrays}constexpr IconImage kImages[] = {
${images}};

} // namespace

std::span<const std::uint8_t> window_icon_png() {
    return kPng${WINDOW_SIZE};
}

std::span<const IconImage> icon_images() {
    return kImages;
}

} // namespace config
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
