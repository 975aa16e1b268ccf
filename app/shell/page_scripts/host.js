// The host's page interface, injected at document start into every page of the program's web
// views: one frozen global object, window.mirelHost. Calls go to the script message handler
// "mirel" as JSON text and their replies come back as JSON text; a failure comes back as its
// message in a JSON string. Events arrive through deliver_event.js.
(() => {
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

  // Calls sent and not answered yet, and when the page last did something: started a call or
  // received a key or an input.
  const inFlight = new Set();
  const now = performance.now.bind(performance);
  let lastActivity = -Infinity;
  const active = () => {
    lastActivity = now();
  };
  window.addEventListener('keydown', active, true);
  window.addEventListener('input', active, true);

  const send = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject(messageOf(error));
    }
    const call = post(text).then((reply) => parse(reply), (error) => {
      throw rejectionOf(error);
    });
    active();
    inFlight.add(call);
    const forget = () => inFlight.delete(call);
    call.then(forget, forget);
    return call;
  };

  // Before the program ends it hides its windows and waits for this: it resolves once the page
  // has handed over what it held. A hidden page saves what it has not saved yet; the news of the
  // hiding may reach the page a moment after this call, so it is waited for (briefly). Keys the
  // user pressed just before may still be arriving, and a page acts on input after a short delay
  // of its own (the sheet is evaluated 30 ms after the last key); so the page is given a quiet
  // time without input or new calls, and every call it started (and every call those started
  // in turn) must have been answered. The program waits 2 s at most.
  const HIDDEN_WAIT_MS = 500;
  const QUIET_MS = 150;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const settle = async () => {
    if (document.visibilityState !== 'hidden') {
      await new Promise((resolve) => {
        let timer = null;
        const done = () => {
          document.removeEventListener('visibilitychange', done);
          clearTimeout(timer);
          resolve();
        };
        document.addEventListener('visibilitychange', done);
        timer = setTimeout(done, HIDDEN_WAIT_MS);
      });
    }
    for (;;) {
      await pause(0);
      if (inFlight.size > 0) {
        await Promise.allSettled([...inFlight]);
        continue;
      }
      const quiet = now() - lastActivity;
      if (quiet >= QUIET_MS) return;
      await pause(QUIET_MS - quiet);
    }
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

  // Before the program changes what the page's pending work belongs to (the sheets folder), it
  // asks the page to hand that work over and waits for it (2 s at most).
  let handOver = null;
  const onHandOver = (handler) => {
    if (typeof handler !== 'function') return Promise.reject('onHandOver needs a function');
    handOver = handler;
    return Promise.resolve();
  };
  const handOverNow = async () => {
    if (handOver) await handOver();
  };

  const host = {
    invoke: (command, args) => send({core: command, args: args === undefined ? {} : args}),
    onHandOver,
    listen,
    writeClipboardText: (text) => send({host: 'clipboard.write_text', args: {text}}),
    closeWindow: () => send({host: 'window.close'}),
    startDragging: () => send({host: 'window.start_dragging'}),
    toggleMaximize: () => send({host: 'window.toggle_maximize'}),
    version: () => send({host: 'app.version'}),
    homeDir: () => send({host: 'path.home_dir'}),
  };
  Object.defineProperty(host, Symbol.for('mirel.deliver'), {value: deliver});
  Object.defineProperty(host, Symbol.for('mirel.settle'), {value: settle});
  Object.defineProperty(host, Symbol.for('mirel.handOver'), {value: handOverNow});
  Object.defineProperty(window, 'mirelHost', {value: Object.freeze(host), enumerable: true});
})();
