"""End-to-end tests of the settings and folder commands in the real program: mirel-app
--automation under Xvfb with Openbox (a 2560 x 1440 screen) on the private session bus of run.sh.
The commands are called through the real bridge from the main and the Settings pages; settings.json
and the sheets folders are checked on disk, the desktop effects from outside through the X server
(xprop, xdotool key presses, another X client holding a key), the folder picker is the real GTK
one driven with xdotool, and the file manager is one of the tests' own on the session bus
(file_manager1.py). One program start serves every test, in order."""

import json
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

from commands_e2e import SETTINGS_KEYS
from desktop_e2e import ALT, CONTROL, OtherClient
from harness import HERE, SYSTEM_PYTHON, call, check, sheets_dir, terminate, wait_until
from runner import Run
from screen import Screen

SETTINGS_PAGE = "mirel://localhost/settings.html"

# Records every `settings-changed` the page receives in window.seenSettings, as JSON text.
LISTEN = """
const done = arguments[arguments.length - 1];
window.seenSettings = [];
window.mirelHost.listen('settings-changed', (p) => window.seenSettings.push(JSON.stringify(p))).then(
    () => done(true), (error) => done(String(error)));
"""

# Starts a call without waiting for it; its answer lands in window.pending[name].
START = """
const [name, command, args] = arguments;
window.pending = window.pending || {};
delete window.pending[name];
window.mirelHost.invoke(command, args).then(
    (value) => { window.pending[name] = {value}; },
    (error) => { window.pending[name] = {error: String(error)}; });
return true;
"""


def pretty(settings):
    """settings.json as the program writes it: two spaces, no final line break."""
    return json.dumps(settings, indent=2, ensure_ascii=False)


class FileManager:
    """file_manager1.py as a child process, with the requests it received."""

    def __init__(self, env):
        self.process = subprocess.Popen([SYSTEM_PYTHON, str(HERE / "file_manager1.py")], env=env,
                                        stdout=subprocess.PIPE, text=True)
        self.requests = queue.Queue()
        first = self.process.stdout.readline()
        check(first and json.loads(first) == {"ready": True},
              f"the test's file manager did not start: {first!r}")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.requests.put(json.loads(line))

    def next(self, timeout=10):
        return self.requests.get(timeout=timeout)

    def close(self):
        terminate(self.process)


