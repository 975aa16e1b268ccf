// Shared page module: the host's page interface and the shared style sheet.
import './copy.css';

/** Calls a core command through the host; rejects with the core's message. */
export function invoke(command, args = {}) {
  const host = window.mirelHost;
  if (!host || typeof host.invoke !== 'function') {
    return Promise.reject(new Error('No host interface'));
  }
  return host.invoke(command, args);
}
