"""End-to-end tests of the sheet editor and the shared page module in the real program: the core
evaluates as the user types and each line shows its result beside it; a click on a result puts
it on the clipboard; `coreApi` resolves with the core's reply and rejects with its message; the
Settings window may not write the clipboard while the main window may. Screenshots of the screen with
the editor in both themes go to the artefacts folder. The tests take (session, desktop) like those of
e2e.py, which runs them."""

import json
import subprocess
import time

from harness import check, run_async, value_of, wait_until
from webdriver import BACKSPACE, CTRL, DELETE, DOWN, END, ENTER, HOME, RIGHT

# The page's own shared module, as the page loaded it (same URL, so the same module instance):
# `api` is its `coreApi`, found by its members since the build shortens export names.
CORE_API = """
const link = document.querySelector('link[rel="modulepreload"][href*="/assets/copy-"]');
const shared = await import(link.href);
const api = Object.values(shared).find(
    (v) => v && typeof v === 'object' && typeof v.getSettings === 'function' &&
           typeof v.evaluate === 'function' && typeof v.writeClipboard === 'function');
if (!api) throw new Error('coreApi not found in the shared module');
"""

TYPED_LINE = "2 kg + 500 g in lb"


def _editor_ready(session):
    ok = wait_until(lambda: session.execute(
        "return document.readyState === 'complete' && !!document.querySelector('.cm-content')"), 15)
    check(ok, "the page has no sheet editor")


def _shown_results(session):
    """Per editor line: its text and what its results cell shows (a value's text, "!" and the
    message of an error marker, or None)."""
    return session.execute(
        """
        return [...document.querySelectorAll('.cm-line')].map((line) => {
          const value = line.querySelector('.cm-mirel-result');
          const error = line.querySelector('.cm-mirel-error');
          const clone = line.cloneNode(true);
          clone.querySelectorAll('.cm-mirel-anchor').forEach((a) => a.remove());
          return [clone.textContent, value ? value.textContent : error ? '!' : null];
        });
        """
    )


def _editor_text(session):
    """The editor's text as the lines drawn show it."""
    return "\n".join(text for text, _ in _shown_results(session))


def _core_results(session, text):
    return value_of(session, "return await window.mirelHost.invoke('evaluate', {src: args[0], sheetId: null});", text)


def _expected_cells(replies):
    out = []
    for r in replies:
        if r is None:  # a line without a result
            out.append(None)
        elif r["kind"] == "value" and r["display"]:
            out.append(r["display"])
        elif r["kind"] == "error":
            out.append("!")
        else:
            out.append(None)
    return out


def test_core_api_resolves_with_reply_and_rejects_with_message(s, desktop):
    _editor_ready(s)
    facts = value_of(
        s,
        CORE_API
        + """
        const settings = await api.getSettings();
        const direct = await window.mirelHost.invoke('get_settings', {});
        const failure = await api.openSheet('no such sheet').then(() => null, (e) => e);
        const directFailure = await window.mirelHost.invoke('open_sheet', {id: 'no such sheet'})
            .then(() => null, (e) => e);
        const lines = await api.evaluate('1 + 2\\n5 +', null);
        return {settings, direct, failure, failureType: typeof failure, directFailure, lines};
        """,
    )
    check(isinstance(facts["settings"], dict) and "theme" in facts["settings"],
           f"get_settings through coreApi: {facts['settings']!r}")
    check(facts["settings"] == facts["direct"], "coreApi changed the core's reply")
    check(facts["failureType"] == "string" and facts["failure"],
           f"a failed command must reject with the core's message string: {facts['failure']!r}")
    check(facts["failure"] == facts["directFailure"], f"message changed: {facts['failure']!r}")
    kinds = [line["kind"] for line in facts["lines"]]
    check(kinds == ["value", "error"], f"evaluate through coreApi: {facts['lines']!r}")
    check(facts["lines"][0]["display"] == "3", f"1 + 2 gave {facts['lines'][0]!r}")


