"""End-to-end tests of the real program: mirel-app --automation under Xvfb, driven through
WebKitWebDriver. Prints one line per test and a summary; exits non-zero when any test fails.
A failing test leaves a screenshot of the screen in the artefacts folder."""

import os
import signal
import sys
import time

import cheatsheet_e2e
import commands_e2e
from harness import (PAGE, Desktop, check, process_gone, run_async, value_of, wait_for_page,
                     wait_until)
import editor_e2e
import main_page_e2e
from runner import Run, run_on_one_start


# ---- the tests, in the order they run ---------------------------------------------------------


def test_main_page_loads_with_style_sheet_and_font(s, desktop):
    wait_for_page(s)
    facts = value_of(
        s,
        """
        await document.fonts.load('14px "JetBrains Mono"', '12 kg');
        await document.fonts.ready;
        const root = getComputedStyle(document.documentElement);
        const loaded = [...document.fonts].filter(
            (f) => f.family.replace(/["']/g, '') === 'JetBrains Mono' && f.status === 'loaded');
        return {
          title: document.title,
          sheets: document.styleSheets.length,
          bg: root.getPropertyValue('--bg').trim(),
          bodyFontSize: getComputedStyle(document.body).fontSize,
          monoFaces: [...document.fonts].filter(
              (f) => f.family.replace(/["']/g, '') === 'JetBrains Mono').length,
          loadedMono: loaded.length,
          loadedWeights: [...new Set(loaded.map((f) => f.weight))],
          check: document.fonts.check('14px "JetBrains Mono"', '12 kg'),
        };
        """,
    )
    # "Mirel", or "<sheet> – Mirel" once the page shows a sheet.
    check(facts["title"].endswith("Mirel"), f"title {facts['title']!r}")
    check(facts["sheets"] >= 1, "no style sheet applied")
    check(facts["bg"] == "#fff", f"shared style sheet not applied: --bg is {facts['bg']!r}")
    check(facts["bodyFontSize"] == "13px", f"body font size {facts['bodyFontSize']}")
    check(facts["monoFaces"] >= 18, f"only {facts['monoFaces']} JetBrains Mono faces declared")
    check(facts["loadedMono"] >= 1 and facts["check"], f"JetBrains Mono not loaded: {facts}")


def test_missing_asset_serves_main_page_with_policy(s, desktop):
    s.navigate("mirel://localhost/assets/missing-00000000.js")
    check(
        wait_until(lambda: s.execute("return document.readyState") == "complete", 10),
        "the fallback page did not load",
    )
    facts = value_of(
        s,
        """
        const seen = new Promise((resolve) => document.addEventListener(
            'securitypolicyviolation', (e) => resolve(e.originalPolicy), {once: true}));
        const script = document.createElement('script');
        script.textContent = 'window.fallbackInlineRan = true;';
        document.head.appendChild(script);
        const policy = await Promise.race(
            [seen, new Promise((r) => setTimeout(() => r(null), 3000))]);
        return {title: document.title, type: document.contentType,
                hasHost: typeof window.mirelHost, policy, ran: window.fallbackInlineRan === true};
        """,
    )
    check(facts["title"].endswith("Mirel"), f"fallback served {facts['title']!r}, not the main page")
    check(facts["type"] == "text/html", f"fallback served as {facts['type']}")
    policy = facts["policy"] or ""
    check(not facts["ran"], "inline script ran on the fallback page")
    check("script-src 'self' 'sha256-" in policy, f"policy header missing or wrong: {policy!r}")
    check("style-src 'self' 'unsafe-inline'" in policy, f"style-src: {policy!r}")
    check(len(policy.split("; ")) == 9, f"policy has not nine directives: {policy!r}")
    s.navigate(PAGE)
    wait_for_page(s)


