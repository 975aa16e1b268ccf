# Fails when one of the given programs loads a desktop library: the core and the host interface
# reach the desktop only through app/shell, so their tests must run without GTK, GLib, GIO,
# WebKit or X. Run as: cmake -DPROGRAMS="a;b" -P desktop_free.cmake
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE libraries RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "ldd could not read ${program}")
    endif()
    string(REGEX MATCHALL "lib(gtk|gdk|glib|gio|gobject|gmodule|webkit|javascriptcore|soup|X11|xcb)[^ \t\n]*"
           found "${libraries}")
    if(found)
        list(REMOVE_DUPLICATES found)
        message(FATAL_ERROR "${program} loads desktop libraries: ${found}")
    endif()
    get_filename_component(name ${program} NAME)
    message(STATUS "${name}: no desktop library")
endforeach()