class Program:
    """The program started by WebKitWebDriver on the screen, with its main and Settings pages."""

    def __init__(self, screen):
        self.screen = screen
        screen.config_dir.mkdir(parents=True, exist_ok=True)
        self.settings_path = screen.config_dir / "settings.json"
        # Not a first run (no Cheatsheet); no automatic update checks.
        self.settings_path.write_text(json.dumps({"checkUpdates": False}))
        self.sheets = sheets_dir(screen.home)
        self.sheets.mkdir(parents=True)
        (self.sheets / "Budget.txt").write_text("price = 12\nprice * 2\n")
        self.log_path = screen.home / "driver.log"
        self.log = open(self.log_path, "w")
        self.s = screen.start_driven(self.log, script_timeout_ms=30000)
        self.main_handle = self.s.command("GET", "/window")
        self.main = wait_until(lambda: screen.main_window(), 30)
        check(self.main, f"no main window; windows: {screen.managed()}")
        check(wait_until(lambda: self.sheet_names() == ["Budget"], 20),
              f"the main window does not list the sheet: {self.sheet_names()}")
        self.settings_handle = None
        self.open_settings()

    def log_text(self):
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    # ---- pages

    def in_main(self, script, *args):
        self.s.command("POST", "/window", {"handle": self.main_handle})
        return self.s.execute(script, *args)

    def in_settings(self, script, *args):
        self.s.command("POST", "/window", {"handle": self.settings_handle})
        return self.s.execute(script, *args)

    def call(self, command, args=None, window="settings"):
        """A command's answer, called from the Settings page (or the main page): {"value":
        reply} or {"error": message}. The reply is read from the JSON text the page wrote of
        it, so that the order of its keys survives."""
        handle = self.settings_handle if window == "settings" else self.main_handle
        self.s.command("POST", "/window", {"handle": handle})
        answer = call(self.s, command, args)
        if "error" in answer:
            return {"error": answer["error"]}
        return {"value": json.loads(answer["text"]) if "text" in answer else None}

    def update(self, patch, window="settings"):
        answer = self.call("update_settings", {"patch": patch}, window)
        check("value" in answer, f"update_settings {patch}: {answer}")
        return answer["value"]

    def current(self):
        answer = self.call("get_settings")
        check("value" in answer, f"get_settings: {answer}")
        return answer["value"]

    def seen(self, window):
        run = self.in_settings if window == "settings" else self.in_main
        return [json.loads(text) for text in run("return window.seenSettings")]

    def sheet_names(self):
        return self.in_main(
            "return [...document.querySelectorAll('.sheet-item .sheet-name')]"
            ".map((e) => e.textContent)")

    def open_settings(self):
        known = set(self.s.window_handles())
        answer = self.call("open_settings", window="main")
        check(answer == {"value": None}, f"open_settings: {answer}")
        self.settings_handle = None

        def found():
            for handle in self.s.window_handles():
                if handle in known:
                    continue
                self.s.command("POST", "/window", {"handle": handle})
                if (self.s.url_now() == SETTINGS_PAGE
                        and self.s.execute("return document.readyState") == "complete"):
                    return handle
            return None

        self.settings_handle = wait_until(found, 15)
        check(self.settings_handle, "the driver sees no Settings page")
        self.window = wait_until(lambda: self.screen.window("Mirel Settings"), 15)
        check(self.window, f"no Settings window; windows: {self.screen.managed()}")
        for window in ("main", "settings"):
            run = self.in_settings if window == "settings" else self.in_main
            self.s.command("POST", "/window", {
                "handle": self.settings_handle if window == "settings" else self.main_handle})
            listening = self.s.execute_async(LISTEN)
            check(listening is True, f"listening in the {window} page: {listening}")
            check(run("return window.seenSettings.length") == 0, "an event before any change")

    # ---- the desktop

    def keys(self, *args):
        self.screen.x("xdotool", *args)

    def activate(self, wid):
        self.keys("windowactivate", "--sync", str(wid))
        check(wait_until(lambda: self.screen.active() == wid, 10), f"window {wid} has no focus")

    def on_top(self):
        return "_NET_WM_STATE_ABOVE" in self.screen.x("xprop", "-id", str(self.main),
                                                       "_NET_WM_STATE")

    def show_shortcut_works(self):
        """The show shortcut puts the focused main window away and brings it back."""
        self.activate(self.main)
        self.screen.check_key_puts_away_and_back(self.main, "ctrl+alt+space")


def file_state(path):
    info = path.stat()
    return info.st_ino, info.st_mtime_ns, path.read_bytes()


# ---- the tests ---------------------------------------------------------------------------------


def test_a_change_reaches_every_window_and_settings_json(p):
    reply = p.update({"font": "menlo"})
    check(list(reply) == SETTINGS_KEYS, f"reply keys: {list(reply)}")
    check(reply["font"] == "menlo", f"reply: {reply}")
    for window in ("main", "settings"):
        check(wait_until(lambda: len(p.seen(window)) == 1, 10),
              f"the {window} page got {p.seen(window)}")
        event = p.seen(window)[0]
        check(event == reply and list(event) == SETTINGS_KEYS,
              f"the {window} page's settings-changed: {event}")
    text = p.settings_path.read_text()
    check(text == pretty(reply), f"settings.json:\n{text}")
    check(text.count("\n") == 26 and not text.endswith("\n"), "settings.json is not 27 lines")

    # The same settings again: the same reply, no event, the file untouched.
    before = file_state(p.settings_path)
    check(p.update(reply) == reply, "the unchanged patch got other settings")
    check(p.update({"font": "menlo", "theme": "system"}) == reply, "a patch of equal values")
    check(file_state(p.settings_path) == before, "settings.json was written again")
    # The next real change is the next event in both windows: none came in between.
    p.update({"font": "jetbrains"})
    for window in ("main", "settings"):
        check(wait_until(lambda: len(p.seen(window)) >= 2, 10), f"{window}: {p.seen(window)}")
        fonts = [event["font"] for event in p.seen(window)]
        check(fonts == ["menlo", "jetbrains"], f"the {window} page got fonts {fonts}")