def test_inline_script_is_blocked_by_policy(s, desktop):
    facts = value_of(
        s,
        """
        const violations = [];
        document.addEventListener('securitypolicyviolation',
            (e) => violations.push(e.effectiveDirective || e.violatedDirective));
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true;';
        document.body.appendChild(script);
        let evalRan = false;
        try { evalRan = eval('true'); } catch (e) { evalRan = false; }
        await new Promise((r) => setTimeout(r, 200));
        return {ran: window.inlineRan === true, evalRan, violations};
        """,
    )
    check(not facts["ran"], "an inline script ran")
    check(not facts["evalRan"], "eval ran")
    check(any(v.startswith("script-src") for v in facts["violations"]),
          f"no script-src violation reported: {facts['violations']}")


def test_unknown_command_is_rejected_with_not_found(s, desktop):
    for name in ["no_such_command", "Evaluate", "get_settings "]:
        answer = run_async(s, "return await window.mirelHost.invoke(args[0], {});", name)
        check(answer.get("type") == "string", f"{name!r}: not rejected with a string: {answer}")
        check(answer.get("error") == f"Command {name} not found", f"{name!r}: {answer}")


def test_host_commands_follow_the_access_list(s, desktop):
    # The main window may not close itself, and unknown host commands do not exist.
    refused = run_async(s, "return await window.mirelHost.closeWindow();")
    check(refused.get("type") == "string" and "not allowed" in refused.get("error", ""),
          f"window.close was not refused in main: {refused}")
    # Allowed ones answer.
    check(value_of(s, "return await window.mirelHost.version();") == "0.2.0", "version")
    check(value_of(s, "return await window.mirelHost.homeDir();") == str(desktop.home), "home")
    check(value_of(s, "return await window.mirelHost.writeClipboardText('from e2e');") is None,
          "clipboard write")
    # The interface cannot be replaced or extended by a page.
    frozen = value_of(
        s,
        """
        const before = window.mirelHost;
        try { window.mirelHost = {}; } catch (e) {}
        try { window.mirelHost.invoke = null; } catch (e) {}
        return Object.isFrozen(before) && window.mirelHost === before &&
               typeof window.mirelHost.invoke === 'function';
        """,
    )
    check(frozen, "window.mirelHost can be changed by the page")


def test_navigation_elsewhere_is_refused(s, desktop):
    s.execute("location.href = 'https://example.com/';")
    time.sleep(0.5)
    check(s.url_now() == PAGE, f"navigated away to {s.url_now()}")


