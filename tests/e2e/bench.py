"""Measures the real program: process start to first paint of the main page, and the bridge's
round trip (1,000 sequential calls, each sending a 10 KB string and getting it back). Prints
the figures; asserts nothing about speed."""

import os
import statistics
import sys
from pathlib import Path

from harness import PAGE, Desktop, process_start_epoch_ms, wait_until

STARTS = 5
CALLS = 1000
PAYLOAD = 10 * 1024

FIRST_PAINT = """
const done = arguments[arguments.length - 1];
const find = () => performance.getEntriesByType('paint')
    .find((e) => e.name === 'first-contentful-paint' || e.name === 'first-paint');
const look = () => {
  const entry = find();
  if (entry) done({paint: performance.timeOrigin + entry.startTime, name: entry.name});
  else setTimeout(look, 20);
};
look();
"""

ROUND_TRIP = """
const [calls, size] = arguments;
const done = arguments[arguments.length - 1];
(async () => {
  const text = 'x'.repeat(size);
  const times = [];
  for (let i = 0; i < 20; i++) await window.mirelHost.invoke('mirel:automation:echo', {text});
  const start = performance.now();
  for (let i = 0; i < calls; i++) {
    const reply = await window.mirelHost.invoke('mirel:automation:echo', {text});
    if (reply.text.length !== size) throw new Error('echo changed the text');
  }
  return performance.now() - start;
})().then((ms) => done({ms}), (e) => done({error: String(e)}));
"""


def _tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                ppid = int(Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [pid], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


# The web process's command name as the kernel keeps it (15 characters at most).
WEB_PROCESS = "WebKitWebProcess"[:15]


def pss_mib(pid, named=None):
    """Proportional set size of the program and every process it started, in MiB; with `named`,
    only of those among them whose command name (/proc/PID/comm) it is."""
    total = 0
    for p in _tree(pid):
        if named is not None:
            try:
                if Path(f"/proc/{p}/comm").read_text().strip() != named:
                    continue
            except OSError:
                continue
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def main():
    startups = []
    round_trips = []
    memory = []
    with Desktop() as desktop:
        for run in range(STARTS):
            session = desktop.start_app()
            try:
                session.set_timeouts(60000)
                wait_until(lambda: session.url_now() == PAGE, 15)
                pid = session.execute_async(
                    "const d = arguments[0]; "
                    "window.mirelHost.invoke('mirel:automation:pid', {}).then(d);"
                )
                started = process_start_epoch_ms(pid)
                paint = session.execute_async(FIRST_PAINT)
                startups.append(paint["paint"] - started)
                memory.append(pss_mib(pid))
                if run == 0:
                    for _ in range(3):
                        answer = session.execute_async(ROUND_TRIP, CALLS, PAYLOAD)
                        if "error" in answer:
                            raise RuntimeError(answer["error"])
                        round_trips.append(answer["ms"])
                print(f"start {run + 1}: {startups[-1]:.0f} ms to {paint['name']}", flush=True)
            finally:
                session.delete()
    print(f"start-up to first paint: median {statistics.median(startups):.0f} ms, "
          f"min {min(startups):.0f} ms, max {max(startups):.0f} ms ({STARTS} starts)")
    print(f"memory after start, one window: median {statistics.median(memory):.0f} MiB PSS "
          f"(the program with its web and network processes)")
    best = min(round_trips)
    print(f"bridge round trip, {CALLS} calls of {PAYLOAD // 1024} KB: "
          f"best {best:.0f} ms ({best / CALLS * 1000:.0f} µs a call), "
          f"runs {', '.join(f'{t:.0f}' for t in round_trips)} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
