"""Measures the `evaluate` round trip from the running program's main page: 100 sequential
calls per sheet size (100, 1,000 and 10,000 lines of mixed content), each sending the whole
text and receiving the parsed array of line results. For comparison, the bridge alone: the
same text echoed by the shell's test command. Then the calls of a page that holds the results
of its last reply, a line changed between calls, as when the user types. With --slow-save, the round trip of a 1,000-line
sheet's evaluation for the open sheet instead, alone and while the page saves that sheet in a
loop on a file system whose every flush takes 100 ms (slow_fsync.c, preloaded). Prints the
figures; asserts nothing about speed. With --big, big texts of both shapes (many short lines,
few long ones) up to the size limit: one evaluation each from the page, its round trip (the
core's main thread and the page's parse are busy that long), the reply's size and the
program's memory (PSS of all its processes) afterwards, and the longest round trip of small
calls made one after another while it runs. With --keystroke, one real key typed into big texts
in the main window (which asks for the results of the lines around those shown) while the
Settings window makes small calls one after another: the longest of them until the key's result
shows and until the sheet is saved, and when the result shows (--verbose lists the long calls;
sizes in MiB and "short" or "long" as further arguments pick shapes; --floor adds the bare
editor component with the same text, its keys in turn with the main page's; BENCH_ROUNDS keys per shape, 5 by default). With --quick-add, a 5 MB line added from Quick Calc. Run with tests/e2e/run.sh
--bench-evaluate [--slow-save | --big | --keystroke | --quick-add]."""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from harness import PAGE, Desktop, wait_until
from webdriver import CTRL, HOME

SIZES = [100, 1000, 10000]
CALLS = 100

TIMED = """
const [command, args, calls, key] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  for (let i = 0; i < 10; i++) await window.mirelHost.invoke(command, args);
  // The page's clock is coarse (1 ms), so calls are timed in runs of ten.
  const times = [];
  let size = 0;
  for (let run = 0; run < calls / 10; run++) {
    const start = performance.now();
    for (let i = 0; i < 10; i++) {
      const reply = await window.mirelHost.invoke(command, args);
      size = key ? reply[key].length : reply.length;
    }
    times.push((performance.now() - start) / 10);
  }
  return {times, size};
})().then((r) => done(r), (e) => done({error: String(e)}));
"""


# The evaluations of a page that holds the results of its last reply (`since`), as after each key:
# the text and one with a line changed, in turn, each sent whole in the pages' document protocol.
HELD = """
const [src, other] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  let version = 1;
  let reply = await window.mirelHost.invoke('evaluate', {sheetId: null, version, text: src, want: null});
  const times = [];
  let changed = null;
  for (let run = 0; run < 10; run++) {
    const start = performance.now();
    for (let i = 0; i < 10; i++) {
      reply = await window.mirelHost.invoke('evaluate', {
          sheetId: null, version: ++version, text: i % 2 ? src : other,
          want: {lines: null, since: reply.number ?? null}});
      changed = reply.changed ? reply.changed.length : null;
    }
    times.push((performance.now() - start) / 10);
  }
  return {times, changed};
})().then((r) => done(r), (e) => done({error: String(e)}));
"""


def make_sheet(count):
    """The mix of the C++ benchmark bench/commands_bench.cpp, line for line."""
    lines = []
    seed = 2026

    def next_value():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        return (seed >> 8) % 1000 + 1

    for i in range(count):
        a, b = next_value(), next_value()
        lines.append([
            f"# Part {i // 10}",
            f"x{i} = {a} km",
            f"Rent: {a}.{b} + {b} * 3",
            f"20% of {a}",
            f"x{i - 3} + {b} m in m",
            f"today + {b % 60} days",
            f"{a} GB in MB // storage",
            "sum",
            f"{a} + 15%",
            "",
        ][i % 10])
    return "\n".join(lines)