def test_editor_shows_each_lines_result_while_typing(s, desktop):
    _editor_ready(s)
    s.click(".cm-content")
    s.keys((CTRL, END), ENTER, *TYPED_LINE)

    def settled():
        shown = _shown_results(s)
        text = "\n".join(line for line, _ in shown)
        if not text.endswith(TYPED_LINE):
            return None
        expected = _expected_cells(_core_results(s, text))
        return shown if [cell for _, cell in shown] == expected else None

    shown = wait_until(settled, 10, interval=0.1)
    check(shown, f"results never matched the core's: {_shown_results(s)!r}")
    check(shown[-1][1], "the typed line shows no result")
    desktop.typed_display = shown[-1][1]


def test_click_on_result_copies_it_to_clipboard(s, desktop):
    _editor_ready(s)
    cells = s.command("POST", "/elements", {"using": "css selector", "value": ".cm-mirel-result"})
    check(cells, "no result to click")
    last = next(iter(cells[-1].values()))
    s.command("POST", f"/element/{last}/click", {})
    copied = wait_until(
        lambda: s.execute(
            "const c = [...document.querySelectorAll('.cm-mirel-cell')].pop(); "
            "return c && c.dataset.copied;"
        ),
        5,
    )
    check(copied == "ok", f"the cell did not confirm the copy: {copied!r}")
    text = "\n".join(line for line, _ in _shown_results(s))
    reply = _core_results(s, text)[-1]
    settings = value_of(s, "return await window.mirelHost.invoke('get_settings', {});")
    parts = reply["copy"]
    expected = parts["plain"] if settings["copyAs"] == "plain" else parts["formatted"]
    if settings["copyIncludesUnit"] and parts["unit"] is not None:
        expected += "%" if parts["unit"] == "%" else " " + parts["unit"]
    clipboard = subprocess.run(
        ["xclip", "-o", "-selection", "clipboard"],
        env=desktop.env, capture_output=True, text=True, timeout=10,
    )
    check(clipboard.stdout == expected, f"clipboard holds {clipboard.stdout!r}, expected {expected!r}")


# Pastes `text` over the editor's selection and records, from then on, every text or element that
# left the document (or moved) while it held the caret: WebKit redraws the whole window for each
# of them.
CARET_WATCH = """
const content = document.querySelector('.cm-content');
const data = new DataTransfer();
data.setData('text/plain', arguments[0]);
content.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
window.__caretTaken = [];
if (!window.__caretWatched) {
  window.__caretWatched = true;
  const holdsCaret = (node) => {
    const at = document.getSelection().focusNode;
    return !!at && node.isConnected && node.contains(at) && content.contains(node);
  };
  const note = (node) => {
    if (holdsCaret(node)) window.__caretTaken.push(node.nodeType === 3 ? node.data : node.className);
  };
  const wrap = (proto, name, pick) => {
    const original = proto[name];
    proto[name] = function (...args) {
      note(pick(this, args));
      return original.apply(this, args);
    };
  };
  wrap(Node.prototype, 'removeChild', (self, args) => args[0]);
  wrap(Node.prototype, 'insertBefore', (self, args) => args[0]);
  wrap(Node.prototype, 'appendChild', (self, args) => args[0]);
  wrap(Node.prototype, 'replaceChild', (self, args) => args[1]);
  wrap(Element.prototype, 'remove', (self) => self);
  wrap(CharacterData.prototype, 'remove', (self) => self);
  wrap(Element.prototype, 'replaceWith', (self) => self);
  wrap(CharacterData.prototype, 'replaceWith', (self) => self);
}
return true;
"""

CARET_TEXT = "1 kg + 2 g in lb\n2 GB in MiB\nx = 3"


def _paste_over_all(session, text):
    session.keys((CTRL, "a"))
    session.execute(CARET_WATCH, text)


