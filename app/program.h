// The program: assembles the shell with the core's handlers and runs it.
#pragma once

namespace program {

// The whole life of the process: returns the exit status once the event loop has ended.
int run(int argc, char** argv);

} // namespace program
