"""A day's use in miniature: the real program under a mixed workload for a given time, then left
alone, while /proc is sampled every few seconds. The workload types five characters a second
into sheets with units, dates and percentages and deletes lines now and then, switches sheets
every 30 s, creates, renames and deletes a sheet, opens Settings and changes the theme and the
decimals, shows Quick Calc and uses it, and another program appends a line to a sheet file every
20 s. Each sample gives, per process (the program, its web process, its network process), the
private anonymous memory (smaps_rollup), descriptors, threads, CPU time and context switches,
and the `evaluate` round trip of a 100-line sheet from the main page while working.

The program runs with JavaScriptCore's collection log on (JSC_logGC=1, to the driver's log), so
each sample also gives the web process's JavaScript heap as the last full collection left it:
what the pages' scripts keep alive, apart from garbage not yet collected and from the memory of
WebKit itself (the DOM's own, layout, caches, the allocators' free pages).

At the end it prints the memory slopes per hour (fitted from the fifth minute to the end of the
work, and over its last ten minutes), what came back while idle, and the idle CPU and wake-ups of
each process from the first half-minute of quiet on. Nothing touches the program while idle (no
driver calls either) once the editor has lost the focus, as when the user turns to another
program. Prints the figures; asserts nothing about them.

    tests/e2e/run.sh --bench-soak [--work MINUTES] [--idle MINUTES] [--every SECONDS]

Defaults: 30 minutes of work, 5 idle, a sample every 10 s."""

import argparse
import json
import os
import re
import statistics
import sys
import threading
import time
from pathlib import Path

from bench import WEB_PROCESS, _tree
from evaluate_bench import make_sheet
from harness import Desktop, check, value_of, wait_for_page, wait_until
from webdriver import BACKSPACE, CTRL, END, ENTER, HOME, SHIFT

QUICK = "mirel://localhost/quick.html"
SETTINGS = "mirel://localhost/settings.html"
NETWORK_PROCESS = "WebKitNetworkProcess"[:15]
TICKS = os.sysconf("SC_CLK_TCK")

# What the sheets start with, and the lines typed into them in turn.
SEEDS = {
    "Budget": "# Month\nrent = 1,250\nfood = 320 + 15%\nrent + food\n20% of rent\nsum\n",
    "Travel": "leave = 2026-03-14\nleave + 12 days\n840 km in mi\n3 h 20 min in min\n",
    "Storage": "photos = 12 GB\nvideos = 1.5 TB in GB\nphotos + videos\n512 MB * 40 in GB\n",
    "Log": "# Appended by another program\n",
}
LINES = [
    "12 km in m", "today + 3 days", "20% of 150", "3 GB in MB", "x = 4 kg",
    "x * 2 in g", "1,200 + 7.5%", "2026-01-31 + 1 month", "prev * 3", "45 min in h",
]


def read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return ""


