"""Measures typing into a 1,000-line sheet in the real program's main window against two floors
in the same window: a bare contenteditable element and the bare editor component (CodeMirror 6
with its own history and key bindings, none of the sheet editor's extensions), served by the
program to test automation only. Real key presses go through the X server (XTEST), and the
window's redrawing is watched there (the X DAMAGE extension), so the figures are what the user
sees:

- key press to the first pixels the window changes (the typed character), and the area the
  window redraws for it, in its first frame and in all;
- key press to the typed line's new result on screen (the first redrawing after which the
  result cell shows its new pixels), less the 30 ms the editor waits after the last key before
  it evaluates (the main window only);
- what else of the page changes per key (a mutation observer: elements outside the typed line),
  and the page's own timeline of a key (key-down to its beforeinput, to the next animation
  frame; the sheet editor takes typed characters on beforeinput, so no input event follows);
- the evaluate round trip of the whole sheet from the page.

The keys go into the first line, a line in the middle and the last line, each place measured
in rounds of its own (--places picks some). The three take turns, in a different order each
round, and each figure is given as a ratio to its floor in the same run. Prints the figures;
asserts nothing about speed.

    dbus-run-session --config-file=tests/e2e/session-bus.conf -- python3 tests/e2e/editor_bench.py
"""

import argparse
import statistics
import sys
import time

from harness import PAGE, Desktop, wait_until
from screen import is_main_title
from xdamage import DamageWatch

LINES = 1000
DEBOUNCE_MS = 30
FLOOR = "mirel://localhost/automation-floor.html"
SUBJECTS = ["contenteditable", "codemirror", "mirel"]
# A key's redrawing is taken as over once the window has been quiet this long.
QUIET_S = 0.004
# Rectangles this narrow are the caret (drawn and blinking), not the typed text.
CARET_MAX_WIDTH = 3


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
    return "\n".join(kinds[n % len(kinds)].format(i=n % 97 + 1, j=n % 53 + 2)
                     for n in range(LINES - 1)) + "\n7"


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

# The floor page with the sheet, the caret at the start of its first line.
START_FLOOR = """
const editable = window.startFloor(arguments[0]);
editable.focus();
const range = document.createRange();
range.setStart((editable.querySelector('.cm-line') || editable.firstChild).firstChild, 0);
range.collapse(true);
getSelection().removeAllRanges();
getSelection().addRange(range);
return true;
"""

# Per key: the page's timeline (key-down, beforeinput, the next animation frame) and every
# element outside the typed line that changed, named by its id or classes.
PROBE = """
window.__keys = [];
const typedLine = () => {
  const at = getSelection().anchorNode;
  const element = at && (at.nodeType === 1 ? at : at.parentElement);
  return element && (element.closest('.cm-line') || element.closest('[contenteditable]'));
};
const name = (node) => {
  const element = node.nodeType === 1 ? node : node.parentElement;
  if (!element) return '?';
  const named = element.closest('[id]');
  const classes = typeof element.className === 'string' ? element.className.split(' ')[0] : '';
  return (named ? '#' + named.id : '') + (classes ? '.' + classes : '') + '<' + element.localName + '>';
};
let key = null;
addEventListener('keydown', () => {
  key = {down: performance.now(), input: null, frame: null, changed: {}, shown: null};
  window.__keys.push(key);
  const mine = key;
  requestAnimationFrame(() => { mine.frame = performance.now() - mine.down; });
}, true);
addEventListener('beforeinput', () => { if (key && key.input === null) key.input = performance.now() - key.down; }, true);
new MutationObserver((records) => {
  if (!key) return;
  const line = typedLine();
  if (key.shown === null && performance.now() - key.down > 30 &&
      records.some((r) => (r.target.nodeType === 1 ? r.target : r.target.parentElement)?.closest?.('.cm-mirel-cell') ||
                          [...r.addedNodes].some((n) => n.nodeType === 1 && n.matches('.cm-mirel-anchor, .cm-line')))) {
    key.shown = performance.now() - key.down;
  }
  for (const record of records) {
    if (line && line.contains(record.target)) continue;
    const nodes = [...record.addedNodes, ...record.removedNodes].map((n) => n.nodeType === 1 ? (n.className || n.localName) : '#text');
    const what = record.type + ' ' + name(record.target) + (record.attributeName ? '[' + record.attributeName + ']' : '') + (nodes.length ? ' ' + nodes.join('|') : '');
    key.changed[what] = (key.changed[what] || 0) + 1;
  }
}).observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
return true;
"""

