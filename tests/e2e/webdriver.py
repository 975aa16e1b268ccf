"""A small W3C WebDriver client: just what the end-to-end tests use."""

import base64
import json
import time
import urllib.error
import urllib.request

# Key values of key actions, for the keys that are no character.
TAB = "\ue004"
ENTER = "\ue007"
SHIFT = "\ue008"
CTRL = "\ue009"
ESCAPE = "\ue00c"
BACKSPACE = "\ue003"
PAGE_DOWN = "\ue00f"
END = "\ue010"
HOME = "\ue011"
RIGHT = "\ue014"
DOWN = "\ue015"
DELETE = "\ue017"
F2 = "\ue032"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{error}: {message}" if error else message)
        self.status = status
        self.error = error


class Session:
    def __init__(self, url, capabilities, timeout=60):
        self.url = url.rstrip("/")
        self.timeout = timeout
        reply = self._request("POST", "/session", {"capabilities": capabilities})
        self.id = reply["sessionId"]
        self.capabilities = reply.get("capabilities", {})

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            self.url + path,
            data=data,
            method=method,
            headers={"Content-Type": "application/json; charset=utf-8"},
        )
        try:
            with urllib.request.urlopen(request, timeout=self.timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            try:
                value = json.loads(error.read()).get("value", {})
            except (ValueError, AttributeError):
                value = {}
            raise WebDriverError(error.code, value.get("error"), value.get("message", str(error)))
        return payload.get("value")

    def command(self, method, path, body=None):
        return self._request(method, f"/session/{self.id}{path}", body)

    def execute(self, script, *args):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs `script` with `args` and a callback as its last argument; returns what the
        callback was given."""
        return self.command("POST", "/execute/async", {"script": script, "args": list(args)})

    def keys(self, *sequence):
        """Real key presses: each item is a key, or a tuple of keys held together."""
        actions = []
        for item in sequence:
            keys = item if isinstance(item, tuple) else (item,)
            actions += [{"type": "keyDown", "value": k} for k in keys]
            actions += [{"type": "keyUp", "value": k} for k in reversed(keys)]
        self.command("POST", "/actions",
                     {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def found(self, css):
        """The driver's reference to the first element the selector finds: a one-key object
        naming its id."""
        return self.command("POST", "/element", {"using": "css selector", "value": css})

    def element(self, css):
        """The id of the first element the selector finds."""
        return next(iter(self.found(css).values()))

    def click(self, css):
        """Clicks the element; one rebuilt between finding and clicking (a list row) is found
        again."""
        for attempt in range(5):
            try:
                self.command("POST", f"/element/{self.element(css)}/click", {})
                return
            except WebDriverError as error:
                if "stale" not in str(error) or attempt == 4:
                    raise
                time.sleep(0.2)

    def url_now(self):
        return self.command("GET", "/url")

    def navigate(self, url):
        return self.command("POST", "/url", {"url": url})

    def window_handles(self):
        return self.command("GET", "/window/handles")

    def screenshot_png(self):
        return base64.b64decode(self.command("GET", "/screenshot"))

    def set_timeouts(self, script_ms):
        return self.command("POST", "/timeouts", {"script": script_ms})

    def delete(self):
        try:
            self.command("DELETE", "")
        except (WebDriverError, OSError):
            pass
