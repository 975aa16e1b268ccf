// mirel-app: the notepad calculator.
#include <malloc.h>

#include "app/program.h"

int main(int argc, char** argv) {
    // One heap for every thread. With one per thread, as glibc makes them, the megabytes a large
    // text passes through on the worker threads (its evaluation, its save) stay with each
    // thread's heap once freed, since only the main heap's free end goes back to the system when
    // the program lets go of memory: after a few large texts that came to about a hundred
    // megabytes. The worker threads allocate little beside the main thread, and keys in large
    // texts were measured to wait no longer for the shared heap.
    mallopt(M_ARENA_MAX, 1);
    return program::run(argc, argv);
}