def test_concurrent_changes_are_stored_and_announced_in_one_order(p):
    before = {w: len(p.seen(w)) for w in ("main", "settings")}
    fonts = ["menlo", "sfmono", "system", "jetbrains"]
    p.s.command("POST", "/window", {"handle": p.settings_handle})
    replies = p.s.execute_async("""
        const done = arguments[arguments.length - 1];
        const fonts = arguments[0];
        Promise.all(Array.from({length: 50}, (_, i) => window.mirelHost.invoke(
            'update_settings', {patch: {font: fonts[i % 4], globals: `n = ${i}`}})))
          .then((all) => done(all.map((s) => JSON.stringify(s))),
                (error) => done({error: String(error)}));
        """, fonts)
    replies = [json.loads(text) for text in replies] if isinstance(replies, list) else replies
    check(isinstance(replies, list) and len(replies) == 50, f"replies: {replies}")
    sequences = {}
    for window in ("main", "settings"):
        check(wait_until(lambda: len(p.seen(window)) == before[window] + 50, 20),
              f"the {window} page got {len(p.seen(window)) - before[window]} events")
        sequences[window] = p.seen(window)[before[window]:]
    check(sequences["main"] == sequences["settings"], "the windows saw different orders")
    events = sequences["main"]
    key = lambda s: json.dumps(s, sort_keys=True)
    check(sorted(map(key, events)) == sorted(map(key, replies)),
          "the events are not the replies, one each")
    last = events[-1]
    check(p.settings_path.read_text() == pretty(last), "settings.json is not the last change")
    check(p.current() == last, "get_settings is not the last change")
    p.update({"globals": ""})


def test_refused_patches_change_nothing_and_put_the_effects_back(p):
    before_file = file_state(p.settings_path)
    before = p.current()
    seen = len(p.seen("main"))
    cases = [
        ({"zoom": 2}, "Unknown setting \u201czoom\u201d"),
        ({"keepOnTop": "yes"},
         "Invalid value for keepOnTop: invalid type: string \"yes\", expected a boolean"),
        ({"fontSize": 17}, "fontSize must be one of [13, 14, 15, 16, 18], not 17"),
        ({"theme": "blue"},
         "Invalid value for theme: unknown variant `blue`, expected one of `system`, `light`, "
         "`dark`"),
    ]
    for patch, message in cases:
        answer = p.call("update_settings", {"patch": patch})
        check(answer == {"error": message}, f"{patch}: {answer}")

    # A shortcut another X client holds: the change fails as a whole, the old shortcuts are
    # registered again and keep on top is left as it was.
    other = OtherClient(p.screen.display, "k", CONTROL | ALT)
    try:
        answer = p.call("update_settings", {"patch": {
            "keepOnTop": True, "shortcutQuick": "Control+Alt+KeyK"}})
        check(answer == {"error": "Couldn't use Control+Alt+KeyK as a shortcut; another app may "
                                  "be using it (BadAccess)"}, f"held shortcut: {answer}")
    finally:
        other.close()
    check(file_state(p.settings_path) == before_file, "settings.json changed")
    check(p.current() == before, "get_settings changed")
    check(not p.on_top(), "the main window is kept on top")
    p.show_shortcut_works()
    check(len(p.seen("main")) == seen, "a refused patch was announced")


def test_unwritable_settings_json_reverts_the_effects(p):
    before_file = file_state(p.settings_path)
    before = p.current()
    subprocess.run(["chattr", "+i", str(p.settings_path)], check=True)
    try:
        answer = p.call("update_settings", {"patch": {"keepOnTop": True, "theme": "dark"}})
    finally:
        subprocess.run(["chattr", "-i", str(p.settings_path)], check=True)
    check(answer.get("error", "").startswith(f"could not save {p.settings_path}: "),
          f"the write's message: {answer}")
    check(file_state(p.settings_path) == before_file, "settings.json changed")
    check(p.current() == before, "get_settings changed")
    check(wait_until(lambda: not p.on_top(), 10), "keep on top was not put back")
    dark = p.in_main("return matchMedia('(prefers-color-scheme: dark)').matches")
    check(dark is False, "the dark theme was not put back")
    # Writable again: the same patch goes through.
    check(p.update({"keepOnTop": True})["keepOnTop"] is True, "keep on top refused")
    check(wait_until(p.on_top, 10), "the main window is not kept on top")
    p.update({"keepOnTop": False})
    check(wait_until(lambda: not p.on_top(), 10), "keep on top stays")