def make_reply_sized(session, size):
    """The reply's JSON text for the sheet, as the page would stringify it."""
    return session.execute_async(
        "const d = arguments[arguments.length - 1];"
        "window.mirelHost.invoke('evaluate', {src: arguments[0]}).then((r) => d(JSON.stringify(r)));",
        make_sheet(size))


def timed(session, command, args, key=None):
    answer = session.execute_async(TIMED, command, args, CALLS, key)
    if "error" in answer:
        raise RuntimeError(answer["error"])
    return answer["times"], answer["size"]


# Saves the open sheet again and again until window.stopSaving is set; counts the saves.
SAVE_LOOP = """
const [id] = arguments;
window.stopSaving = false;
window.saves = 0;
(async () => {
  while (!window.stopSaving) {
    await window.mirelHost.invoke('save_sheet', {id, text: `saved ${window.saves}`});
    window.saves += 1;
  }
})();
return true;
"""

# Evaluates the text for the sheet `calls` times in a row; each call's round trip in ms.
EACH_CALL = """
const [src, sheetId, calls] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await window.mirelHost.invoke('evaluate', {src: src + `\n${i}`, sheetId});
    times.push(performance.now() - start);
  }
  return times;
})().then((r) => done(r), (e) => done({error: String(e)}));
"""


def describe(times):
    ordered = sorted(times)
    return (f"mean {statistics.mean(times):.1f} ms, median {statistics.median(times):.1f}, "
            f"95th {ordered[int(len(ordered) * 0.95) - 1]:.1f}, worst {ordered[-1]:.1f}")


def slow_save():
    """The evaluate round trip while the open sheet is saved in a loop on slow flushes."""
    build = Path(tempfile.mkdtemp(prefix="mirel-slow-fsync-"))
    shim = build / "slow_fsync.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(shim),
                    str(Path(__file__).with_name("slow_fsync.c"))], check=True)
    os.environ["LD_PRELOAD"] = str(shim)
    os.environ["MIREL_SLOW_FSYNC_MS"] = "100"
    with Desktop() as desktop:
        session = desktop.start_main(script_timeout_ms=600000)
        try:
            sheet = session.execute_async(
                "const d = arguments[arguments.length - 1];"
                "window.mirelHost.invoke('create_sheet').then((s) => d(s.id));")
            session.execute_async(
                "const d = arguments[arguments.length - 1];"
                "window.mirelHost.invoke('open_sheet', {id: arguments[0]}).then(() => d(true));",
                sheet)
            src = make_sheet(1000)
            alone = session.execute_async(EACH_CALL, src, sheet, CALLS)
            session.execute(SAVE_LOOP, sheet)
            during = session.execute_async(EACH_CALL, src, sheet, CALLS)
            session.execute("window.stopSaving = true; return true;")
            saves = session.execute("return window.saves;")
            print(f"evaluate 1,000 lines for the open sheet, alone: {describe(alone)}", flush=True)
            print(f"evaluate 1,000 lines for the open sheet, during {saves} saves at 100 ms a "
                  f"flush: {describe(during)}", flush=True)
        finally:
            session.delete()
    return 0


BIG = """
const [src] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const start = performance.now();
  let finished = false;
  // The call of the main page for a text it has not sent before: the text whole, the results
  // of the lines around those it shows.
  const evaluated = window.mirelHost.invoke('evaluate', {
      sheetId: null, version: 1, text: src, want: {lines: [0, 1100], since: null}}).finally(() => {
    finished = true;
  });
  // Meanwhile, small calls one after another: the longest one is how long any window would
  // have waited for the program behind this evaluation.
  let waited = 0;
  while (!finished) {
    const before = performance.now();
    await window.mirelHost.invoke('get_settings', {});
    waited = Math.max(waited, performance.now() - before);
  }
  const reply = await evaluated;
  const ms = performance.now() - start;
  return {ms, waited, bytes: JSON.stringify(reply).length, results: reply.length,
          aroundBytes: JSON.stringify(reply).length};
})().then((r) => done(r), (e) => done({error: String(e)}));
"""