# Where the keys go: the caret at the start of the first line, at the start of the middle line,
# or at the end of the text, scrolled into view; in the editor as the editor's own selection.
PLACE_CARET = """
const [where] = arguments;
const content = document.querySelector('.cm-content');
const tile = content && content.cmTile;
const view = tile && tile.root && tile.root.view;
if (view) {
  const doc = view.state.doc;
  const pos = where === 'top' ? 0 : where === 'end' ? doc.length : doc.line(Math.ceil(doc.lines / 2)).from;
  view.focus();
  view.dispatch({selection: {anchor: pos}, scrollIntoView: true});
  return true;
}
const editable = document.querySelector('[contenteditable]');
const lines = editable.children;
const line = lines[where === 'top' ? 0 : where === 'end' ? lines.length - 1 : Math.floor(lines.length / 2)];
editable.focus();
const range = document.createRange();
const text = line.firstChild;
if (where === 'end' && text && text.nodeType === 3) range.setStart(text, text.length);
else range.setStart(line, 0);
range.collapse(true);
getSelection().removeAllRanges();
getSelection().addRange(range);
line.scrollIntoView({block: 'center'});
return true;
"""

# The typed line's result, short of the scroller's right edge, where an overlay scrollbar fades
# in and out over it.
RESULT_CELL = """
const at = getSelection().anchorNode;
const line = at && (at.nodeType === 1 ? at : at.parentElement).closest('.cm-line');
const cell = line && line.querySelector('.cm-mirel-cell');
if (!cell) return null;
const box = cell.getBoundingClientRect();
const edge = document.querySelector('.cm-scroller').getBoundingClientRect().right - 24;
return [box.left, box.top, Math.min(box.right, edge), box.bottom];
"""

# The core's part: the evaluate command for the whole sheet, called from the page.
ROUND_TRIPS = """
const [count, text] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    await window.mirelHost.invoke('evaluate', {src: text, sheetId: null});
    times.push(performance.now() - start);
  }
  return times;
})().then(done, (e) => done([String(e)]));
"""


def median(values):
    return statistics.median(values) if values else float("nan")


def p90(values):
    values = sorted(values)
    return values[max(0, int(len(values) * 0.9) - 1)] if values else float("nan")


def first_burst(damage):
    """The rectangles of the first frame: from the first one until the window is quiet."""
    burst = damage[:1]
    for d in damage[1:]:
        if d.time - burst[-1].time > QUIET_S:
            break
        burst.append(d)
    return burst


KINDS = {"5": "digit", "BackSpace": "Backspace"}


class Subject:
    def __init__(self, name):
        self.name = name
        # Per key kind: ms from the key press to the first changed pixels, px redrawn in that
        # first frame and for the key in all.
        self.typed = {kind: [] for kind in KINDS.values()}
        self.first_area = {kind: [] for kind in KINDS.values()}
        self.area = {kind: [] for kind in KINDS.values()}
        # Per key kind: ms from the key press to the new result's pixels on screen, less 30 ms.
        self.result = {kind: [] for kind in KINDS.values()}
        self.input = []       # ms, the page's key-down to beforeinput
        self.frame = []       # ms, the page's key-down to the next animation frame
        self.shown = []       # ms, the page's key-down to the new result in the page, less 30
        self.changed = {}     # elements outside the typed line changed, over all keys
        self.keys = 0
        self.rounds = []      # the median key-to-pixels of each round

    def all(self, figures):
        return [v for values in figures.values() for v in values]


class QuietCaret(Desktop):
    """The desktop with the caret drawn steadily (GTK's setting, which WebKit follows), so that
    no blink falls between a key and its pixels; not a first run, so no Cheatsheet window covers
    the main window."""

    def prepare(self):
        self.config_dir.mkdir(parents=True, exist_ok=True)
        (self.config_dir / "settings.json").write_text("{}")
        settings = self.home / "config" / "gtk-3.0"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "settings.ini").write_text("[Settings]\ngtk-cursor-blink = false\n")