def test_suspended_shortcuts_do_nothing_until_resumed_or_settings_closes(p):
    p.activate(p.main)
    check(p.call("suspend_shortcuts", {"suspended": True}) == {"value": None}, "suspend")
    # A press while suspended does nothing: the next press after resuming puts the window away,
    # which it would bring back instead had the first one counted.
    p.keys("key", "ctrl+alt+space")
    check(p.call("suspend_shortcuts", {"suspended": False}) == {"value": None}, "resume")
    p.activate(p.main)
    p.screen.check_key_puts_away_and_back(p.main, "ctrl+alt+space")

    # The Settings window closed while the shortcuts are off: they come back on by themselves.
    check(p.call("suspend_shortcuts", {"suspended": True}) == {"value": None}, "suspend")
    p.s.command("POST", "/window", {"handle": p.settings_handle})
    p.s.execute_async("const done = arguments[0]; window.mirelHost.closeWindow().then(done, done);")
    check(wait_until(lambda: p.screen.window("Mirel Settings") is None, 10), "Settings did not close")
    p.activate(p.main)

    def press_works():
        p.keys("key", "ctrl+alt+space")
        return wait_until(lambda: p.screen.state(p.main)[0] == "Iconic", 2)

    check(wait_until(press_works, 20), "the shortcuts did not come back")
    p.keys("key", "ctrl+alt+space")
    check(wait_until(lambda: p.screen.state(p.main) == ("Normal", True), 10),
          f"the main window did not come back: {p.screen.state(p.main)}")
    p.open_settings()


def test_moving_the_sheets_folder(p):
    old = p.sheets
    new = p.screen.home / "moved" / "deep" / "sheets"
    check(p.in_main("return document.title").startswith("Budget"), "Budget is not open")
    # Unsaved editor text of the open sheet, as the editor sends it before its save is due.
    answer = p.call("evaluate", {"src": "unsaved words\n", "sheetId": "Budget"}, window="main")
    check("value" in answer, f"evaluate: {answer}")
    (old / "Old.txt").write_text("in the old folder")
    reply = p.update({"sheetsFolder": str(new)})
    check(reply["sheetsFolder"] == str(new), f"reply: {reply}")
    check((old / "Budget.txt").read_text() == "unsaved words\n",
          f"old Budget.txt: {(old / 'Budget.txt').read_text()!r}")
    check(sorted(f.name for f in new.iterdir()) == ["Untitled.txt"],
          f"the new folder holds {sorted(f.name for f in new.iterdir())}")
    check(json.loads(p.settings_path.read_text())["sheetsFolder"] == str(new), "settings.json")
    check(wait_until(lambda: p.sheet_names() == ["Untitled"], 10),
          f"the main page lists {p.sheet_names()}")
    check(wait_until(lambda: p.in_main("return document.title").startswith("Untitled"), 10),
          f"the main window shows {p.in_main('return document.title')!r}")
    # Another program's files: the new folder's shows up, the old one's does not.
    (old / "Older.txt").write_text("old folder again")
    (new / "Outside.txt").write_text("written by another program")
    check(wait_until(lambda: "Outside" in p.sheet_names(), 10),
          f"the new folder's file is not listed: {p.sheet_names()}")
    check(not {"Old", "Older", "Budget"} & set(p.sheet_names()), f"listed: {p.sheet_names()}")
    p.sheets = new


# Types one character into the main page's editor and, in the same moment (well within the
# page's evaluation delay), asks for another sheets folder from that page.
TYPE_AND_SWITCH = """
const [key, folder, done] = arguments;
const content = document.querySelector('.cm-content');
content.focus();
const selection = window.getSelection();
selection.selectAllChildren(content);
selection.collapseToEnd();
document.execCommand('insertText', false, key);
window.mirelHost.invoke('update_settings', {patch: {sheetsFolder: folder}})
    .then((value) => done({value}), (error) => done({error: String(error)}));
"""