# A text of `shape` (short or long lines) and `size` bytes, made in the page.
BIG_TEXT = """((shape, size) => {
const parts = [];
let length = 0;
if (shape === 'short lines') {
  for (let i = 0; length < size; i++) {
    const line = `${i % 97} + ${i % 13}`;
    parts.push(line);
    length += line.length + 1;
  }
} else {
  const line = '1 + '.repeat(2400) + '1';
  while (length + line.length + 1 <= size) {
    parts.push(line);
    length += line.length + 1;
  }
}
parts.push('2');
return parts.join('\\n');
})"""

# Puts a text made in the page (`shape` short or long lines, `size` bytes) into the main page's
# editor as one paste and waits until it is saved.
PASTE_BIG = """
const [shape, size] = arguments;
const done = arguments[arguments.length - 1];
const text = BIG_TEXT(shape, size);
const content = document.querySelector('.cm-content');
content.focus();
// The editor's own selection of everything: the document's selectAll would take only the lines
// the editor has drawn, and the paste would go beside the rest of a long text.
const view = content.cmTile.root.view;
view.dispatch({selection: {anchor: 0, head: view.state.doc.length}});
const data = new DataTransfer();
data.setData('text/plain', text);
content.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
const ready = () => document.getElementById('save-status').dataset.state === 'saved';
const wait = () => (ready() ? done(text.length) : setTimeout(wait, 50));
setTimeout(wait, 600);
""".replace("BIG_TEXT", BIG_TEXT)

# The floor: the bare editor component (served to test automation only) with the same text, the
# caret at its start.
FLOOR = "mirel://localhost/automation-floor.html#codemirror"
START_FLOOR = """
const [shape, size] = arguments;
const editable = window.startFloor(BIG_TEXT(shape, size));
editable.focus();
const view = editable.cmTile.root.view;
view.dispatch({selection: {anchor: 0}});
return true;
""".replace("BIG_TEXT", BIG_TEXT)

# In another window: small calls one after another until stopped, each one's start (on the
# clock all pages share) and length kept. The longest of those that overlap a keystroke's work in
# the main window is how long that window waited behind it.
WAITS_START = """
window.benchWaits = [];
window.benchRunning = true;
(async () => {
  while (window.benchRunning) {
    const b = performance.now();
    await window.mirelHost.invoke('get_settings', {});
    window.benchWaits.push([performance.timeOrigin + b, performance.now() - b]);
  }
})();
return true;
"""
WAITS_STOP = "window.benchRunning = false; return window.benchWaits;"

# In the main page, before the key: notes when the first line's result changes; returns now.
WATCH_FIRST_RESULT = """
const result = () => document.querySelector('.cm-line')?.querySelector('.cm-mirel-result')?.textContent ?? null;
const before = result();
window.benchShown = null;
const observer = new MutationObserver(() => {
  if (window.benchShown === null && result() !== before) {
    window.benchShown = performance.timeOrigin + performance.now();
    observer.disconnect();
  }
});
observer.observe(document.querySelector('.cm-content'), {subtree: true, childList: true, characterData: true});
return performance.timeOrigin + performance.now();
"""


def _handle_of_new_window(session, known):
    handles = wait_until(lambda: [h for h in session.window_handles() if h not in known], 10)
    if not handles:
        raise RuntimeError("the Settings window did not open")
    return handles[0]


def _longest(waits, start, end):
    """The longest of the calls whose time overlaps [start, end] (page clock, ms)."""
    return max((took for begun, took in waits if begun <= end and begun + took >= start),
               default=0.0)


