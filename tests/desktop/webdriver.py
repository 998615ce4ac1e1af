"""The window under test: an Xvfb of its own and a WebDriver session on
WebKitWebDriver, shared by the window test and the install test.

The program is started by WebKitWebDriver with --automation and the
arguments a test adds.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request


FAILURES = []


def check(cond, what):
    """Prints one line per check; a failed one is kept for the summary."""
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)
    return cond


def run_checks(prefix, body):
    """Runs `body` with a temporary folder of its own, removed afterwards; a
    step that raises is a failure, with what it was. Gives the exit status."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    try:
        body(tmp)
    except Exception as e:  # a broken step is a failure, with what it was and where
        FAILURES.append(f"{type(e).__name__}: {e}")
        traceback.print_exc(file=sys.stdout)
        print("FAIL", FAILURES[-1], flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


def wait_for(pred, timeout=60.0, step=0.1):
    """Polls `pred` until it gives a true value; the timeout only ends a
    wait for a state that never comes."""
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
        self.id = wait_for(lambda: self._try_start(caps), 60)["sessionId"]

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
            with urllib.request.urlopen(req, timeout=120) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.read().decode()}") from None

    def cmd(self, method, path, body=None):
        return self._req(method, f"/session/{self.id}{path}", body)

    def js(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def element(self, css):
        el = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        return el[next(iter(el))]

    def still(self, css):
        # The page scrolls smoothly (to the results, for one): a click during
        # the scroll lands where the element was a moment ago, on whatever
        # stands there now. Wait until the element stands still.
        where = "var e = document.querySelector(arguments[0]); return e ? e.getBoundingClientRect().top : null;"
        last = self.js(where, css)
        for _ in range(100):
            time.sleep(0.05)
            now = self.js(where, css)
            if now == last:
                break
            last = now

    def click(self, css):
        self.still(css)
        self.cmd("POST", f"/element/{self.element(css)}/click", {})

    def drag_across(self, css):
        """Presses the mouse at the element's top left corner and lets go at
        its bottom right one, as a person selects text (no timing involved,
        unlike a triple click)."""
        self.still(css)
        el = {"element-6066-11e4-a52e-4f735466cecf": self.element(css)}
        _, _, w, h = self.rect(css)
        move = lambda dx, dy: {"type": "pointerMove", "origin": el, "x": int(dx), "y": int(dy)}
        self.cmd("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                   "actions": [move(-w / 2 + 1, -h / 2 + 2),
                                                               {"type": "pointerDown", "button": 0},
                                                               move(w / 2 - 1, h / 2 - 2),
                                                               {"type": "pointerUp", "button": 0}]}]})
        self.cmd("DELETE", "/actions")

    def text(self, css):
        return self.js("var e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def attr(self, css, name):
        return self.js("var e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
                       css, name)

    def visible(self, css):
        return self.js("var e = document.querySelector(arguments[0]);"
                       "return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;", css)

    def in_view(self, css):
        """Wholly inside the window's viewport."""
        return self.js("var e = document.querySelector(arguments[0]); if (!e || e.closest('[hidden]')) return false;"
                       "var r = e.getBoundingClientRect();"
                       "return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 &&"
                       " r.right <= window.innerWidth;", css)

    def rect(self, css):
        return self.js("var r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [r.left, r.top, r.width, r.height];", css)

    def focused(self):
        return self.js("var e = document.activeElement; return e ? (e.id || e.dataset.key || e.tagName) : null;")

    def size(self, width, height):
        self.cmd("POST", "/window/rect", {"width": width, "height": height})
        wait_for(lambda: self.js("return [window.innerWidth, window.outerHeight]")[0] == width, 20)

    def shot(self, name):
        """Keeps a screenshot in the shots folder, when there is one."""
        if not self.shots:
            return
        os.makedirs(self.shots, exist_ok=True)
        with open(os.path.join(self.shots, name + ".png"), "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))
