# Writes a C++ source that holds the shell's page scripts: each file INPUT_DIR/<name>.js becomes
# the text shell::<name>_script, declared in app/shell/host_script.h. Run with cmake -P at build
# time.
file(GLOB scripts "${INPUT_DIR}/*.js")
list(SORT scripts)
if(NOT scripts)
    message(FATAL_ERROR "no page scripts in ${INPUT_DIR}")
endif()
# The raw string literal's end; a script that holds it would end its text early.
set(delimiter "MIREL_JS")
set(definitions "")
foreach(script IN LISTS scripts)
    get_filename_component(name "${script}" NAME_WE)
    file(READ "${script}" text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${script} holds the text \")${delimiter}\"\"")
    endif()
    string(APPEND definitions
           "\nconst std::string_view ${name}_script = R\"${delimiter}(${text})${delimiter}\";\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from app/shell/page_scripts at build time; do not edit.
#include \"app/shell/host_script.h\"

namespace shell {
${definitions}
} // namespace shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