def keystrokes():
    """A real key typed at the start of a big sheet in the main window while the Settings window
    makes small calls one after another: the longest of them until the key's result shows, and
    until the page has saved the sheet (500 ms later), and when the result shows. With --floor,
    the same keys in turn into the bare editor component holding the same text in the main
    window, and for both the longest call the key's own work held up (those under way in the 30
    ms after the key, before the page asks for results)."""
    from bench import WEB_PROCESS, pss_mib
    megabyte = 1024 * 1024

    shapes = [("short lines", 1), ("long lines", 1), ("short lines", 4), ("long lines", 15),
              ("short lines", 15)]
    only = [a for a in sys.argv[1:] if a.replace(".", "").isdigit()]
    if only:
        shapes = [shape for shape in shapes if str(shape[1]) in only]
    kinds = [a for a in sys.argv[1:] if a in ("short", "long")]
    if kinds:
        shapes = [shape for shape in shapes if shape[0].split()[0] in kinds]
    subjects = ["mirel", "floor"] if "--floor" in sys.argv[1:] else ["mirel"]
    keys = int(os.environ.get("BENCH_ROUNDS", "5"))
    with Desktop() as desktop:
        session = desktop.start_main(script_timeout_ms=600000)
        try:
            pid = session.execute_async("const d = arguments[0]; "
                                        "window.mirelHost.invoke('mirel:automation:pid', {}).then(d);")
            # The first sheet is shown before the paste replaces its text.
            wait_until(lambda: session.execute(
                "return document.getElementById('save-status').dataset.state === 'saved' &&"
                "       !!document.querySelector('.cm-content');"), 20)
            main = session.command("GET", "/window")
            known = session.window_handles()
            session.execute_async("const d = arguments[0]; "
                                  "window.mirelHost.invoke('open_settings', {}).then(d, d);")
            settings = _handle_of_new_window(session, known)

            def key(subject):
                session.command("POST", "/window", {"handle": settings})
                session.execute(WAITS_START)
                session.command("POST", "/window", {"handle": main})
                time.sleep(0.2)
                if subject == "mirel":
                    key_at = session.execute(WATCH_FIRST_RESULT)
                    session.keys("1")
                    wait_until(lambda: session.execute("return window.benchShown;"), 20)
                    shown_at = session.execute("return window.benchShown;")
                    # The page saves 500 ms after the last key.
                    wait_until(lambda: session.execute(
                        "return document.getElementById('save-status').dataset.state === 'saved';"),
                        20)
                else:
                    key_at = session.execute("return performance.timeOrigin + performance.now();")
                    session.keys("1")
                    shown_at = None
                    time.sleep(0.7)
                time.sleep(0.3)
                session.command("POST", "/window", {"handle": settings})
                waits = session.execute(WAITS_STOP)
                end = shown_at if shown_at is not None else key_at + 1000
                return {
                    "shown": (shown_at - key_at) if shown_at is not None else float("nan"),
                    "own": _longest(waits, key_at, key_at + 30),
                    "until_shown": _longest(waits, key_at, end),
                    "with_save": _longest(waits, key_at, waits[-1][0] if waits else end),
                    "long": [(round(b - key_at), round(t)) for b, t in waits
                             if t > 40 and b + t >= key_at],
                }

            for name, mib in shapes:
                rounds = {subject: [] for subject in subjects}
                on_page = True
                stopped = False
                # With the floor, two blocks of keys each, in a different order.
                for block in range(2 if len(subjects) > 1 else 1):
                    for subject in subjects if block % 2 == 0 else subjects[::-1]:
                        session.command("POST", "/window", {"handle": main})
                        if subject == "floor":
                            session.command("POST", "/url", {"url": FLOOR})
                            wait_until(lambda: session.execute(
                                "return typeof window.startFloor === 'function'"), 15)
                            session.execute(START_FLOOR, name, mib * megabyte)
                            on_page = False
                        elif not on_page:
                            session.command("POST", "/url", {"url": PAGE})
                            on_page = True
                        if subject == "mirel":
                            wait_until(lambda: session.execute(
                                "return document.getElementById('save-status')?.dataset.state"
                                "       === 'saved' && !!document.querySelector('.cm-content');"),
                                30)
                            try:
                                session.execute_async(PASTE_BIG, name, mib * megabyte)
                            except TimeoutError:
                                print(f"{mib:>2} MiB of {name}: the page did not take the paste "
                                      f"within the driver's 60 s; stopped", flush=True)
                                stopped = True
                                break
                            session.keys((CTRL, HOME))
                            wait_until(lambda: session.execute(
                                "return !!document.querySelector('.cm-line .cm-mirel-result');"), 30)
                        time.sleep(1.0)
                        for _ in range(keys):
                            rounds[subject].append(key(subject))
                            if "--verbose" in sys.argv:
                                print(f"    {subject}: calls over 40 ms (from the key, ms):",
                                      rounds[subject][-1]["long"], flush=True)
                            time.sleep(0.5)
                    if stopped:
                        break
                if stopped:
                    break
                session.command("POST", "/window", {"handle": main})
                if not on_page:
                    session.command("POST", "/url", {"url": PAGE})
                    wait_until(lambda: session.execute(
                        "return !!document.querySelector('.cm-content');"), 30)

                # Memory right after the keys, and once the program has had the quiet time after
                # which it lets go of what a large text no longer needs.
                right_after = pss_mib(pid)
                time.sleep(3)
                quiet = (pss_mib(pid), pss_mib(pid, "mirel-app"), pss_mib(pid, WEB_PROCESS))

                def median(subject, key):
                    return statistics.median(r[key] for r in rounds[subject])

                def each(subject, key):
                    return ", ".join(str(round(r[key])) for r in rounds[subject])

                print(f"{mib:>2} MiB of {name}, a key at its start in the main window: the Settings "
                      f"window's longest call until the result shows "
                      f"{median('mirel', 'until_shown'):.0f} ms (each {each('mirel', 'until_shown')}), "
                      f"until the sheet is saved {median('mirel', 'with_save'):.0f} ms "
                      f"(each {each('mirel', 'with_save')}); result shown after "
                      f"{median('mirel', 'shown'):.0f} ms; program {right_after:.0f} MiB, "
                      f"once quiet {quiet[0]:.0f} MiB (the program's own process {quiet[1]:.0f}, "
                      f"its web process {quiet[2]:.0f})", flush=True)
                if "floor" in subjects:
                    print(f"   the key's own work: Mirel {median('mirel', 'own'):.0f} ms "
                          f"(each {each('mirel', 'own')}), the bare editor component "
                          f"{median('floor', 'own'):.0f} ms (each {each('floor', 'own')}); the bare "
                          f"component's longest call within 1 s of the key "
                          f"{median('floor', 'until_shown'):.0f} ms", flush=True)
        finally:
            session.delete()
    return 0