def test_a_key_typed_just_before_a_folder_switch_is_kept(p):
    old = p.sheets
    new = p.screen.home / "switched" / "sheets"
    check(wait_until(lambda: p.in_main(
        "return document.getElementById('save-status').dataset.state") == "saved", 10),
        "the main page has unsaved text")
    sheet = p.in_main("return document.title").split(" \u2013 ")[0]
    before = (old / f"{sheet}.txt").read_text()
    p.s.command("POST", "/window", {"handle": p.main_handle})
    answer = p.s.execute_async(TYPE_AND_SWITCH, "Q", str(new))
    check("value" in answer, f"update_settings: {answer}")
    p.sheets = new
    after = (old / f"{sheet}.txt").read_text()
    check(after.startswith(before) and after.endswith("Q") and len(after) == len(before) + 1,
          f"the key typed before the switch is not in the old folder: {before!r} -> {after!r}")
    check(wait_until(lambda: p.in_main("return document.title").startswith("Untitled"), 10),
          f"the main window shows {p.in_main('return document.title')!r}")


# Asks for another sheets folder from the main page (no other window takes the keyboard).
SWITCH = """
const [folder, done] = arguments;
window.mirelHost.invoke('update_settings', {patch: {sheetsFolder: folder}})
    .then((value) => done({value}), (error) => done({error: String(error)}));
"""


def test_typing_through_ten_folder_switches_loses_no_key(p):
    """Real keys, one every 60 ms, while the sheets folder switches ten times between two
    folders: every key typed is in the sheet of the folder it was typed in (or, should that
    fail, in a recovery file), none lost and none twice."""
    base = p.screen.home / "typing"
    folders = {"Alpha": base / "one", "Beta": base / "two"}
    for sheet, folder in folders.items():
        folder.mkdir(parents=True)
        (folder / f"{sheet}.txt").write_text(f"{sheet.lower()}\n")
    recovered = p.screen.home / "data" / "app.mirel.Mirel" / "recovered"
    kept_before = set(recovered.iterdir()) if recovered.exists() else set()

    def switch(sheet):
        p.s.command("POST", "/window", {"handle": p.main_handle})
        answer = p.s.execute_async(SWITCH, str(folders[sheet]))
        check("value" in answer, f"update_settings: {answer}")

    def shown():
        return p.in_main("return document.title").split(" \u2013 ")[0]

    switch("Alpha")
    check(wait_until(lambda: shown() == "Alpha", 10), f"the main window shows {shown()!r}")
    p.activate(p.main)
    p.in_main("document.querySelector('.cm-content').focus(); return true")
    p.keys("key", "ctrl+End")
    keys = 200
    typing = threading.Thread(target=lambda: p.keys("type", "--delay", "60", "z" * keys))
    typing.start()
    try:
        time.sleep(0.7)
        for turn in range(10):
            sheet = "Beta" if turn % 2 == 0 else "Alpha"
            switch(sheet)
            check(wait_until(lambda: shown() == sheet, 10), f"the main window shows {shown()!r}")
            time.sleep(0.3 + 0.1 * (turn % 4))
    finally:
        typing.join()
    p.sheets = folders["Alpha"]
    check(wait_until(lambda: p.in_main(
        "return document.getElementById('save-status').dataset.state") == "saved", 10),
        "the last keys are not saved")
    time.sleep(1)
    in_sheets = {sheet: (folder / f"{sheet}.txt").read_text() for sheet, folder in folders.items()}
    kept = [f.read_text() for f in set(recovered.iterdir()) - kept_before
            if recovered.exists() and not f.name.startswith(".")] if recovered.exists() else []
    found = sum(text.count("z") for text in [*in_sheets.values(), *kept])
    check(found == keys, f"{keys} keys typed, {found} found: sheets {in_sheets}, recovered {kept}")
    check(all(text.count("z") for text in in_sheets.values()), f"a folder got no key: {in_sheets}")
    others = sorted(f.name for folder in folders.values() for f in folder.iterdir())
    check(others == ["Alpha.txt", "Beta.txt"], f"the folders hold {others}")


