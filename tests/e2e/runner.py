"""Running a script's tests: the ones the command line asks for (parts of their names), one line
for each with its time or its failure, a summary, and the script's exit status."""

import sys
import time
import traceback


class Run:
    def __init__(self, title, only):
        self.title = title  # the summary's opening words: "start-up", "quick calc"
        self.only = list(only)
        self.ran = []
        self.failed = []

    def wanted(self, name):
        return not self.only or any(part in name for part in self.only)

    def test(self, name, body, on_failure=None):
        """Runs body() as the test `name` when the command line wants it, and prints "ok" with
        its time, or "FAIL" with the error and its traceback and then calls on_failure(name)
        (for a screenshot or a log)."""
        if not self.wanted(name):
            return
        started = time.monotonic()
        try:
            body()
        except Exception as error:  # a failed check or a driver error
            self.fail(name, error)
            if on_failure is not None:
                on_failure(name)
            return
        self.ran.append(name)
        print(f"ok   {name} ({time.monotonic() - started:.2f} s)", flush=True)

    def tests(self, tests, *args, on_failure=None):
        """Each of `tests` in order, called with args."""
        for test in tests:
            self.test(test.__name__, lambda: test(*args), on_failure)

    def fail(self, name, error):
        """Counts `name` failed with `error`; also for what fails around the tests (the
        program did not start)."""
        self.ran.append(name)
        self.failed.append(name)
        print(f"FAIL {name}: {error}", flush=True)
        print_traceback(error)

    def summary(self):
        """Prints the summary and answers the exit status: 1 when a test failed, or when none
        ran though the command line named none (a filter meant for another script's tests may
        match none of these)."""
        print(f"{self.title}: {len(self.ran) - len(self.failed)} passed, {len(self.failed)} failed")
        for name in self.failed:
            print(f"failed: {name}")
        return 1 if self.failed or (not self.ran and not self.only) else 0


def print_traceback(error, depth=3):
    """The error's traceback from the test on, `depth` frames deep, on standard error."""
    frames = [frame for frame in traceback.extract_tb(error.__traceback__)
              if frame.filename != __file__]
    print("Traceback (most recent call last):", file=sys.stderr)
    print("".join(traceback.format_list(frames[:depth])
                  + traceback.format_exception_only(type(error), error)),
          end="", file=sys.stderr, flush=True)


def run_on_one_start(run, desktop, tests, script_timeout_ms=20000, load_timeout=20):
    """Starts the program on the desktop (harness.Desktop) and runs the tests, each called with
    (session, desktop), in order on that one start; a failing test leaves a screenshot."""
    try:
        session = desktop.start_main(script_timeout_ms, load_timeout)
    except Exception as error:
        run.fail("start the program", error)
        desktop.screenshot("start")
        return
    try:
        run.tests(tests, session, desktop,
                  on_failure=lambda name: print(f"     screenshot: {desktop.screenshot(name)}",
                                                flush=True))
    finally:
        session.delete()
