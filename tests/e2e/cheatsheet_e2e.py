"""End-to-end tests of the Cheatsheet window in the real program: the window that the first start
opens shows the example sheet with the engine's result beside every calculation line (the same
results mirel-eval gives for the example under the same settings); typing changes the results
and enables Reset, which brings the example back; the settings are followed live; Escape closes
the window; and nothing reaches the sheets folder. Screenshots of the window in both themes go to
the artefacts folder. The tests take (session, desktop) like those of e2e.py, which runs them in
order on its one program start."""

import datetime
import json
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

from harness import ARTIFACTS, ROOT, check, value_of, wait_until
from webdriver import CTRL, ENTER, ESCAPE, HOME, SHIFT, WebDriverError

CHEATSHEET = "mirel://localhost/cheatsheet.html"
EVAL = Path(os.environ.get("MIREL_EVAL", ROOT / "build" / "bin" / "mirel-eval"))

# The handles of the main window and the Cheatsheet, and the sheets folder as it was before
# the Cheatsheet was touched, shared by the tests of this module.
state = {}


def _example():
    source = (ROOT / "app/pages/src/cheatsheet/cheatsheet-example.js").read_text(encoding="utf-8")
    return re.search(r"`(.*)`", source, re.S).group(1)


def _folder_state(folder):
    """Every entry of the sheets folder with what a write would change."""
    out = {}
    for entry in sorted(Path(folder).iterdir()):
        st = entry.stat()
        out[entry.name] = (st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def _settings(s):
    return value_of(s, "return await window.mirelHost.invoke('get_settings', {});")


def _lines(s):
    """Every line of the Cheatsheet's editor, top to bottom, with what its results cell shows (a
    value's text, "!" for an error marker, or None). The editor draws only the lines near the
    visible part, so the script scrolls through the text and keys each line by its place."""
    return value_of(
        s,
        """
        const scroller = document.querySelector('.cm-scroller');
        const content = document.querySelector('.cm-content');
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const seen = new Map();
        const step = Math.max(100, Math.floor(scroller.clientHeight / 2));
        for (let top = 0; ; top += step) {
          scroller.scrollTop = top;
          await frame();
          await frame();
          const base = content.getBoundingClientRect().top;
          for (const line of content.querySelectorAll('.cm-line')) {
            const value = line.querySelector('.cm-mirel-result');
            const error = line.querySelector('.cm-mirel-error');
            const clone = line.cloneNode(true);
            clone.querySelectorAll('.cm-mirel-anchor').forEach((a) => a.remove());
            seen.set(Math.round(line.getBoundingClientRect().top - base),
                     [clone.textContent, value ? value.textContent : error ? '!' : null]);
          }
          if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
        }
        scroller.scrollTop = 0;
        await frame();
        return [...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, line]) => line);
        """,
    )


def _mirel_eval(text, settings, now):
    """mirel-eval's reply for `text` under the page's settings and the given time."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as globals_file:
        globals_file.write(settings["globals"])
    try:
        args = [str(EVAL), "--now", now.strftime("%Y-%m-%dT%H:%M:%S"),
                "--decimals", str(settings["decimals"]),
                "--number-format", settings["numberFormat"],
                "--date-format", settings["dateFormat"],
                "--kb", str(settings["kbBytes"]), "--globals", globals_file.name]
        if not settings["acceptBothSeparators"]:
            args.append("--strict-separators")
        done = subprocess.run(args, input=text, capture_output=True, text=True, timeout=30,
                              check=True)
        return json.loads(done.stdout)
    finally:
        os.unlink(globals_file.name)


def _cell(result):
    if result is None:  # a line without a result
        return None
    if result["kind"] == "value" and result["display"]:
        return result["display"]
    return "!" if result["kind"] == "error" else None


def _to(s, handle):
    s.command("POST", "/window", {"handle": handle})


def _reset_disabled(s):
    return s.execute("return document.getElementById('reset').disabled")


def _wait_for_results(s, expected_first):
    """Waits until the first line with a result shows `expected_first`."""
    return wait_until(lambda: s.execute(
        "const b = document.querySelector('.cm-mirel-result'); return b && b.textContent;")
        == expected_first, 10)


def test_first_start_cheatsheet_shows_the_example_with_the_engines_results(s, desktop):
    main = s.command("GET", "/window")
    state["main"] = main
    handle = None
    for h in wait_until(lambda: len(s.window_handles()) > 1 and s.window_handles(), 15) or []:
        _to(s, h)
        if s.url_now() == CHEATSHEET:
            handle = h
            break
    _to(s, main)
    check(handle, "the first start opened no Cheatsheet window the driver can see")
    # The main window has opened its sheet before the folder is looked at.
    check(wait_until(lambda: s.execute(
        "const st = document.getElementById('save-status'); return st && st.dataset.state;")
        == "saved", 15), "the main window did not open its sheet")
    state["cheatsheet"] = handle
    folder = _settings(s)["sheetsFolder"]
    state["folder"] = folder
    state["before"] = _folder_state(folder)

    _to(s, handle)
    ok = wait_until(lambda: s.execute(
        "return document.readyState === 'complete' && !!document.querySelector('.cm-mirel-result')"), 15)
    check(ok, "the Cheatsheet shows no results")
    facts = s.execute(
        """return {title: document.title, status: document.getElementById('status').textContent,
                   name: document.querySelector('.title-name').textContent,
                   drag: document.querySelectorAll('[data-drag-region]').length,
                   live: document.getElementById('announcer').getAttribute('aria-live')};""")
    check(facts == {"title": "Mirel Cheatsheet", "status": "Try anything here · not saved",
                    "name": "Cheatsheet", "drag": 2, "live": "polite"}, f"page: {facts}")
    check(_reset_disabled(s), "Reset is enabled on the untouched example")

    example = _example()
    lines = _lines(s)
    texts = [text for text, _ in lines]
    check("\n".join(texts) == example, f"the editor does not hold the example: {texts[:5]}…")

    # The engine's results for the example under the same settings; a line whose result
    # changes with the date and time is left out of the comparison.
    settings = _settings(s)
    now = datetime.datetime.now()
    here = _mirel_eval(example, settings, now)
    later = _mirel_eval(example, settings, now + datetime.timedelta(days=40, hours=5, minutes=7))
    compared = 0
    for i, (text, shown) in enumerate(lines):
        if here[i] != later[i]:
            check(shown is not None and shown != "!", f"line {i + 1} {text!r} shows {shown!r}")
            continue
        check(shown == _cell(here[i]), f"line {i + 1} {text!r}: shown {shown!r}, "
                                       f"mirel-eval {_cell(here[i])!r}")
        compared += 1
    check(compared > 80, f"only {compared} lines compared")
    calculations = [t for t, r in zip(texts, here) if r and r["kind"] in ("value", "error")]
    check(len(calculations) == 66, f"{len(calculations)} calculation lines")
    errors = [text for text, shown in lines if shown == "!"]
    check(errors == ["5 GB + 3 km"], f"lines in error: {errors}")

    # The error marker tells why; Escape first closes its tooltip, not the window.
    message = value_of(s, """
        const scroller = document.querySelector('.cm-scroller');
        scroller.scrollTop = scroller.scrollHeight;
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await frame();
        await frame();
        const marker = document.querySelector('.cm-mirel-error');
        marker.dispatchEvent(new PointerEvent('pointerenter'));
        await new Promise((r) => requestAnimationFrame(r));
        const tip = document.getElementById('error-tip');
        return tip && !tip.hidden ? tip.textContent : null;""")
    wanted = next(r["error"] for r in here if r and r["kind"] == "error")
    check(message == wanted, f"tooltip {message!r}, engine {wanted!r}")
    s.keys(ESCAPE)
    check(wait_until(lambda: s.execute("return document.getElementById('error-tip').hidden"), 5),
          "Escape did not close the tooltip")
    check(s.url_now() == CHEATSHEET, "Escape on the tooltip closed the window")
    _to(s, main)


def test_cheatsheet_typing_changes_results_and_reset_brings_the_example_back(s, desktop):
    _to(s, state["cheatsheet"])
    try:
        example = _example()
        first = _lines(s)[0]
        s.click(".cm-content")
        s.keys((CTRL, HOME), *"6 * 7", ENTER)
        check(_wait_for_results(s, "42"), "the typed line shows no result")
        check(not _reset_disabled(s), "Reset stays disabled after typing")
        lines = _lines(s)
        check(lines[0] == ["6 * 7", "42"] and lines[1] == first,
              f"after typing: {lines[:3]}")
        check(["1250 + 380", "1,630"] in lines, "the example's results went away")
        # Longer than the main window's autosave delay: nothing may be written.
        time.sleep(1.0)
        check(_folder_state(state["folder"]) == state["before"], "the sheets folder changed")

        s.click("#reset")
        check(wait_until(lambda: _reset_disabled(s), 5), "Reset stays enabled after a reset")
        lines = _lines(s)
        check("\n".join(t for t, _ in lines) == example, "Reset did not bring the example back")
        check(["1250 + 380", "1,630"] in lines and all(t != "6 * 7" for t, _ in lines),
              f"results after the reset: {lines[:8]}")
        time.sleep(0.6)
        check(_folder_state(state["folder"]) == state["before"], "the sheets folder changed")
    finally:
        _to(s, state["main"])


def _settings_changed(s, settings):
    """The core's settings-changed event with these settings, sent to the Cheatsheet alone."""
    value_of(s, "return await window.mirelHost.invoke('mirel:automation:emit', "
                "{event: 'settings-changed', payload: args[0], window: 'cheatsheet'});", settings)


def test_cheatsheet_follows_the_settings_in_both_themes(s, desktop):
    _to(s, state["cheatsheet"])
    settings = _settings(s)
    try:
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        for theme, bg in (("light", "rgb(255, 255, 255)"), ("dark", "rgb(28, 28, 30)")):
            _settings_changed(s, {**settings, "theme": theme})
            check(wait_until(lambda: s.execute(
                "return document.documentElement.dataset.theme") == theme, 10),
                  f"the page did not follow the theme {theme}")
            time.sleep(0.3)
            colour = s.execute(
                "return getComputedStyle(document.querySelector('.cm-editor')).backgroundColor")
            check(colour == bg, f"{theme}: editor background {colour}")
            shot = ARTIFACTS / f"cheatsheet-{theme}.png"
            shot.write_bytes(s.screenshot_png())
            check(shot.read_bytes().startswith(b"\x89PNG"), f"no screenshot {shot}")
        # The editor settings reach the open editor, which keeps its text and results.
        _settings_changed(s, {**settings, "lineNumbers": True, "lineSpacing": "compact"})
        check(wait_until(lambda: s.execute(
            "return !!document.querySelector('.cm-lineNumbers .cm-gutterElement')"), 10),
              "the line numbers did not appear")
        check(["1250 + 380", "1,630"] in _lines(s), "the results went away")
    finally:
        _settings_changed(s, settings)
        _to(s, state["main"])


def test_cheatsheet_closes_on_escape_only_without_modifiers(s, desktop):
    _to(s, state["cheatsheet"])
    s.click(".cm-content")
    s.keys((SHIFT, ESCAPE))
    time.sleep(0.3)
    _to(s, state["main"])
    windows = lambda: value_of(s, "return await window.mirelHost.invoke('mirel:automation:windows');")
    check("cheatsheet" in windows(), "Shift+Escape closed the Cheatsheet")
    _to(s, state["cheatsheet"])
    try:
        s.keys(ESCAPE)
    except WebDriverError as error:
        # The window may go between the key's press and its release.
        check(error.status == 404, f"Escape: {error}")
    _to(s, state["main"])
    check(wait_until(lambda: "cheatsheet" not in windows(), 10), "Escape did not close the Cheatsheet")
    check(state["cheatsheet"] not in s.window_handles(), "the driver still sees the Cheatsheet")
    check(_folder_state(state["folder"]) == state["before"], "the sheets folder changed")


TESTS = [
    test_first_start_cheatsheet_shows_the_example_with_the_engines_results,
    test_cheatsheet_typing_changes_results_and_reset_brings_the_example_back,
    test_cheatsheet_follows_the_settings_in_both_themes,
    test_cheatsheet_closes_on_escape_only_without_modifiers,
]