# A line of `size` bytes added from Quick Calc (`quick_add_to_sheet`); meanwhile small calls one
# after another until the main page holds the line and has saved it.
QUICK_ADD = """
const [size] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const line = '1 + '.repeat(Math.floor(size / 4)) + '1';
  const start = performance.now();
  let finished = false;
  const added = window.mirelHost.invoke('quick_add_to_sheet', {line}).finally(() => { finished = true; });
  let waited = 0;
  // Saved once the save state has gone through "saving" back to "saved".
  let saving = false;
  const saved = () => {
    const state = document.getElementById('save-status').dataset.state;
    saving ||= state === 'saving';
    return finished && saving && state === 'saved';
  };
  while (!saved() && performance.now() - start < 60000) {
    const b = performance.now();
    await window.mirelHost.invoke('get_settings', {});
    waited = Math.max(waited, performance.now() - b);
  }
  await added;
  return {waited, ms: performance.now() - start};
})().then((r) => done(r), (e) => done({error: String(e)}));
"""


def quick_add():
    """A 5 MB line added to the open sheet from Quick Calc: the longest wait of small calls until
    the main page shows and saves it."""
    from bench import pss_mib
    with Desktop() as desktop:
        session = desktop.start_main(script_timeout_ms=600000)
        try:
            pid = session.execute_async("const d = arguments[0]; "
                                        "window.mirelHost.invoke('mirel:automation:pid', {}).then(d);")
            wait_until(lambda: session.execute(
                "return document.getElementById('save-status').dataset.state === 'saved';"), 20)
            answer = session.execute_async(QUICK_ADD, 5_000_000)
            if "error" in answer:
                raise RuntimeError(answer["error"])
            print(f"quick_add_to_sheet with a 5 MB line: added and saved after {answer['ms']:.0f} ms, "
                  f"longest small call meanwhile {answer['waited']:.0f} ms, "
                  f"program {pss_mib(pid):.0f} MiB", flush=True)
        finally:
            session.delete()
    return 0