def test_typing_keeps_the_caret_in_place_and_its_text_in_the_document(s, desktop):
    _editor_ready(s)
    s.click(".cm-content")
    # Per case: the keys from the start of the text, and the text after them with "|" typed last.
    cases = [
        ("a digit before a number", [(CTRL, HOME), "5"], "5|1 kg + 2 g in lb\n2 GB in MiB\nx = 3"),
        ("digits inside a number", [(CTRL, HOME), RIGHT, "2", "3"], "123| kg + 2 g in lb\n2 GB in MiB\nx = 3"),
        ("Backspace after a digit", [(CTRL, HOME), "5", BACKSPACE], "|1 kg + 2 g in lb\n2 GB in MiB\nx = 3"),
        ("Backspace joining two lines", [(CTRL, HOME), DOWN, HOME, BACKSPACE], "1 kg + 2 g in lb|2 GB in MiB\nx = 3"),
        ("Delete joining two lines", [(CTRL, HOME), END, DELETE], "1 kg + 2 g in lb|2 GB in MiB\nx = 3"),
        ("Enter inside a line", [(CTRL, HOME), RIGHT, RIGHT, ENTER], "1 \n|kg + 2 g in lb\n2 GB in MiB\nx = 3"),
        ("a digit on the last line", [(CTRL, END), "0"], "1 kg + 2 g in lb\n2 GB in MiB\nx = 30|"),
    ]
    for name, keys, expected in cases:
        _paste_over_all(s, CARET_TEXT)
        settled = wait_until(lambda: s.execute(
            "return document.querySelector('.cm-content').innerText.startsWith('1 kg')"), 10)
        check(settled, f"{name}: the pasted text did not show")
        s.keys(*keys, "|")
        text = wait_until(lambda: (lambda t: t if t == expected else None)(_editor_text(s)), 5)
        check(text == expected, f"{name}: the text reads {text!r}, not {expected!r}")
        taken = s.execute("return window.__caretTaken")
        check(taken == [], f"{name}: the text holding the caret left the document: {taken!r}")


def test_the_scroll_bar_lies_beside_the_results_column(s, desktop):
    # WebKit's own scroll bar lies over the results and, fading in and out while the user types,
    # redraws the whole editor at every frame: the editor has one of its own, beside the column.
    _editor_ready(s)
    s.click(".cm-content")
    before = _editor_text(s)
    _paste_over_all(s, "\n".join(f"{n} * 2" for n in range(200)))
    facts = wait_until(lambda: s.execute("""
        const scroller = document.querySelector('.cm-scroller');
        const cells = document.querySelectorAll('.cm-line .cm-mirel-cell');
        if (cells.length < 5) return null;
        const box = scroller.getBoundingClientRect();
        return {bar: scroller.offsetWidth - scroller.clientWidth,
                inside: box.left + scroller.clientWidth,
                cells: [...cells].map((cell) => cell.getBoundingClientRect().right)};
        """), 10)
    check(facts, "the results did not show")
    check(facts["bar"] > 0, f"the editor's scroll bar takes no room beside the lines: {facts}")
    check(all(right <= facts["inside"] + 0.5 for right in facts["cells"]),
          f"results lie under the scroll bar: {facts}")
    # The sheet as the tests before left it, for those after.
    _paste_over_all(s, before)