def test_choosing_the_folder_in_the_gtk_picker(p):
    chosen = p.screen.home / "chosen"
    chosen.mkdir()
    (chosen / "Chosen.txt").write_text("1 + 1\n")
    # While the picker is open the main window does not hide itself on losing the focus.
    p.update({"hideOnBlur": True})
    p.activate(p.main)

    def open_picker(name):
        p.s.command("POST", "/window", {"handle": p.main_handle})
        p.s.execute(START, name, "choose_sheets_folder", {})
        dialog = wait_until(lambda: p.screen.window("Choose a Sheets Folder"), 15)
        check(dialog, f"no folder picker; windows: {p.screen.managed()}")
        parent = p.screen.x("xprop", "-id", str(dialog), "WM_TRANSIENT_FOR")
        found = re.search(r"0x[0-9a-f]+", parent)
        check(found and int(found.group(0), 16) == p.main,
              f"the picker is not the main window's: {parent!r}")
        state = p.screen.x("xprop", "-id", str(dialog), "_NET_WM_STATE")
        check("_NET_WM_STATE_MODAL" in state, f"the picker is not modal: {state!r}")
        p.activate(dialog)
        return dialog

    def answer(name):
        p.s.command("POST", "/window", {"handle": p.main_handle})
        return p.s.execute("return (window.pending || {})[arguments[0]] || null", name)

    dialog = open_picker("escape")
    time.sleep(0.5)  # the hide-on-blur check runs 150 ms after the focus left the main window
    check(p.screen.state(p.main) == ("Normal", True),
          f"the main window hid behind the picker: {p.screen.state(p.main)}")
    p.keys("key", "Escape")
    check(wait_until(lambda: answer("escape"), 15), "no answer after Escape")
    check(answer("escape") == {"value": None}, f"Escape: {answer('escape')}")
    check(wait_until(lambda: p.screen.window("Choose a Sheets Folder") is None, 10),
          "the picker stays")
    check(p.current()["sheetsFolder"] == str(p.sheets), "Escape changed the folder")

    dialog = open_picker("chosen")
    p.keys("key", "ctrl+l")
    p.keys("type", "--delay", "20", str(chosen))
    p.keys("key", "Return")
    check(wait_until(lambda: answer("chosen"), 15), "no answer after choosing")
    check(answer("chosen") == {"value": str(chosen)}, f"choice: {answer('chosen')}")
    check(p.current()["sheetsFolder"] == str(chosen), "the folder did not change")
    check(wait_until(lambda: p.sheet_names() == ["Chosen"], 10),
          f"the main page lists {p.sheet_names()}")
    p.sheets = chosen
    p.update({"hideOnBlur": False})


def test_revealing_the_folder_in_the_file_manager(p):
    manager = FileManager(p.screen.env)
    try:
        check(p.call("reveal_sheets_folder") == {"value": None}, "reveal")
        request = manager.next()
        check(request["method"] in ("ShowItems", "ShowFolders")
              and request["uris"] == [p.sheets.resolve().as_uri()], f"request: {request}")
        # A deleted folder is made again before it is shown.
        shutil.rmtree(p.sheets)
        check(p.call("reveal_sheets_folder") == {"value": None}, "reveal a deleted folder")
        check(p.sheets.is_dir(), "the folder was not made again")
        check(manager.next()["uris"] == [p.sheets.resolve().as_uri()], "second request")
        # A file where the folder belongs.
        p.sheets.rmdir()
        p.sheets.write_text("not a folder")
        answer = p.call("reveal_sheets_folder")
        check(answer.get("error", "").startswith(
            f"Couldn't read the sheets folder {p.sheets}: "), f"unreadable folder: {answer}")
        check(manager.requests.empty(), "a request for a folder that could not be read")
    finally:
        manager.close()
        if p.sheets.is_file():
            p.sheets.unlink()
            p.sheets.mkdir()


TESTS = [
    test_a_change_reaches_every_window_and_settings_json,
    test_concurrent_changes_are_stored_and_announced_in_one_order,
    test_refused_patches_change_nothing_and_put_the_effects_back,
    test_unwritable_settings_json_reverts_the_effects,
    test_suspended_shortcuts_do_nothing_until_resumed_or_settings_closes,
    test_moving_the_sheets_folder,
    test_a_key_typed_just_before_a_folder_switch_is_kept,
    test_typing_through_ten_folder_switches_loses_no_key,
    test_choosing_the_folder_in_the_gtk_picker,
    test_revealing_the_folder_in_the_file_manager,
]


def main():
    run = Run("settings commands", sys.argv[1:])
    with Screen() as screen:
        p = Program(screen)
        try:
            run.tests(TESTS, p,
                      on_failure=screen.keeper("settings-commands-driver.log", p.log_text))
        finally:
            p.s.delete()
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