def load(session, subject, text):
    if subject == "mirel":
        session.command("POST", "/url", {"url": PAGE})
        ready = wait_until(lambda: session.execute(
            "const s = document.getElementById('save-status');"
            "return !!s && s.dataset.state === 'saved' &&"
            "       document.querySelectorAll('.cm-mirel-cell').length > 5;"), 30)
        if not ready:
            raise RuntimeError("the main page did not show the sheet with its results")
    else:
        session.command("POST", "/url", {"url": f"{FLOOR}#{subject}"})
        wait_until(lambda: session.execute("return typeof window.startFloor === 'function'"), 15)
        session.execute(START_FLOOR, text)


def measure(session, watch, subject, keys, interval, verbose, hide=None, place="top"):
    if hide and subject.name == "mirel":
        # To find what redraws: these parts of the main page stay in place, undrawn.
        session.execute("const style = document.createElement('style');"
                        "style.textContent = arguments[0] + ' { visibility: hidden !important }';"
                        "document.head.append(style);", hide)
    session.execute(PROBE)
    watch.focus()
    session.execute(PLACE_CARET, place)
    time.sleep(0.5)
    cell = session.execute(RESULT_CELL) if subject.name == "mirel" else None
    if cell:
        left, top, right, bottom = cell
        cell_box = (int(left), int(top), max(1, int(right) - int(left)), max(1, int(bottom) - int(top)))
    typed = []
    for n in range(keys):
        watch.take(0)
        name = "5" if n % 2 == 0 else "BackSpace"
        kind = KINDS[name]
        # The result cell's pixels before the key, and as each redrawing that meets it is reported.
        shots = []
        if cell:
            before = watch.pixels(*cell_box)

            def seen(d):
                if d.meets(left, top, right, bottom):
                    shots.append((d.time, watch.pixels(*cell_box)))
        pressed = watch.key(name)
        damage = [d for d in watch.take(interval, seen if cell else None) if d.time >= pressed]
        drawn = [d for d in damage if d.width > CARET_MAX_WIDTH]
        if verbose:
            print(subject.name, n, [(round((d.time - pressed) * 1000, 1), d) for d in damage[:12]])
        if not drawn:
            continue
        typed.append((drawn[0].time - pressed) * 1000)
        subject.typed[kind].append(typed[-1])
        subject.first_area[kind].append(sum(d.area for d in first_burst(drawn)))
        subject.area[kind].append(sum(d.area for d in damage))
        if cell:
            # The new result is on screen from the first redrawing after which the cell shows
            # what it shows at the end (a redrawing of the typed character alone leaves the old
            # result there).
            after = watch.pixels(*cell_box)
            shown = [t for t, pixels in shots if t >= pressed and pixels == after]
            if verbose:
                print("shots", kind, [(round((t - pressed) * 1000, 1), px == before, px == after) for t, px in shots])
            if after != before and shown:
                subject.result[kind].append((shown[0] - pressed) * 1000 - DEBOUNCE_MS)
    subject.rounds.append(median(typed))
    for key in session.execute("return window.__keys"):
        subject.keys += 1
        if key["input"] is not None:
            subject.input.append(key["input"])
        if key["frame"] is not None:
            subject.frame.append(key["frame"])
        if key["shown"] is not None:
            subject.shown.append(key["shown"] - DEBOUNCE_MS)
        for what, count in key["changed"].items():
            subject.changed[what] = subject.changed.get(what, 0) + count


PLACES = {"top": "the first line", "middle": "the middle line", "end": "the end of the last line"}