def test_core_event_arrives_with_payload_intact(s, desktop):
    payload = {
        "text": "quotes \" ' ` line\nbreak\r\ttab \u2028 \u2029 </script><script>alert(1)</script>",
        "nested": {"list": [1, 2.5, None, True], "emoji": "\U0001F9EE", "backslash": "\\n"},
    }
    answer = value_of(
        s,
        """
        const [payload] = args;
        const received = [];
        const stop = await window.mirelHost.listen('e2e-event', (p) => received.push(p));
        await window.mirelHost.invoke('mirel:automation:emit',
                                      {event: 'e2e-event', payload, window: 'main'});
        await window.mirelHost.invoke('mirel:automation:emit', {event: 'e2e-event', payload: 2});
        // Another window's event is not this page's.
        await window.mirelHost.invoke('mirel:automation:emit',
                                      {event: 'e2e-event', payload: 3, window: 'quick'});
        const until = Date.now() + 5000;
        while (received.length < 2 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
        await stop();
        await window.mirelHost.invoke('mirel:automation:emit', {event: 'e2e-event', payload: 4});
        await new Promise((r) => setTimeout(r, 300));
        return received;
        """,
        payload,
    )
    check(len(answer) == 2, f"expected the two events for this window, got {answer!r}")
    check(answer[0] == payload, f"payload changed on the way: {answer[0]!r}")
    check(answer[1] == 2, f"broadcast event: {answer[1]!r}")


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _web_processes(pid):
    names = []
    for child in _descendants(pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if f.read().startswith("WebKitWebProc"):
                    names.append(child)
        except OSError:
            pass
    return names


def _switch_to_new_window(s, known):
    handles = wait_until(lambda: [h for h in s.window_handles() if h not in known], 10)
    check(handles, "the new window is not among the driver's windows")
    s.command("POST", "/window", {"handle": handles[0]})
    wait_for_page(s)
    return handles[0]


def test_secondary_window_from_a_worker_shares_the_web_process(s, desktop):
    pid = value_of(s, "return await window.mirelHost.invoke('mirel:automation:pid', {});")
    before = _web_processes(pid)
    check(len(before) == 1, f"web processes of the main window: {before}")
    main = s.command("GET", "/window")
    known = s.window_handles()  # start-up's own windows too (Quick Calc, the Cheatsheet)
    opened = value_of(
        s, "return await window.mirelHost.invoke('mirel:automation:open', "
           "{label: 'settings', page: 'index.html'});")
    check(opened["visible"] and opened["windows"][0] == "main"
          and opened["windows"][-1] == "settings", f"opened: {opened}")
    _switch_to_new_window(s, known)
    check(len(_web_processes(pid)) == len(before),
          f"a second web process started: {before} then {_web_processes(pid)}")
    # The Settings window may not write the clipboard, but may close itself.
    refused = run_async(s, "return await window.mirelHost.writeClipboardText('x');")
    check("not allowed" in refused.get("error", ""), f"clipboard in settings: {refused}")
    closed = run_async(s, "return await window.mirelHost.closeWindow();")
    check(closed == {"value": None}, f"settings could not close itself: {closed}")
    s.command("POST", "/window", {"handle": main})
    gone = wait_until(
        lambda: "settings" not in value_of(
            s, "return await window.mirelHost.invoke('mirel:automation:windows');"), 10)
    check(gone, "the settings window did not close")


def test_window_with_unknown_label_gets_no_host_command(s, desktop):
    main = s.command("GET", "/window")
    known = s.window_handles()
    value_of(s, "return await window.mirelHost.invoke('mirel:automation:open', "
                "{label: 'stranger', page: 'index.html'});")
    _switch_to_new_window(s, known)
    for call in ["version()", "homeDir()", "listen('x', () => {})"]:
        answer = run_async(s, f"return await window.mirelHost.{call};")
        check("not allowed" in answer.get("error", ""), f"{call} in an unknown window: {answer}")
    # The core's commands do not depend on the calling window.
    core = run_async(s, "return await window.mirelHost.invoke('get_settings', {});")
    check("sheetsFolder" in core.get("value", {}), f"core call: {core}")
    s.command("POST", "/window", {"handle": main})


def test_sigterm_ends_through_normal_exit(s, desktop):
    pid = value_of(s, "return await window.mirelHost.invoke('mirel:automation:pid', {});")
    check(isinstance(pid, int) and pid > 0, f"pid {pid!r}")
    os.kill(pid, signal.SIGTERM)
    gone = wait_until(lambda: process_gone(pid), 15)
    check(gone, "the program did not end after SIGTERM")
    check(
        wait_until(lambda: "mirel: exit with status 0" in desktop.log_text(), 5),
        "the program did not leave through its normal exit",
    )


TESTS = [
    test_main_page_loads_with_style_sheet_and_font,
    test_missing_asset_serves_main_page_with_policy,
    test_inline_script_is_blocked_by_policy,
    test_unknown_command_is_rejected_with_not_found,
    test_host_commands_follow_the_access_list,
    test_navigation_elsewhere_is_refused,
    test_core_event_arrives_with_payload_intact,
    *cheatsheet_e2e.TESTS,
    *editor_e2e.TESTS,
    *main_page_e2e.TESTS,
    test_secondary_window_from_a_worker_shares_the_web_process,
    test_window_with_unknown_label_gets_no_host_command,
    *commands_e2e.TESTS,
    test_sigterm_ends_through_normal_exit,  # last: it ends the program
]


def main():
    run = Run("end-to-end", sys.argv[1:])
    with Desktop() as desktop:
        run_on_one_start(run, desktop, TESTS)
        if run.failed:
            desktop.keep_log("driver.log")
    return run.summary()


if __name__ == "__main__":
    sys.exit(main())
