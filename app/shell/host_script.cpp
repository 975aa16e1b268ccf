/*
 * Carries calls and events between a page and the program as JSON text. A call made on
 * window.mirelHost becomes a message with a core or host key, and its promise settles with the
 * parsed reply. Events come the other way: the second script passes them to a function the first
 * one keeps under a symbol, which runs the handlers that listen has recorded.
 */
#include "app/shell/host_script.h"

namespace shell {

// A handler is recorded only after the program has answered event.listen, so events delivered
// before that miss it. Two listeners of one event get ids 1 and 2; stopping 1 keeps the event's
// entry, stopping 2 drops it. Delivery walks a copy of the handlers, so one may stop listening
// meanwhile, and a throw is raised again in a microtask so the rest still run. The symbol property
// must be defined before the freeze.
const std::string_view host_script = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.mirel;
  if (!channel || window.mirelHost) return;
  // Bound now, so that nothing a page does to the prototypes later changes the bridge.
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const messageOf = (error) =>
      error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
  // The program rejects with its message as a JSON string; a rejection of WebKit's own is
  // passed on as it is.
  const rejectionOf = (error) => {
    const text = messageOf(error);
    try {
      const message = parse(text);
      if (typeof message === 'string') return message;
    } catch (_) {
      // not the program's
    }
    return text;
  };

  const send = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject(messageOf(error));
    }
    return post(text).then((reply) => parse(reply), (error) => {
      throw rejectionOf(error);
    });
  };

  const listeners = new Map();
  let nextId = 1;

  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen needs an event name and a handler function');
    }
    const id = nextId++;
    return send({host: 'event.listen', args: {event, id}}).then(() => {
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      let done = false;
      return () => {
        if (done) return Promise.resolve();
        done = true;
        handlers.delete(id);
        if (handlers.size === 0) listeners.delete(event);
        return send({host: 'event.unlisten', args: {event, id}}).then(() => undefined);
      };
    });
  };

  const deliver = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const value = parse(payload);
    for (const handler of [...handlers.values()]) {
      try {
        handler(value);
      } catch (error) {
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  };

  const host = {
    invoke: (command, args) => send({core: command, args: args === undefined ? {} : args}),
    listen,
    writeClipboardText: (text) => send({host: 'clipboard.write_text', args: {text}}),
    closeWindow: () => send({host: 'window.close'}),
    startDragging: () => send({host: 'window.start_dragging'}),
    toggleMaximize: () => send({host: 'window.toggle_maximize'}),
    version: () => send({host: 'app.version'}),
    homeDir: () => send({host: 'path.home_dir'}),
  };
  Object.defineProperty(host, Symbol.for('mirel.deliver'), {value: deliver});
  Object.defineProperty(window, 'mirelHost', {value: Object.freeze(host), enumerable: true});
})();
)JS";

// Symbol.for looks in the registry shared by the page's scripts, so the same key here finds the
// function defined above. The payload stays text because that function parses it, and only when
// the event has listeners.
const std::string_view deliver_event_script = R"JS(
const deliver = window.mirelHost && window.mirelHost[Symbol.for('mirel.deliver')];
if (deliver) deliver(event, payload);
)JS";

} // namespace shell