def report(subjects, keys, rounds, place):
    ce, cm, mirel = (subjects[name] for name in SUBJECTS)
    print(f"sheet of {LINES} lines; {rounds} rounds of {keys} keys each (a digit and Backspace in "
          f"turn into {PLACES[place]}), the three in a different order each round")
    print(f"{'':44}{'contenteditable':>17}{'CodeMirror 6':>14}{'Mirel':>9}{'Mirel/CM6':>11}"
          f"{'Mirel/ce':>10}{'CM6/ce':>8}")

    def row(label, values, unit="ms", digits=1):
        a, b, c = (median(v) for v in values)
        fmt = f"{{:>{{}}.{digits}f}}"
        print(f"{label:44}{fmt.format(a, 17) if a == a else '':>17}{fmt.format(b, 14)}"
              f"{fmt.format(c, 9)}{c / b if b else float('nan'):>11.2f}"
              f"{c / a if a else float('nan'):>10.2f}{b / a if a else float('nan'):>8.2f}  {unit}")

    for kind in KINDS.values():
        row(f"key to first pixels, {kind} (median)", [x.typed[kind] for x in (ce, cm, mirel)])
    row("key to first pixels, every key (median)", [x.all(x.typed) for x in (ce, cm, mirel)])
    row("key to first pixels, 90th percentile",
        [[p90(x.all(x.typed))] for x in (ce, cm, mirel)])
    for kind in KINDS.values():
        row(f"area redrawn in the first frame, {kind}", [x.first_area[kind] for x in (ce, cm, mirel)],
            "px", 0)
    row("area redrawn for the key in all (median)", [x.all(x.area) for x in (ce, cm, mirel)],
        "px", 0)
    row("page: key-down to beforeinput", [ce.input, cm.input, mirel.input])
    row("page: key-down to the next animation frame", [ce.frame, cm.frame, mirel.frame])
    ratios = [m / c for m, c in zip(mirel.rounds, cm.rounds) if c]
    print("key to first pixels, Mirel / CodeMirror 6 per round: "
          + ", ".join(f"{r:.2f}" for r in ratios))
    if mirel.shown:
        print(f"page: key-down to the new result in the page, less the {DEBOUNCE_MS} ms wait: "
              f"median {median(mirel.shown):.1f} ms")
    for kind, results in [*mirel.result.items(), ("every key", mirel.all(mirel.result))]:
        if results:
            print(f"key to the new result on the X screen, less the {DEBOUNCE_MS} ms wait, {kind}: "
                  f"median {median(results):.1f} ms, 90th percentile {p90(results):.1f} ms "
                  f"({median(results) / (1000 / 60):.2f} frames of 16.7 ms; {len(results)} keys)")
    for s in (ce, cm, mirel):
        changed = sorted(s.changed.items(), key=lambda item: -item[1])
        per_key = sum(s.changed.values()) / s.keys if s.keys else 0
        print(f"changed outside the typed line, {s.name}: {per_key:.1f} a key"
              + (": " + ", ".join(f"{what} {count / s.keys:.1f}" for what, count in changed[:8])
                 if changed else ""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keys", type=int, default=40)
    parser.add_argument("--interval", type=float, default=0.2,
                        help="seconds watched after each key (the time between keys)")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--hide", help="CSS selectors of main page parts to leave undrawn")
    parser.add_argument("--places", default="top,middle,end",
                        help="where the keys go, of top, middle and end (comma-separated)")
    args = parser.parse_args()
    text = sheet()
    with QuietCaret() as desktop:
        session = desktop.start_app()
        try:
            session.set_timeouts(60000)
            wait_until(lambda: session.url_now() == PAGE, 15)
            # The main page shows its first sheet before the paste (it replaces the editor's
            # text); the pasted sheet is saved before the rounds, which load it again.
            wait_until(lambda: session.execute(
                "const status = document.getElementById('save-status');"
                "return !!document.querySelector('.cm-content') &&"
                "       (!status || status.dataset.state === 'saved');"), 15)
            session.execute(PASTE, text)
            wait_until(lambda: session.execute(
                "return document.getElementById('save-status').dataset.state === 'saved' &&"
                "       document.querySelectorAll('.cm-mirel-cell').length > 5"), 30)
            trips = session.execute_async(ROUND_TRIPS, 20, text)
            with DamageWatch(desktop.display) as watch:
                window = wait_until(lambda: watch.find_window(is_main_title), 10)
                if not window:
                    raise RuntimeError("no main window on the X screen")
                watch.watch(window)
                for place in args.places.split(","):
                    subjects = {name: Subject(name) for name in SUBJECTS}
                    for r in range(args.rounds):
                        order = SUBJECTS[r % 3:] + SUBJECTS[:r % 3]
                        for name in order:
                            load(session, name, text)
                            measure(session, watch, subjects[name], args.keys, args.interval,
                                    args.verbose, args.hide, place)
                        print(f"{place}, round {r + 1}: " + ", ".join(
                            f"{name} {subjects[name].rounds[-1]:.1f} ms" for name in order),
                            flush=True)
                    report(subjects, args.keys, args.rounds, place)
            print(f"evaluate round trip of the whole sheet from the page: median {median(trips):.1f} ms, "
                  f"90th percentile {p90(trips):.1f} ms ({len(trips)} calls)")
            loadavg = open("/proc/loadavg").read().split()[:3]
            print(f"load average during the run: {' '.join(loadavg)}")
        finally:
            session.delete()
    return 0


if __name__ == "__main__":
    sys.exit(main())
