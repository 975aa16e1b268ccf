// The shell's page side: the scripts it runs in the program's pages. Their texts are the files
// in app/shell/page_scripts, compiled in at build time (each <name>.js as <name>_script).
#pragma once

#include <string_view>

namespace shell {

// page_scripts/host.js, injected at document start into every page: it defines one frozen
// global object, window.mirelHost:
//   invoke(command, args)   promise of the core command's reply; rejected with its message
//   listen(event, handler)  promise of a function that stops listening; handler(payload)
//   writeClipboardText(text), closeWindow(), startDragging(), toggleMaximize(), version(),
//   homeDir(): the host commands, each allowed only where the window's access list says
//   onHandOver(handler)     the page's handler for hand_over_script (the last one counts)
// Messages go to the script message handler `script_handler_name` as JSON text; replies come
// back as JSON text. Events arrive through deliver_event_script.
extern const std::string_view host_script;

inline constexpr std::string_view script_handler_name = "mirel";

// page_scripts/deliver_event.js: body of the function the shell calls in a page to deliver one
// event; its arguments are `event` (the name) and `payload` (JSON text), passed as values, never
// spliced into the text.
extern const std::string_view deliver_event_script;

// page_scripts/settle.js: body of the function the shell calls in every page before the program
// ends: it resolves once the page has handed its pending work to the program (a hidden page
// saves what it holds) and every call it started has been answered.
extern const std::string_view settle_script;

// page_scripts/hand_over.js: body of the function the shell calls in one page before the
// program changes what the page's pending work belongs to (the sheets folder): it resolves once
// the page's hand-over handler, registered with onHandOver, has finished.
extern const std::string_view hand_over_script;

// page_scripts/follow_shape.js: body of the function the shell calls in the page of a window cut
// to one of its elements where the screen does not composite (its argument `selector` finds the
// element): the page reports the element's box to the script message handler "mirelShape" as
// JSON text {x, y, width, height, radius}, and again whenever it changes.
extern const std::string_view follow_shape_script;

} // namespace shell