def test_a_line_too_long_to_mark_is_drawn_without_ligatures_and_keeps_its_result(s, desktop):
    # A key in such a line lays the whole line out again: with the font's ligatures on, the engine
    # shapes all of it each time, holding every window.
    _editor_ready(s)
    s.click(".cm-content")
    before = _editor_text(s)
    _paste_over_all(s, "2 kg + 500 g in lb\n" + "1 + " * 300 + "1\n3 * 4")
    lines = wait_until(lambda: (lambda v: v if v and len(v) == 3 and all(line[3] for line in v) else None)(s.execute("""
        return [...document.querySelectorAll('.cm-line')].map((line) => [
          line.classList.contains('cm-mirel-long-line'), getComputedStyle(line).fontVariantLigatures,
          line.querySelectorAll('[class^="tok-"]').length, line.querySelector('.cm-mirel-result')?.textContent]);
        """)), 10)
    check(lines, "the three lines and their results did not show")
    check([line[:2] for line in lines] == [[False, "normal"], [True, "none"], [False, "normal"]],
          f"only the long line is drawn without ligatures: {lines}")
    check(lines[1][2] == 0 and lines[0][2] > 0 and lines[2][2] > 0, f"only the long line is unmarked: {lines}")
    check(lines[1][3] == "301" and lines[2][3] == "12", f"the results are {lines}")
    _paste_over_all(s, before)


def test_editor_screenshots_in_both_themes(s, desktop):
    _editor_ready(s)
    for theme in ("light", "dark"):
        s.execute("document.documentElement.dataset.theme = arguments[0];", theme)
        time.sleep(0.5)
        shot = desktop.screenshot(f"editor-{theme}")
        check(shot.exists() and shot.read_bytes().startswith(b"\x89PNG"), f"no screenshot {shot}")
        colour = s.execute("return getComputedStyle(document.querySelector('.cm-editor')).backgroundColor")
        check(colour == ("rgb(255, 255, 255)" if theme == "light" else "rgb(28, 28, 30)"),
               f"{theme}: editor background {colour}")
    s.execute("document.documentElement.dataset.theme = 'light';")


def test_settings_window_may_not_write_the_clipboard(s, desktop):
    _editor_ready(s)
    main = s.command("GET", "/window")
    check(value_of(s, CORE_API + "return await api.writeClipboard('main may copy');") is None,
           "the main window's clipboard write failed")
    # A window labelled "settings" (the shell's test-only opening; its page is the main page).
    known = s.window_handles()  # start-up's own windows too (Quick Calc, the Cheatsheet)
    value_of(s, "return await window.mirelHost.invoke('mirel:automation:open', "
              "{label: 'settings', page: 'index.html'});")
    handles = wait_until(lambda: [h for h in s.window_handles() if h not in known], 10)
    check(handles, "the Settings window did not appear to the driver")
    s.command("POST", "/window", {"handle": handles[0]})
    try:
        ok = wait_until(lambda: s.execute(
            "return document.readyState === 'complete' && "
            "!!document.querySelector('link[rel=\"modulepreload\"][href*=\"/assets/copy-\"]')"), 15)
        check(ok, "the Settings window's page did not load")
        answer = run_async(s, CORE_API + "return await api.writeClipboard('settings may not');")
        check(answer.get("type") == "string" and "not allowed" in answer.get("error", ""),
               f"the Settings window's clipboard write was not refused: {answer}")
        run_async(s, "return await window.mirelHost.closeWindow();")
    finally:
        s.command("POST", "/window", {"handle": main})
    gone = wait_until(lambda: "settings" not in value_of(
        s, "return await window.mirelHost.invoke('mirel:automation:windows');"), 10)
    check(gone, "the Settings window did not close")
    clipboard = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=desktop.env,
                               capture_output=True, text=True, timeout=10)
    check(clipboard.stdout == "main may copy", f"clipboard holds {clipboard.stdout!r}")


TESTS = [
    test_core_api_resolves_with_reply_and_rejects_with_message,
    test_editor_shows_each_lines_result_while_typing,
    test_click_on_result_copies_it_to_clipboard,
    test_typing_keeps_the_caret_in_place_and_its_text_in_the_document,
    test_the_scroll_bar_lies_beside_the_results_column,
    test_a_line_too_long_to_mark_is_drawn_without_ligatures_and_keeps_its_result,
    test_editor_screenshots_in_both_themes,
    test_settings_window_may_not_write_the_clipboard,
]

if __name__ == "__main__":
    print(json.dumps([t.__name__ for t in TESTS]))