def process_figures(pid, seen):
    """One process's figures now: anonymous KiB, descriptors, threads, CPU ticks, and the
    context switches of its threads since the last call, counted by thread in `seen` (a thread
    that ended takes its own count with it); None once it is gone."""
    anonymous = None
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Anonymous:"):
            anonymous = int(line.split()[1])
    if anonymous is None:
        return None
    stat = read(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
        descriptors = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    switches = 0
    for task in tasks:
        count = sum(int(line.split()[1])
                    for line in read(f"/proc/{pid}/task/{task}/status").splitlines()
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        switches += count - seen.get(task, 0)
        seen[task] = count
    return {"anon": anonymous, "fds": descriptors, "threads": len(tasks),
            "cpu": int(stat[11]) + int(stat[12]), "switches": switches}


def processes(pid):
    """The program and the web and network processes it started, by role."""
    found = {"program": pid}
    for child in _tree(pid)[1:]:
        name = read(f"/proc/{child}/comm").strip()
        if name == WEB_PROCESS:
            found.setdefault("web", child)
        elif name == NETWORK_PROCESS:
            found.setdefault("network", child)
    return found


# JavaScriptCore's collection log: a collection starts with "[GC<heap>: START <kind> <size>kb =>
# <scope>" and its last line ends with "=> <live>kb, p=... END]".
GC_START = re.compile(r"\[GC<(0x[0-9a-f]+)>: START \S+ \d+kb => (\w+)")
GC_END = re.compile(r"\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=[^]]* END\]")


class CollectionLog:
    """Follows the collection log in the driver's log file: `live()` gives the JavaScript heap (the
    one with the most full collections, the web process's) as the last full collection left it,
    in KiB, and how many full collections it had; None before the first."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = ""
        self.full = {}  # heap: whether its collection under way is a full one
        self.last = {}  # heap: (live KiB after its last full collection, full collections)

    def live(self):
        try:
            with open(self.path, errors="replace") as f:
                f.seek(self.offset)
                text = f.read()
                self.offset = f.tell()
        except OSError:
            return None
        lines = (self.rest + text).split("\n")
        self.rest = lines.pop()
        for line in lines:
            if started := GC_START.search(line):
                self.full[started[1]] = started[2] == "FullCollection"
            elif (ended := GC_END.search(line)) and self.full.pop(ended[1], False):
                count = self.last.get(ended[1], (0, 0))[1] + 1
                self.last[ended[1]] = (int(ended[2]), count)
        if not self.last:
            return None
        return max(self.last.values(), key=lambda value: value[1])


class Sampler(threading.Thread):
    """Reads /proc every `every` seconds until stopped; the main thread adds the evaluate round
    trips it measures (`note`) to the next sample."""

    def __init__(self, pid, every, collections=None):
        super().__init__(daemon=True)
        self.pid = pid
        self.every = every
        self.collections = collections
        self.samples = []
        self.phase = "work"
        self.round_trip = None
        self.stop = threading.Event()
        self.seen = {}  # context switches so far, by process and thread
        self.start_time = time.monotonic()

    def note(self, ms):
        self.round_trip = ms

    def take(self):
        sample = {"t": time.monotonic() - self.start_time, "phase": self.phase,
                  "rtt": self.round_trip}
        self.round_trip = None
        heap = self.collections.live() if self.collections else None
        if heap is not None:
            sample["js"] = {"live": heap[0], "full": heap[1]}
        for role, pid in processes(self.pid).items():
            figures = process_figures(pid, self.seen.setdefault(pid, {}))
            if figures is not None:
                sample[role] = figures
        self.samples.append(sample)
        line = [f"{sample['t'] / 60:6.1f} min {sample['phase']:4}"]
        for role in ("program", "web", "network"):
            if role in sample:
                f = sample[role]
                line.append(f"{role} {f['anon'] / 1024:6.1f} MB {f['fds']:3} fd {f['threads']:2} thr")
        if "js" in sample:
            line.append(f"js heap {sample['js']['live'] / 1024:5.1f} MB")
        if sample["rtt"] is not None:
            line.append(f"evaluate {sample['rtt']:.1f} ms")
        print("  ".join(line), flush=True)

    def run(self):
        while not self.stop.is_set():
            self.take()
            self.stop.wait(self.every)


def anonymous_of(role):
    """The role's private anonymous memory in a sample, KiB (None when the sample lacks it)."""
    return lambda sample: sample[role]["anon"] if role in sample else None


def js_heap(sample):
    """The JavaScript heap after the last full collection in a sample, KiB (or None)."""
    return sample["js"]["live"] if "js" in sample else None


def slope_mb_per_hour(samples, figure, start, end):
    """Least-squares slope of `figure` (sample → KiB or None) over [start, end) seconds, MB/h."""
    points = [(s["t"] / 3600, figure(s) / 1024) for s in samples
              if figure(s) is not None and start <= s["t"] < end]
    if len(points) < 3:
        return None
    mean_t = statistics.mean(t for t, _ in points)
    mean_m = statistics.mean(m for _, m in points)
    across = sum((t - mean_t) ** 2 for t, _ in points)
    return sum((t - mean_t) * (m - mean_m) for t, m in points) / across if across else None


def report(samples, work_s, idle_s, load):
    print(f"--- {work_s / 60:.0f} min of work, {idle_s / 60:.1f} min idle; machine load "
          f"(1/5/15 min) at start {load[0]}, at end {read('/proc/loadavg').split()[:3]}, "
          f"{os.cpu_count()} CPUs")
    work = [s for s in samples if s["phase"] == "work"]
    idle = [s for s in samples if s["phase"] == "idle"]
    for role in ("program", "web", "network"):
        have = [s for s in samples if role in s]
        if not have:
            continue
        anon = [s[role]["anon"] / 1024 for s in have]
        at_work_end = [s[role]["anon"] / 1024 for s in work if role in s]
        fitted = slope_mb_per_hour(samples, anonymous_of(role), 300, work_s)
        last = slope_mb_per_hour(samples, anonymous_of(role), max(300, work_s - 600), work_s)
        fits = ", ".join(f"{name} {value:+.1f} MB/h" for name, value in
                         (("from minute 5", fitted), ("last 10 min", last)) if value is not None)
        idle_end = [s[role]["anon"] / 1024 for s in idle if role in s]
        back = (f"; idle end {idle_end[-1]:.1f} MB ({idle_end[-1] - at_work_end[-1]:+.1f})"
                if idle_end and at_work_end else "")
        fds = [s[role]["fds"] for s in have]
        threads = [s[role]["threads"] for s in have]
        print(f"{role}: anonymous {anon[0]:.1f} → {at_work_end[-1] if at_work_end else anon[-1]:.1f} MB "
              f"over the work (min {min(anon):.1f}, max {max(anon):.1f}); {fits}{back}; "
              f"descriptors {min(fds)}–{max(fds)}, threads {min(threads)}–{max(threads)}")
    heaps = [s for s in samples if "js" in s]
    if heaps:
        at_work = [s for s in heaps if s["phase"] == "work"]
        fitted = slope_mb_per_hour(samples, js_heap, 300, work_s)
        fit = f"; from minute 5 {fitted:+.1f} MB/h" if fitted is not None else ""
        end = at_work[-1] if at_work else heaps[-1]
        print(f"web JavaScript heap after a full collection: {heaps[0]['js']['live'] / 1024:.1f} → "
              f"{end['js']['live'] / 1024:.1f} MB over the work (min "
              f"{min(s['js']['live'] for s in heaps) / 1024:.1f}, max "
              f"{max(s['js']['live'] for s in heaps) / 1024:.1f}; {end['js']['full']} full "
              f"collections){fit}; idle end {heaps[-1]['js']['live'] / 1024:.1f} MB")
    quiet = [s for s in idle if s["t"] >= work_s + 30]
    if len(quiet) >= 2:
        span = quiet[-1]["t"] - quiet[0]["t"]
        for role in ("program", "web", "network"):
            if role in quiet[0] and role in quiet[-1]:
                cpu = (quiet[-1][role]["cpu"] - quiet[0][role]["cpu"]) / TICKS
                woke = sum(s[role]["switches"] for s in quiet[1:] if role in s)
                print(f"idle {role}: {cpu * 1000:.0f} ms CPU in {span:.0f} s "
                      f"({cpu / span * 100:.3f} % of a CPU), {woke / span:.1f} context switches/s")
    times = [s["rtt"] for s in work if s["rtt"] is not None]
    if times:
        print(f"evaluate round trip, 100 lines: first {times[0]:.1f} ms, median "
              f"{statistics.median(times):.1f}, last {times[-1]:.1f}, worst {max(times):.1f} "
              f"({len(times)} samples)")


ROUND_TRIP = """
const [src] = arguments;
// The page's clock is coarse (1 ms): ten calls timed together.
const start = performance.now();
for (let i = 0; i < 10; i++) await window.mirelHost.invoke('evaluate', {src, sheetId: null});
return (performance.now() - start) / 10;
"""

SHEET_ROWS = "return [...document.querySelectorAll('.sheet-item')].map((row) => row.dataset.id);"
SHOWN_NAME = "return document.getElementById('sheet-name').textContent;"


class Workload:
    """The user and the other program, one step at a time."""

    def __init__(self, s, desktop, sampler):
        self.s = s
        self.desktop = desktop
        self.sampler = sampler
        self.handles = {}
        self.main = s.command("GET", "/window")
        self.typed = 0
        self.lines_typed = 0
        self.sheet_turn = 0
        self.sample_src = make_sheet(100)

    def to(self, url):
        """Switches the session to the page at url (the main page, Settings, Quick Calc)."""
        if url not in self.handles:
            for handle in self.s.window_handles():
                self.s.command("POST", "/window", {"handle": handle})
                if self.s.url_now() == url:
                    self.handles[url] = handle
                    return
            raise AssertionError(f"the driver sees no {url}")
        self.s.command("POST", "/window", {"handle": self.handles[url]})

    def to_main(self):
        self.s.command("POST", "/window", {"handle": self.main})

    def invoke(self, command, args=None):
        return value_of(self.s, "return await window.mirelHost.invoke(...args);",
                        command, args or {})

    def type_key(self):
        """One key of the line being typed; Enter after each line, and every third line the
        line before is deleted again (Home, Shift+End, two Backspaces)."""
        line = LINES[self.lines_typed % len(LINES)]
        if self.typed == 0:
            self.s.click(".cm-content")
            self.s.keys((CTRL, END), ENTER)
        if self.typed < len(line):
            self.s.keys(line[self.typed])
            self.typed += 1
            return
        self.typed = 0
        self.lines_typed += 1
        if self.lines_typed % 3 == 0:
            self.s.keys(HOME, (SHIFT, END), BACKSPACE, BACKSPACE)

    def switch_sheet(self):
        rows = [row for row in self.s.execute(SHEET_ROWS) if row in SEEDS]
        self.sheet_turn += 1
        target = rows[self.sheet_turn % len(rows)]
        self.s.click(f'.sheet-item[data-id="{target}"]')
        check(wait_until(lambda: self.s.execute(SHOWN_NAME) == target, 10),
              f"{target} was not shown")
        self.typed = 0

    def new_rename_delete(self):
        before = set(self.s.execute(SHEET_ROWS))
        self.s.click("#new-sheet")
        created = wait_until(lambda: (lambda name: name if name and name not in before else None)(
            self.s.execute(SHOWN_NAME)), 10)
        check(created, "New sheet showed no new sheet")
        self.s.click(".cm-content")
        self.s.keys(*"5 kg in g")
        renamed = f"Scratch {self.sheet_turn}"
        self.invoke("rename_sheet", {"id": created, "name": renamed})
        check(wait_until(lambda: renamed in self.s.execute(SHEET_ROWS), 10), "no renamed row")
        self.invoke("delete_sheet", {"id": renamed})
        check(wait_until(lambda: renamed not in self.s.execute(SHEET_ROWS), 10),
              "the deleted sheet is still listed")
        self.switch_sheet()

    def settings(self, turn):
        self.invoke("open_settings")
        check(wait_until(lambda: self._has(SETTINGS), 10), "no Settings page")
        self.to(SETTINGS)
        check(wait_until(lambda: self.s.execute("return Boolean(document.querySelector('.tab'))"),
                         10), "the Settings page was not built")
        patch = {"theme": ("dark", "light")[turn % 2], "decimals": (4, 2)[turn % 2]}
        value_of(self.s, "return await window.mirelHost.invoke('update_settings', {patch: args[0]});",
                 patch)
        self.to_main()

    def _has(self, url):
        try:
            self.to(url)
            return True
        except AssertionError:
            return False
        finally:
            self.to_main()

    def quick_calc(self):
        self.invoke("mirel:automation:show_quick")
        check(wait_until(lambda: self._has(QUICK), 10), "no Quick Calc page")
        self.to(QUICK)
        check(wait_until(lambda: self.s.execute("return document.activeElement?.id") == "input",
                         10), "the panel's input has no focus")
        self.s.keys(*"18% of 2,400", ENTER)
        self.to_main()
        self.invoke("hide_quick_panel")

    def append_outside(self, count):
        with open(self.desktop.sheets_dir / "Log.txt", "a") as f:
            f.write(f"{count} * 3 min in s\n")

    def round_trip(self):
        self.sampler.note(value_of(self.s, ROUND_TRIP, self.sample_src))


def run(work_s, idle_s, every):
    load = [read("/proc/loadavg").split()[:3]]
    # The program and its web process take the environment the driver was started with.
    os.environ["JSC_logGC"] = "1"
    with Desktop() as desktop:
        desktop.config_dir.mkdir(parents=True, exist_ok=True)
        (desktop.config_dir / "settings.json").write_text(json.dumps({"theme": "light"}))
        desktop.sheets_dir.mkdir(parents=True, exist_ok=True)
        for name, text in SEEDS.items():
            (desktop.sheets_dir / f"{name}.txt").write_text(text)
        s = desktop.start_main(script_timeout_ms=60000)
        try:
            pid = value_of(s, "return await window.mirelHost.invoke('mirel:automation:pid', {});")
            check(wait_until(lambda: s.execute(SHOWN_NAME), 20), "no sheet shown")
            sampler = Sampler(pid, every, CollectionLog(desktop.log_path))
            work = Workload(s, desktop, sampler)
            sampler.start()
            started = time.monotonic()
            # Every kind of step at its own pace, the keys in between.
            paces = {"switch_sheet": 30, "append": 20, "round_trip": every, "quick": 150,
                     "settings": 180, "new_rename_delete": 120}
            due = {name: started + pace for name, pace in paces.items()}
            due["quick"] = started + 45
            due["settings"] = started + 75
            due["new_rename_delete"] = started + 100
            turns = dict.fromkeys(paces, 0)
            next_key = started
            while time.monotonic() - started < work_s:
                now = time.monotonic()
                for name, when in due.items():
                    if now >= when:
                        turns[name] += 1
                        due[name] = when + paces[name]
                        if name == "switch_sheet":
                            work.switch_sheet()
                        elif name == "append":
                            work.append_outside(turns[name])
                        elif name == "round_trip":
                            work.round_trip()
                        elif name == "quick":
                            work.quick_calc()
                        elif name == "settings":
                            work.settings(turns[name])
                        else:
                            work.new_rename_delete()
                        break
                else:
                    work.type_key()
                    next_key += 0.2
                    time.sleep(max(0.0, next_key - time.monotonic()))
                    continue
                next_key = time.monotonic()
            texts = sum(len(read(p)) for p in desktop.sheets_dir.glob("*.txt"))
            print(f"work done: {work.lines_typed} lines typed, {turns}, the sheets hold "
                  f"{texts} bytes", flush=True)
            # As when the user turns to another program: the editor loses the focus, so no caret
            # blinks (WebKit redraws a blinking caret at the screen's frame rate).
            work.to_main()
            s.execute("document.activeElement?.blur(); getSelection().removeAllRanges();")
            sampler.phase = "idle"
            time.sleep(idle_s)
            sampler.stop.set()
            sampler.join()
            sampler.take()
            report(sampler.samples, work_s, idle_s, load)
        finally:
            s.delete()
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", type=float, default=30, help="minutes of work")
    parser.add_argument("--idle", type=float, default=5, help="minutes idle after it")
    parser.add_argument("--every", type=float, default=10, help="seconds between samples")
    options = parser.parse_args()
    return run(options.work * 60, options.idle * 60, options.every)


if __name__ == "__main__":
    sys.exit(main())
