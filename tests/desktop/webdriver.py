"""The window under test: an Xvfb of its own and a WebDriver session on
WebKitWebDriver, shared by the window test and the install test.

The program is started by WebKitWebDriver with --automation and the
arguments a test adds.
"""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request


# How long a wait for a state of the program goes on before the test gives
# up on it. Only a bound on a failing test: on a busy machine the program may
# need many times what it needs on an idle one, and a passing wait ends as
# soon as the state is there.
PATIENCE = 180.0


def wait_for(pred, timeout=PATIENCE, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """Xvfb and WebKitWebDriver, ended when the with-block ends."""

    def __init__(self, env=None):
        self.env = dict(env if env is not None else os.environ)

    def __enter__(self):
        self.xvfb, display = start_xvfb()
        self.env["DISPLAY"] = display
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def session(self, binary, args=(), shots=""):
        return Session(self.port, binary, args, shots)

    def __exit__(self, *exc):
        self.driver.terminate()
        self.driver.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)
        return False


class Session:
    def __init__(self, port, binary, args=(), shots=""):
        self.base = f"http://127.0.0.1:{port}"
        self.shots = shots
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation", *args]}}}}
        self.id = wait_for(lambda: self._try_start(caps))["sessionId"]

    def _try_start(self, caps):
        try:
            return self._req("POST", "/session", caps)
        except (urllib.error.URLError, ConnectionError):
            return None

    def _req(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.read().decode()}") from None

    def cmd(self, method, path, body=None):
        return self._req(method, f"/session/{self.id}{path}", body)

    def js(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def click(self, css):
        # The page scrolls smoothly (to the results, for one): a click during
        # the scroll lands where the element was a moment ago, on whatever
        # stands there now. Wait until the element stands still.
        where = "var e = document.querySelector(arguments[0]); return e ? e.getBoundingClientRect().top : null;"
        last = [self.js(where, css)]

        def still():
            now = self.js(where, css)
            moved, last[0] = now != last[0], now
            return not moved

        wait_for(still, step=0.05)
        el = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        key = next(iter(el))
        self.cmd("POST", f"/element/{el[key]}/click", {})

    def text(self, css):
        return self.js("var e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def visible(self, css):
        return self.js("var e = document.querySelector(arguments[0]);"
                       "return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;", css)

    def shot(self, name):
        """Keeps a screenshot in the shots folder, when there is one."""
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        with open(os.path.join(self.shots, name + ".png"), "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))
