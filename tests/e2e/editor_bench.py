"""Measures typing into a 1,000-line sheet in the real program's editor: for each real key
press, the time from the key-down to the moment the typed line's new result is in the page
and to the next frame after it, less the 30 ms the editor waits after the last key before it
evaluates. Also the key-down to the typed character on screen. Prints the figures; asserts
nothing about speed.

    dbus-run-session --config-file=tests/e2e/session-bus.conf -- python3 tests/e2e/editor_bench.py
"""

import statistics
import sys
import time

from harness import PAGE, Desktop, wait_until

LINES = 1000
KEYS = 40
DEBOUNCE_MS = 30

# A sheet of unit conversions, percentages, variables and totals, 1,000 lines.
def sheet():
    kinds = [
        "{i} kg + {j} g in lb",
        "rate = {i}.5 %",
        "{i} GB in MiB",
        "20% of {j}",
        "total",
        "x{i} = {i} * 3",
        "{i} km / 2 h",
        "",
    ]
    return "\n".join(kinds[n % len(kinds)].format(i=n % 97 + 1, j=n % 53 + 2) for n in range(LINES - 1)) + "\n7"

# Puts the whole sheet into the editor as one paste, as a user would.
PASTE = """
const content = document.querySelector('.cm-content');
content.focus();
document.execCommand('selectAll');
const data = new DataTransfer();
data.setData('text/plain', arguments[0]);
content.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
return true;
"""

# Watches the first line: each key-down starts a timer; the typed character on screen and the
# first line's result changing to the core's answer for the new text stop it.
PROBE = """
window.__bench = [];
const content = document.querySelector('.cm-content');
const firstLine = () => content.querySelector('.cm-line');
const resultOf = (line) => line && line.querySelector('.cm-mirel-result');
let pending = null;
content.addEventListener('keydown', () => {
  const old = resultOf(firstLine());
  pending = {t0: performance.now(), before: old ? old.textContent : null, typed: null};
}, true);
new MutationObserver(() => {
  if (!pending) return;
  const line = firstLine();
  const result = resultOf(line);
  if (pending.typed === null) pending.typed = performance.now();
  if (result && result.textContent !== pending.before) {
    const p = pending;
    pending = null;
    const shown = performance.now();
    requestAnimationFrame(() => window.__bench.push(
        {typed: p.typed - p.t0, shown: shown - p.t0, frame: performance.now() - p.t0}));
  }
}).observe(content, {subtree: true, childList: true, characterData: true});
"""

# The core's part: the evaluate command for the whole sheet, called from the page.
ROUND_TRIPS = """
const [count] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const text = window.__benchText;
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    await window.mirelHost.invoke('evaluate', {src: text, sheetId: null});
    times.push(performance.now() - start);
  }
  return times;
})().then(done, (e) => done([String(e)]));
"""


def key(session, value):
    session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})


def summary(name, values, what="keys"):
    values = sorted(values)
    p90 = values[int(len(values) * 0.9) - 1]
    print(f"{name}: median {statistics.median(values):.1f} ms, 90th percentile {p90:.1f} ms, "
          f"max {values[-1]:.1f} ms ({len(values)} {what})")


def main():
    with Desktop() as desktop:
        session = desktop.start_app()
        try:
            session.set_timeouts(60000)
            wait_until(lambda: session.url_now() == PAGE, 15)
            # The main page shows its first sheet before the paste (it replaces the editor's text).
            wait_until(lambda: session.execute(
                "const status = document.getElementById('save-status');"
                "return !!document.querySelector('.cm-content') &&"
                "       (!status || status.dataset.state === 'saved');"), 15)
            session.execute(PASTE, sheet())
            session.execute("window.__benchText = arguments[0];", sheet())
            lines = wait_until(lambda: session.execute(
                "return document.querySelectorAll('.cm-mirel-cell').length"), 20)
            if not lines:
                raise RuntimeError("no results after pasting the sheet")
            session.execute(PROBE)
            session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
                {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "\ue011"},
                {"type": "keyUp", "value": "\ue011"}, {"type": "keyUp", "value": "\ue009"}]}]})
            # Ctrl+Home, then a digit and Backspace in turn: each key changes the first line's
            # result ("1 kg + 2 g in lb" and "51 kg + 2 g in lb").
            for n in range(KEYS):
                key(session, "5" if n % 2 == 0 else "\ue003")
                time.sleep(0.25)
            samples = session.execute("return window.__bench")
            print(f"sheet of {LINES} lines, {KEYS} keys (a digit and Backspace in turn) at 4 a second into its first line")
            summary("key-down to the character on screen", [s["typed"] for s in samples])
            summary("key-down to the new result in the page, less the 30 ms wait",
                    [s["shown"] - DEBOUNCE_MS for s in samples])
            summary("key-down to the next frame after it, less the 30 ms wait",
                    [s["frame"] - DEBOUNCE_MS for s in samples])
            trips = session.execute_async(ROUND_TRIPS, 20)
            summary("evaluate round trip of the whole sheet from the page", trips, "calls")
            load = open("/proc/loadavg").read().split()[:3]
            print(f"load average during the run: {' '.join(load)}")
        finally:
            session.delete()
    return 0


if __name__ == "__main__":
    sys.exit(main())