def big_texts():
    from bench import pss_mib
    megabyte = 1024 * 1024

    def short_lines(size):
        return "\n".join(f"{i % 97} + {i % 13}" for i in range(size // 8))[:size]

    def empty_lines(size):
        return "\n" * size

    def long_lines(size):
        line = "1 + " * 2400 + "1"
        return "\n".join(line for _ in range(size // (len(line) + 1)))

    shapes = [("short lines", short_lines, 1), ("empty lines", empty_lines, 1),
              ("long lines", long_lines, 1), ("short lines", short_lines, 4),
              ("short lines", short_lines, 15), ("long lines", long_lines, 15)]
    with Desktop() as desktop:
        session = desktop.start_main(script_timeout_ms=600000)
        try:
            pid = session.execute_async("const d = arguments[0]; "
                                        "window.mirelHost.invoke('mirel:automation:pid', {}).then(d);")
            print(f"program at start: {pss_mib(pid):.0f} MiB", flush=True)
            for name, make, mib in shapes:
                src = make(mib * megabyte)
                answer = session.execute_async(BIG, src)
                if "error" in answer:
                    raise RuntimeError(answer["error"])
                print(f"{mib:>2} MiB of {name} ({src.count(chr(10)) + 1} lines): round trip "
                      f"{answer['ms']:.0f} ms, reply {answer['bytes'] / megabyte:.1f} MiB "
                      f"({answer['bytes'] / len(src):.1f}x, {answer['results']} results; for the "
                      f"lines around those shown {answer['aroundBytes'] / 1024:.0f} KiB), "
                      f"longest small call meanwhile {answer['waited']:.0f} ms, "
                      f"program {pss_mib(pid):.0f} MiB", flush=True)
        finally:
            session.delete()
    return 0


def main():
    if "--slow-save" in sys.argv[1:]:
        return slow_save()
    if "--big" in sys.argv[1:]:
        return big_texts()
    if "--keystroke" in sys.argv[1:]:
        return keystrokes()
    if "--quick-add" in sys.argv[1:]:
        return quick_add()
    with Desktop() as desktop:
        session = desktop.start_app()
        try:
            session.set_timeouts(600000)
            wait_until(lambda: session.url_now() == PAGE, 15)
            for size in SIZES:
                src = make_sheet(size)
                times, results = timed(session, "evaluate", {"src": src, "sheetId": None})
                echo, _ = timed(session, "mirel:automation:echo", {"text": src}, "text")
                reply = make_reply_sized(session, size)
                echo_reply, _ = timed(session, "mirel:automation:echo", {"text": reply}, "text")
                lines = src.split("\n")
                lines[1] = "x0 = 7 km"
                held = session.execute_async(HELD, src, "\n".join(lines))
                print(f"evaluate {size:>6} lines ({len(src) / 1024:.0f} KB in, "
                      f"{len(reply) / 1024:.0f} KB out, {results} results): "
                      f"mean {statistics.mean(times):.2f} ms a call "
                      f"(runs of ten: median {statistics.median(times):.2f}, "
                      f"best {min(times):.2f}); "
                      f"echo of the text: {statistics.mean(echo):.2f} ms, "
                      f"echo of the reply's JSON: {statistics.mean(echo_reply):.2f} ms; "
                      f"holding the last reply's results, one line changed: "
                      f"{statistics.mean(held['times']):.2f} ms a call"
                      + (f" ({held['changed']} results sent)" if held["changed"] is not None
                         else " (the whole array sent)"),
                      flush=True)
        finally:
            session.delete()
    return 0


if __name__ == "__main__":
    sys.exit(main())
