#!/usr/bin/env python3
"""The desktop window, driven as a person uses it, under an Xvfb of its own.

Keys and clicks go in as X events (xdotool) wherever a person would use
them, the GTK open and save dialogs included; WebDriver (WebKitWebDriver)
reads the page's state and clicks where the step is about the program, not
the input device. The program reports its states (its progress line, the
input row, the results); the test waits for those, never for a fixed time.

Covered: the window as it opens; every control reached by the keyboard in
reading order, acted on with Space and Enter, with a visible focus, roles
and names; the race of a slow input against the Create button; an FCPXML
bundle chosen in the real open dialog and its project beside it; the open
and save dialogs' folders; an invalid tempo refused at its field; the texts
that follow the chosen format; inputs the conversion refuses, shown refused
with nothing to create, and an input that is only in doubt; progress with
stage, counts, the media file's name and elapsed time, the line under it of
the step alone, and Cancel, in view at 690 x 779 and at 660 x 560; the
result's path,
report and reveal (answered by a stand-in file manager on a private session
bus, then by the folder's default application); warnings and notes; the
drop-down menus' theme; the contrast of every small text, computed here from
the colours the page renders; closing the window during a conversion.

Screenshots of every step are kept in --shots (or $VELMORA_SCREENSHOTS), or
else in a folder of their own under the system's temporary folder, which the
test prints.

Under automation the program takes the open and save dialogs' answers from
the file named by VELMORA_AUTOMATION_DIALOGS; a dialog the file does not
answer opens for real.
"""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from webdriver import Driver, check, run_checks, wait_for

ARGS = None
DRIVER_PID = None  # this test's WebKitWebDriver, the program's ancestor
SIZES = [(690, 779), (660, 560)]


# --- processes ---------------------------------------------------------------

def start_session_bus():
    """A private D-Bus session bus: (process, address)."""
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, proc.stdout.readline().strip()


class FileManager:
    """The stand-in that owns org.freedesktop.FileManager1 on the test's bus."""

    def __init__(self, env, log):
        self.log = log
        self.proc = subprocess.Popen([os.path.join(ARGS.bin, "velmora-test-file-manager"), log], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.ready = self.proc.stdout.readline().strip() == "ready"

    def shown(self):
        return read_lines(self.log)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def read_lines(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f]
    except OSError:
        return []


def default_applications(root):
    """An XDG data and configuration home whose default application for
    text files and folders records what it is asked to open."""
    data, config = os.path.join(root, "data"), os.path.join(root, "config")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(config)
    opened = os.path.join(root, "opened.txt")
    viewer = os.path.join(root, "viewer.sh")
    with open(viewer, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{opened}'\n")
    os.chmod(viewer, 0o755)
    with open(os.path.join(data, "applications", "velmora-test-viewer.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Viewer\nExec={viewer} %f\n"
                "MimeType=text/plain;inode/directory;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=velmora-test-viewer.desktop\n"
                "inode/directory=velmora-test-viewer.desktop\n")
    return {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config}, opened


def processes():
    """(pid, ppid, name, state) of every process."""
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                line = f.read()
        except OSError:
            continue
        name = line[line.index("(") + 1:line.rindex(")")]
        rest = line[line.rindex(")") + 2:].split()
        out.append((int(pid), int(rest[1]), name, rest[0]))
    return out


def desktop_pids():
    """The program's processes among the descendants of this test's
    WebKitWebDriver: other tests run windows of their own at the same time."""
    procs = processes()
    family = {DRIVER_PID}
    grew = True
    while grew:
        grew = False
        for p, pp, _, _ in procs:
            if pp in family and p not in family:
                family.add(p)
                grew = True
    return [p for p, _, n, s in procs if p in family and n.startswith("velmora-deskto") and s != "Z"]


def ffmpeg_children(parent):
    return [p for p, pp, n, s in processes() if n == "ffmpeg" and pp == parent and s != "Z"]


# --- X events ------------------------------------------------------------------

class X:
    def __init__(self, env, shots):
        self.env = env
        self.shots = shots

    def run(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)

    def windows(self):
        """The ids of every visible window."""
        return set(self.run("search", "--onlyvisible", "--name", "").stdout.split())

    def geometry(self, wid):
        found = self.geometry_if_there(wid)
        if found is None:
            raise RuntimeError(f"window {wid} has no geometry: it is gone")
        return found

    def geometry_if_there(self, wid):
        """(x, y, width, height), or None for a window that went away since
        it was listed (the toolkit's short-lived windows do)."""
        out = self.run("getwindowgeometry", wid).stdout
        if "Position: " not in out or "Geometry: " not in out:
            return None
        x, y = (int(v) for v in out.split("Position: ")[1].split()[0].split(","))
        w, h = (int(v) for v in out.split("Geometry: ")[1].split()[0].split("x"))
        return x, y, w, h

    def window(self, name, timeout=60):
        """The id of the visible window titled `name`, once there is one."""
        def find():
            ids = self.run("search", "--onlyvisible", "--name", f"^{name}$").stdout.split()
            return ids[-1] if ids else None
        return wait_for(find, timeout)

    def focus(self, wid):
        self.run("windowfocus", "--sync", wid)

    def key(self, *keys):
        for k in keys:
            self.run("key", "--clearmodifiers", k)

    def type(self, text):
        self.run("type", "--delay", "15", text)

    def click_at(self, x, y):
        self.run("mousemove", "--sync", str(int(x)), str(int(y)))
        self.run("click", "1")

    def shot(self, name):
        """The whole screen, the toolkit's own windows included."""
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=False)
        return path

    def mean_brightness(self, png, x, y, w, h):
        out = subprocess.run(["convert", png, "-crop", f"{int(w)}x{int(h)}+{int(x)}+{int(y)}", "-colorspace", "Gray",
                              "-format", "%[fx:mean]", "info:"], capture_output=True, text=True)
        return float(out.stdout.strip() or "1")


# --- WebDriver -----------------------------------------------------------------

def answer_dialogs(answers_file, **answers):
    """Answers for the open ("open") and save ("save") dialogs; a dialog
    without an answer opens for real."""
    with open(answers_file, "w") as f:
        json.dump(answers, f)


# Every text change of the progress line, and where the button and the line
# stood at that moment.
BUSY_LOG = """
window.__busy = [];
new MutationObserver(function () {
  var busy = document.getElementById('busy');
  var inView = function (e) { var r = e.getBoundingClientRect();
    return !e.closest('[hidden]') && r.top >= 0 && r.bottom <= window.innerHeight; };
  if (busy.hasAttribute('hidden')) return;
  window.__busy.push({text: busy.textContent, button: inView(document.getElementById('convert')), line: inView(busy)});
}).observe(document.getElementById('busy'), {childList: true, characterData: true, subtree: true, attributes: true});
"""

# Set before an input is chosen: becomes true once the row has been busy
# reading it and is done.
READ_WATCH = """
window.__read = false;
var row = document.getElementById('in-row'), busy = false;
new MutationObserver(function (m, obs) {
  if (row.getAttribute('aria-busy') === 'true') { busy = true; return; }
  if (busy) { window.__read = true; obs.disconnect(); }
}).observe(row, {attributes: true, attributeFilter: ['aria-busy']});
"""

# What every piece of text the page shows is drawn with: its colour, the
# background colour and opacity of it and each element around it, its size
# and weight. The contrast is computed in the test from these.
TEXT_STYLES = """
var out = [];
var own = function (e) {
  if (e.tagName === 'INPUT' || e.tagName === 'SELECT') return e.value;
  var t = '';
  for (var n = e.firstChild; n; n = n.nextSibling) if (n.nodeType === 3) t += n.textContent;
  return t.trim();
};
document.querySelectorAll('body *').forEach(function (e) {
  var text = own(e);
  if (!text || e.closest('[hidden]') || !e.getClientRects().length || e.tagName === 'SCRIPT' || e.tagName === 'STYLE' ||
      e.tagName === 'OPTION' || e.tagName === 'TITLE') return;
  var st = getComputedStyle(e);
  if (st.visibility !== 'visible') return;
  // Inactive controls are exempt from the contrast rule.
  var inactive = !!e.closest(':disabled, [aria-disabled="true"], .disabled, .locked');
  var chain = [];
  for (var a = e; a; a = a.parentElement) {
    var s = getComputedStyle(a);
    chain.unshift({bg: s.backgroundColor, opacity: parseFloat(s.opacity)});
  }
  out.push({text: text.slice(0, 60), id: e.id || e.className, color: st.color, size: parseFloat(st.fontSize),
            weight: parseInt(st.fontWeight, 10), chain: chain, inactive: inactive});
});
return out;
"""


def rgba(text):
    inner = text[text.index("(") + 1:text.rindex(")")].replace("/", ",")
    parts = [float(p) for p in inner.replace(",", " ").split()]
    return parts[0], parts[1], parts[2], (parts[3] if len(parts) > 3 else 1.0)


def over(top, under):
    """`top` (r, g, b, a) composited over the opaque `under`."""
    r, g, b, a = top
    return tuple(a * c + (1 - a) * u for c, u in zip((r, g, b), under))


def rendered(chain, color):
    """The opaque colour drawn where the text is (or, with no colour, its
    background): each element's background over what lies beneath it, and
    its content faded by its opacity over that same ground."""
    def draw(i, under):
        layer = over(rgba(chain[i]["bg"]), under)
        inner = draw(i + 1, layer) if i + 1 < len(chain) else (over(rgba(color), layer) if color else layer)
        o = chain[i]["opacity"]
        return tuple(o * c + (1 - o) * u for c, u in zip(inner, under))
    return draw(0, (255.0, 255.0, 255.0))


def luminance(rgb):
    def lin(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def check_contrast(s, where):
    """Every small text (under 24 px, or 18.66 px bold) reads at 4.5:1."""
    low = []
    for t in s.js(TEXT_STYLES):
        if t["inactive"]:
            continue
        large = t["size"] >= 24 or (t["size"] >= 18.66 and t["weight"] >= 700)
        ratio = contrast(rendered(t["chain"], t["color"]), rendered(t["chain"], None))
        if not large and ratio < 4.5:
            low.append(f"{t['text']!r} ({t['id']}) {ratio:.2f}:1")
    check(not low, f"{where}: every small text at 4.5:1 or more" + (f" (below: {'; '.join(low)})" if low else ""))


# --- fixtures --------------------------------------------------------------------

def warped_set(path, media_dir):
    """A Live Set of two tracks whose clips are warped without warp markers
    (they play stretched), one more of a file that is nowhere."""
    def clip(i, warped, media):
        start = 4 * i
        return (f'<AudioClip Id="{i}" Time="{start}"><CurrentStart Value="{start}" /><CurrentEnd Value="{start + 4}" />'
                f'<Name Value="clip {i}" /><IsWarped Value="{"true" if warped else "false"}" />'
                f'<SampleRef><FileRef><Path Value="{media}" /></FileRef></SampleRef></AudioClip>')
    here = os.path.join(media_dir, "Loop.wav")
    with open(here, "wb") as f:
        f.write(b"")
    tracks = ""
    for t, name in enumerate(["Drums", "Bass"]):
        clips = "".join(clip(10 * t + i, True, here) for i in range(2))
        if t == 1:
            clips += clip(19, False, "/nowhere/Gone.wav")
        tracks += (f'<AudioTrack Id="{t + 1}"><Name><EffectiveName Value="{name}" /></Name><DeviceChain><MainSequencer>'
                   f'<Sample><ArrangerAutomation><Events>{clips}</Events></ArrangerAutomation></Sample>'
                   '</MainSequencer></DeviceChain></AudioTrack>')
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Ableton MajorVersion="5" MinorVersion="11.0_11300"><LiveSet>'
           f'<Tracks>{tracks}</Tracks><MasterTrack><DeviceChain><Mixer><Tempo><Manual Value="120" /></Tempo></Mixer>'
           '</DeviceChain></MasterTrack></LiveSet></Ableton>\n')
    with gzip.open(path, "wb") as f:
        f.write(xml.encode())


def picture_bundle(path):
    """An FCPXML bundle whose timeline holds no audio (a gap)."""
    os.makedirs(path)
    with open(os.path.join(path, "Info.fcpxml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n<fcpxml version="1.10"><resources>'
                '<format id="r1" frameDuration="1/25s" width="1920" height="1080"/></resources><library>'
                '<event name="E"><project name="Picture"><sequence format="r1" duration="10s" tcStart="0s"><spine>'
                '<gap offset="0s" duration="10s" start="0s"/></spine></sequence></project></event></library>'
                '</fcpxml>\n')


def duplicate_attribute_set(path):
    """A Live Set whose one clip carries an attribute twice: not XML."""
    xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<Ableton><LiveSet><Tracks><AudioTrack Id="1"><DeviceChain>'
           '<MainSequencer><Sample><ArrangerAutomation><Events><AudioClip Id="0" Time="0" Time="4">'
           '<CurrentStart Value="0" /><CurrentEnd Value="4" /></AudioClip></Events></ArrangerAutomation></Sample>'
           '</MainSequencer></DeviceChain></AudioTrack></Tracks><MasterTrack><DeviceChain><Mixer><Tempo>'
           '<Manual Value="120" /></Tempo></Mixer></DeviceChain></MasterTrack></LiveSet></Ableton>\n')
    with gzip.open(path, "wb") as f:
        f.write(xml.encode())


def make_inputs(tmp):
    bin_ = ARGS.bin
    inputs = {}
    ex = os.path.join(tmp, "example")
    subprocess.run([os.path.join(bin_, "velmora-example"), ex], check=True, stdout=subprocess.DEVNULL)
    inputs["aaf"] = os.path.join(ex, "Example.aaf")
    sets = os.path.join(tmp, "sets")
    inputs["set"] = os.path.join(sets, "Example Project", "Example.als")
    subprocess.run([os.path.join(bin_, "velmora"), "--bpm", "120", "--markers", "--fades", "--clip-gain", "import",
                    inputs["aaf"], inputs["set"]], check=True, stdout=subprocess.DEVNULL)
    cuts = os.path.join(tmp, "cuts")
    os.makedirs(cuts)
    inputs["bundle"] = os.path.join(cuts, "Cut.fcpxmld")
    subprocess.run([os.path.join(bin_, "velmora"), "--markers", "--fades", "export", inputs["set"], inputs["bundle"]],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(os.path.join(cuts, "Cut Report.txt"))
    inputs["warped"] = os.path.join(sets, "Warped.als")
    warped_set(inputs["warped"], sets)
    inputs["large"] = os.path.join(sets, "Large.als")
    subprocess.run([os.path.join(bin_, "velmora-test-fixture"), "--large-set", "96", "250", inputs["large"]],
                   check=True)
    fifo = os.path.join(tmp, "fifo")
    subprocess.run([os.path.join(bin_, "velmora-test-fixture"), fifo], check=True)
    inputs["fifo"] = os.path.join(fifo, "Cut.aaf")
    fifo_channel = os.path.join(tmp, "fifo-channel")
    subprocess.run([os.path.join(bin_, "velmora-test-fixture"), "--channel", fifo_channel], check=True)
    inputs["fifo-channel"] = os.path.join(fifo_channel, "Cut.aaf")
    damaged = os.path.join(tmp, "damaged")
    os.makedirs(damaged)
    inputs["picture"] = os.path.join(damaged, "Picture.fcpxmld")
    picture_bundle(inputs["picture"])
    inputs["duplicate"] = os.path.join(damaged, "Duplicate.als")
    duplicate_attribute_set(inputs["duplicate"])
    inputs["dangling"] = os.path.join(damaged, "Moved.aaf")
    os.symlink(os.path.join(damaged, "gone", "Moved.aaf"), inputs["dangling"])
    return inputs


# --- the run -----------------------------------------------------------------------

def run(tmp):
    global DRIVER_PID
    answers = os.path.join(tmp, "dialogs.json")
    answer_dialogs(answers)
    inputs = make_inputs(tmp)
    bus, address = start_session_bus()
    xdg, opened = default_applications(os.path.join(tmp, "xdg"))
    # A home folder of the test's own, holding one timeline.
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    with open(os.path.join(home, "Home Cut.aaf"), "wb") as f:
        f.write(b"not yet an AAF")
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1", VELMORA_AUTOMATION_DIALOGS=answers,
               HOME=home, **xdg)
    env.pop("VELMORA_DEV_PASSTHROUGH", None)
    manager = FileManager(env, os.path.join(tmp, "shown.txt"))
    try:
        check(manager.ready, "stand-in file manager owns org.freedesktop.FileManager1 on the private bus")
        with Driver(env) as driver:
            DRIVER_PID = driver.driver.pid
            s = driver.session(os.path.join(ARGS.bin, "velmora-desktop"), shots=ARGS.shots)
            x = X(driver.env, ARGS.shots)
            drive(s, x, tmp, answers, inputs, manager, opened)
    finally:
        if manager.proc.poll() is None:
            manager.stop()
        bus.terminate()
        bus.wait(10)


def drive(s, x, tmp, answers, inputs, manager, opened):
    wid = x.window("Velmora")
    steps = [opening, keyboard, first_open_dialog, tempo_and_results, bundle_and_dialog_folders, race, format_texts,
             passthrough_dialog_and_warnings, free_names_per_format, inputs_the_conversion_refuses,
             progress_and_cancel, drop_down_theme, close_during_conversion]
    for step in steps:
        print(f"--- {step.__name__}", flush=True)
        step(s, x, wid, tmp, answers, inputs, manager, opened)


def opening(s, x, wid, tmp, answers, inputs, manager, opened):
    check(s.cmd("GET", "/title") == "Velmora", "window title is Velmora")
    rect = s.cmd("GET", "/window/rect")
    check((rect["width"], rect["height"]) == (690, 779), f"window opens at 690 x 779 (got {rect['width']} x {rect['height']})")
    s.cmd("POST", "/window/rect", {"width": 400, "height": 300})
    rect = wait_for(lambda: s.cmd("GET", "/window/rect"), 2)
    check(rect["width"] >= 660 and rect["height"] >= 560, f"window no smaller than 660 x 560 (got {rect['width']} x {rect['height']})")
    s.cmd("POST", "/window/rect", {"width": 690, "height": 779})
    check(s.text("#version") == "v1.2", "title bar shows v1.2")
    check(s.js("return getComputedStyle(document.body).backgroundColor") == "rgb(22, 22, 22)", "background #161616")
    check(s.js("return document.documentElement.outerHTML.indexOf('{{') < 0"), "every placeholder filled")
    check(s.js("return document.getElementById('fps').selectedOptions[0].textContent") == "as imported",
          "frame rate opens on 'as imported'")
    check(s.js("return document.getElementById('timesig').value") == "4/4", "time signature opens on 4/4")
    check(s.js("return document.getElementById('bpm').value") == "120", "tempo field holds 120")
    check(not s.visible('[data-row="muted"]'), "muted cell hidden for import")
    check(s.visible('[data-row="extract_video_audio"]'), "extract video audio shown for import")
    check(s.js("return document.getElementById('convert').disabled") is True, "convert disabled without input")
    check(s.js("return document.body.textContent.indexOf('Finder') < 0 && document.body.innerHTML.indexOf('Cmd+J') < 0"),
          "no Finder and no Cmd+J on this platform")
    for w, h in SIZES:
        s.size(w, h)
        check(s.in_view("#convert"), f"{w} x {h}: the button is in view")
        s.shot(f"01-start-{w}x{h}")
    s.size(690, 779)
    check_contrast(s, "start, import")


# The controls in reading order, as Tab reaches them.
IMPORT_ORDER = ["card-import", "card-export", "in-action", "out-action", "collect-switch", "bpm", "timesig",
                "video", "markers", "clip_gain", "fades", "volume_automation", "pan", "colors", "extract_video_audio"]
EXPORT_ORDER = ["card-import", "card-export", "in-action", "out-action", "collect-switch", "deliver", "fps",
                "video", "markers", "clip_gain", "fades", "volume_automation", "pan", "colors", "muted"]


def tab_through(s, x, wid, count):
    """Presses Tab `count` times from the top of the page; what held the
    focus each time, and whether that showed."""
    s.js("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0);")
    x.focus(wid)
    seen = []
    for _ in range(count):
        before = s.focused()
        x.key("Tab")
        wait_for(lambda: s.focused() != before, 10, 0.02)
        seen.append((s.focused(), s.js("var st = getComputedStyle(document.activeElement);"
                                       "return st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0;")))
    return seen


def keyboard(s, x, wid, tmp, answers, inputs, manager, opened):
    seen = tab_through(s, x, wid, len(IMPORT_ORDER))
    check([f for f, _ in seen] == IMPORT_ORDER, f"import: Tab reaches every control in reading order ({[f for f, _ in seen]})")
    check(all(v for _, v in seen), "import: the focus is visible on every control")
    # Roles and names.
    check(s.attr(".cards", "role") == "radiogroup" and s.attr("#card-import", "role") == "radio"
          and s.attr("#card-import", "aria-checked") == "true", "direction cards are a radio group")
    names = s.js("return Array.prototype.map.call(document.querySelectorAll('[role=switch]'), function (e) {"
                 "var ids = e.getAttribute('aria-labelledby'); return ids ? document.getElementById(ids).textContent : '';})")
    check(all(names) and "Markers" in names and "Collect media into project" in names, f"every switch has a name ({names})")
    check(s.attr("#dialog-card", "role") == "dialog" and s.attr("#dialog-card", "aria-modal") == "true",
          "the dialog is a modal dialog")
    # Space and Enter act.
    s.js("document.querySelector('[data-key=markers]').focus()")
    x.focus(wid)
    x.key("space")
    check(wait_for(lambda: s.attr('[data-key="markers"]', "aria-checked") == "false", 10), "Space switches Markers off")
    x.key("Return")
    check(wait_for(lambda: s.attr('[data-key="markers"]', "aria-checked") == "true", 10), "Enter switches it on again")
    s.js("document.getElementById('card-export').focus()")
    x.key("Return")
    check(wait_for(lambda: s.attr("#card-export", "aria-checked") == "true", 10) and s.visible("#deliver-row"),
          "Enter on the export card chooses export")
    x.key("Left")
    check(wait_for(lambda: s.attr("#card-import", "aria-checked") == "true", 10), "an arrow key moves the choice back")
    x.key("Right")
    wait_for(lambda: s.attr("#card-export", "aria-checked") == "true", 10)
    seen = tab_through(s, x, wid, len(EXPORT_ORDER))
    check([f for f, _ in seen] == EXPORT_ORDER, f"export: Tab reaches every control in reading order ({[f for f, _ in seen]})")
    s.shot("02-keyboard-export")
    s.js("document.getElementById('card-import').focus()")
    x.key("space")
    wait_for(lambda: s.attr("#card-import", "aria-checked") == "true", 10)


def choose(s, answers, path, name, direction_card=None):
    if direction_card:
        s.click(direction_card)
    answer_dialogs(answers, open=path)
    s.js(READ_WATCH)
    s.click("#in-action")
    return wait_for(lambda: s.js("return window.__read") and s.text("#in-name") == name, 120)


def converted(s, timeout=300):
    return wait_for(lambda: s.visible("#results") or s.text("#busy") == "Conversion cancelled.", timeout)


def tempo_and_results(s, x, wid, tmp, answers, inputs, manager, opened):
    check(choose(s, answers, inputs["aaf"], "Example.aaf"), "the example AAF chosen")
    check(s.text("#tempo-meta").startswith("AAF files carry neither"), "tempo row speaks of the AAF input")
    project = os.path.join(os.path.dirname(inputs["aaf"]), "Example Project")
    # An invalid tempo: said at the field, nothing converted, the field kept.
    s.js("document.getElementById('bpm').focus(); document.getElementById('bpm').select();")
    x.focus(wid)
    x.type("5")
    s.js("document.getElementById('convert').focus()")
    x.key("Return")
    check(wait_for(lambda: s.visible("#bpm-error"), 10), "an invalid tempo is refused at its field")
    check(s.text("#bpm-error") == "Enter a tempo from 20 to 999 BPM.", f"the field says the range ({s.text('#bpm-error')})")
    check(s.attr("#bpm", "aria-invalid") == "true" and s.focused() == "bpm", "the field is marked and has the focus")
    check(s.js("return document.getElementById('bpm').value") == "5", "the tempo typed stays in the field")
    check(not s.visible("#busy") and not s.visible("#results") and not os.path.exists(project), "nothing converted")
    s.shot("03-invalid-tempo")
    check_contrast(s, "invalid tempo")
    s.js("document.getElementById('bpm').select()")
    x.type("98.5")
    check(wait_for(lambda: not s.visible("#bpm-error"), 10), "a valid tempo clears the message")

    # Convert by keyboard; the result.
    s.js(BUSY_LOG)
    s.js("document.getElementById('convert').focus()")
    x.key("Return")
    check(converted(s), "import finished")
    check(s.text("#result .rhead") == "Live project created", "result head: Live project created")
    als = os.path.join(project, "Example.als")
    check(s.text("#rpath") == als and os.path.isfile(als), "result path is the new Live Set")
    check(s.text("#result").find("Samples/") >= 0, "the result says where the extracted audio sits (a Samples folder was made)")
    log = s.js("return window.__busy")
    check(log and all(b["button"] and b["line"] for b in log), "690 x 779: button and progress line in view throughout")
    busy = [b["text"] for b in log]
    check(any(t.startswith("Building tracks — track 3 of 3 · 0:") for t in busy),
          f"progress shows the track, the count and the time ({busy})")
    check(any(t.startswith("Extracting embedded audio — media file 1 of 1 · ") for t in busy), "progress shows media files")
    # The path can be selected and copied.
    s.drag_across("#rpath")
    check(wait_for(lambda: s.js("return window.getSelection().toString().trim()") == als, 10),
          "the result path can be selected")
    # Show in folder: the desktop's file manager is asked.
    check(s.text("#reveal") == "Show in folder", "the action is named for this platform")
    s.click("#reveal")
    uri = "file://" + urllib.request.pathname2url(als)
    check(wait_for(lambda: uri in manager.shown(), 30), f"the file manager was asked to show {uri}")
    # The report opens on click.
    report = os.path.join(project, "Example Report.txt")
    check(s.attr("#report-link", "title") == "Example Report.txt", "the report is named")
    s.click("#report-link")
    check(wait_for(lambda: report in read_lines(opened), 30), "the report opened with its default application")
    # The protocol by keyboard.
    s.js("document.getElementById('protocol-toggle').focus()")
    x.focus(wid)
    x.key("Return")
    check(wait_for(lambda: s.visible("#protocol") and s.attr("#protocol-toggle", "aria-expanded") == "true", 10),
          "Enter opens the protocol")
    check("Report:" in s.text("#protocol"), "protocol holds the report lines")
    s.shot("04-import-result")
    check_contrast(s, "import result")
    # Without a file manager on the bus the folder opens instead.
    manager.stop()
    s.click("#reveal")
    check(wait_for(lambda: project in read_lines(opened), 30), "without a file manager the folder opens")
    # A new input clears the result.
    check(choose(s, answers, inputs["fifo"], "Cut.aaf"), "another input chosen")
    check(not s.visible("#results"), "a new input clears the previous result")
    # A choice that cannot be an input (gone since it was chosen) says why;
    # the input stays.
    answer_dialogs(answers, open=os.path.join(tmp, "Gone.aaf"))
    s.click("#in-action")
    check(wait_for(lambda: s.text("#in-meta") == "file not found", 30) and s.text("#in-name") == "Cut.aaf"
          and not s.js("return document.getElementById('convert').disabled"), "a refused choice says why, the input stays")


def first_open_dialog(s, x, wid, tmp, answers, inputs, manager, opened):
    # Before any input the open dialog starts in the home folder: a bare
    # name typed there is found there.
    answer_dialogs(answers)  # a real dialog
    s.js("document.getElementById('card-import').click()")
    s.js(READ_WATCH)
    s.js("document.getElementById('in-action').focus()")
    x.focus(wid)
    x.key("Return")
    dialog = x.window("Open")
    check(bool(dialog), "the first open dialog opens")
    x.shot("04-first-open-dialog")
    x.focus(dialog)
    x.key("ctrl+l")
    x.type("Home Cut.aaf")
    x.key("Return")
    check(wait_for(lambda: s.js("return window.__read") and s.text("#in-name") == "Home Cut.aaf", 60),
          f"the first open dialog started in the home folder ({s.text('#in-name')})")


def bundle_and_dialog_folders(s, x, wid, tmp, answers, inputs, manager, opened):
    answer_dialogs(answers)  # the real dialogs from here
    s.js(READ_WATCH)
    s.js("document.getElementById('in-action').focus()")
    x.focus(wid)
    x.key("Return")
    dialog = x.window("Open")
    check(bool(dialog), "the open dialog opens")
    x.shot("05-open-dialog")
    x.focus(dialog)
    x.key("ctrl+l")
    x.type(inputs["bundle"])
    x.key("Return")
    check(wait_for(lambda: s.js("return window.__read") and s.text("#in-name") == "Cut.fcpxmld", 60),
          "the bundle is chosen as one file")
    check(s.text("#in-meta").startswith("FCPXML bundle · 3 tracks"), f"and read as a bundle ({s.text('#in-meta')})")
    check(s.text("#tempo-meta").startswith("FCPXML files carry neither"), "the tempo row speaks of FCPXML")
    for key in ("pan", "colors"):
        check(s.js("return document.querySelector('[data-row=%s]').classList.contains('disabled')" % key)
              and s.attr(f'[data-key="{key}"]', "aria-checked") == "false"
              and s.text(f"#gap-{key}") == " — not in FCPXML", f"{key}: dimmed, off and named for FCPXML")
    check(not s.js("return document.querySelector('[data-row=volume_automation]').classList.contains('disabled')"),
          "volume automation stays on: FCPXML carries it")
    s.shot("06-bundle-chosen")
    # The save dialog opens beside the input: its proposed name is saved there.
    s.js("document.getElementById('out-action').focus()")
    x.focus(wid)
    x.key("Return")
    save = x.window("Save")
    check(bool(save), "the save dialog opens")
    x.shot("07-save-dialog")
    x.focus(save)
    x.key("Return")
    cuts = os.path.dirname(inputs["bundle"])
    check(wait_for(lambda: s.text("#out-meta") == os.path.join(cuts, "Cut.als"), 30),
          f"the save dialog opened in the input's folder ({s.text('#out-meta')})")
    s.click("#out-action")  # Clear: the default output beside the bundle
    s.click("#convert")
    check(converted(s), "bundle import finished")
    check(s.text("#rpath") == os.path.join(cuts, "Cut Project", "Cut.als"), f"the project sits beside the bundle ({s.text('#rpath')})")
    check(sorted(os.listdir(inputs["bundle"])) == ["Info.fcpxml"], "nothing was written into the bundle")
    check("nothing was copied into it" in s.text("#result"), "no Samples folder, none named")
    s.shot("08-bundle-result")
    # The open dialog starts in the folder of the last input: a bare name
    # typed there is found there.
    s.js(READ_WATCH)
    s.js("document.getElementById('in-action').focus()")
    x.focus(wid)
    x.key("Return")
    dialog = x.window("Open")
    x.focus(dialog)
    x.key("ctrl+l")
    x.type("Cut.fcpxmld")
    x.key("Return")
    check(wait_for(lambda: s.js("return window.__read") and s.text("#in-name") == "Cut.fcpxmld", 60)
          and not s.visible("#results"), "the open dialog started in the last input's folder")


def race(s, x, wid, tmp, answers, inputs, manager, opened):
    s.size(660, 560)
    check(choose(s, answers, inputs["set"], "Example.als", "#card-export"), "a small set chosen")
    # The moment the row names the large set, the page is asked to convert.
    s.js("""
      window.__race = null;
      var name = document.getElementById('in-name'), button = document.getElementById('convert');
      new MutationObserver(function (m, obs) {
        if (name.textContent !== 'Large.als' || window.__race) return;
        window.__race = {disabled: button.disabled, busy: document.getElementById('in-row').getAttribute('aria-busy'),
                         meta: document.getElementById('in-meta').textContent};
        button.click();
        obs.disconnect();
      }).observe(name, {childList: true, characterData: true, subtree: true});
    """)
    answer_dialogs(answers, open=inputs["large"])
    s.click("#in-action")
    check(wait_for(lambda: s.js("return window.__race"), 60), "the row shows the new choice at once")
    race_state = s.js("return window.__race")
    check(race_state["disabled"] and race_state["busy"] == "true" and race_state["meta"] == "Reading the file …",
          f"while it is read the row is busy and Create waits ({race_state})")
    s.shot("09-large-set-reading")
    check(wait_for(lambda: (s.text("#in-meta") or "").startswith("96 tracks · 24000 clips"), 120),
          f"the large set is read ({s.text('#in-meta')})")
    sets = os.path.dirname(inputs["large"])
    check(not s.visible("#results") and not os.path.exists(os.path.join(os.path.dirname(inputs["set"]), "Example.aaf")),
          "the earlier set was not exported")
    s.js(BUSY_LOG)
    s.click("#convert")
    check(converted(s), "export of the large set finished")
    check(s.text("#rpath") == os.path.join(sets, "Large.aaf"), f"the file shown is the file converted ({s.text('#rpath')})")
    busy = s.js("return window.__busy")
    texts = [b["text"] for b in busy]
    check(any(t.startswith("Reading the Live Set · 0:") for t in texts), f"export progress: reading ({texts[:3]})")
    check(any(t.startswith("Writing the AAF — track ") and " of 96 · " in t for t in texts), "export progress: track k of n")
    check(busy and all(b["button"] and b["line"] for b in busy), "660 x 560: button and progress line in view throughout")
    s.shot("10-large-set-exported")


def format_texts(s, x, wid, tmp, answers, inputs, manager, opened):
    s.size(690, 779)
    check(choose(s, answers, inputs["set"], "Example.als"), "the set chosen for export")
    cases = [
        ("aaf", "24", [], "for the AAF timecode track"),
        ("fcpx", "24", ["pan", "colors"], "the FCPXML sequence"),
        ("fcpx", "none", ["pan", "colors"], "FCPXML needs a frame rate"),
        ("fcpxd", "120", ["pan", "colors"], "Final Cut has no 120 fps sequence"),
        ("premiere", "none", ["volume_automation", "pan", "colors"], "Premiere XML needs a frame rate"),
        ("premiere", "", ["volume_automation", "pan", "colors"], "as imported: the timecode starts where"),
        ("aaf", "none", [], "no timecode track"),
    ]
    for deliver, fps, dimmed, hint in cases:
        s.js("var d = document.getElementById('deliver'); d.value = arguments[0]; d.dispatchEvent(new Event('change'));"
             "var f = document.getElementById('fps'); f.value = arguments[1]; f.dispatchEvent(new Event('change'));",
             deliver, fps)
        got = s.js("return Array.prototype.filter.call(document.querySelectorAll('#features .cell:not([hidden])'),"
                   "function (c) { return c.classList.contains('disabled'); }).map(function (c) { return c.dataset.row; })")
        check(got == dimmed, f"{deliver}: dimmed {got}")
        fmt = "Premiere XML" if deliver == "premiere" else "FCPXML"
        check(all(s.attr(f'[data-key="{k}"]', "aria-checked") == "false" and s.text(f"#gap-{k}") == f" — not in {fmt}"
                  for k in dimmed), f"{deliver}: dimmed switches are off and name the format")
        meta = s.text("#fps-meta")
        check(meta.startswith(hint) and (deliver == "aaf" or "AAF" not in meta), f"{deliver} {fps}: frame-rate hint ({meta})")
    check(s.attr('[data-key="pan"]', "aria-checked") == "true", "back on AAF the switches are as they were")
    s.js("var d = document.getElementById('deliver'); d.value = 'fcpxd'; d.dispatchEvent(new Event('change'));")
    check("bundle" in s.text("#collect-meta"), "collect row speaks of the bundle")
    s.shot("11-export-fcpxmld")
    # A set with stretched clips for an FCPXML delivery: no word of AAF.
    check(choose(s, answers, inputs["warped"], "Warped.als"), "the warped set chosen")
    warns = s.js("return Array.prototype.map.call(document.querySelectorAll('#in-warn .warn'), function (w) {"
                 "return [w.querySelectorAll('svg').length, w.textContent]; })")
    check(len(warns) == 2 and all(n == 1 for n, _ in warns), f"one sign for each of the two warnings ({warns})")
    check(all("AAF" not in t for _, t in warns) and "Ctrl+J" in warns[0][1], "the warnings name no format, and this platform's keys")
    for w, h in SIZES:
        s.size(w, h)
        check(s.in_view("#convert"), f"{w} x {h}: with a warning the button is in view")
        s.shot(f"12-warnings-{w}x{h}")
    s.size(690, 779)
    check_contrast(s, "export with warnings")
    s.js("var d = document.getElementById('deliver'); d.value = 'aaf'; d.dispatchEvent(new Event('change'));")


def passthrough_dialog_and_warnings(s, x, wid, tmp, answers, inputs, manager, opened):
    # The warped set as AAF: its warning lists the tracks as one item.
    s.click("#convert")
    check(converted(s), "warped set exported")
    items = s.js("return Array.prototype.map.call(document.querySelectorAll('#result .rline.w'), function (w) {"
                 "return [w.querySelectorAll('svg').length, w.querySelectorAll('li').length, w.textContent]; })")
    stretched = [i for i in items if "time-stretched" in i[2]]
    check(all(n == 1 for n, _, _ in items) and stretched and stretched[0][1] == 2,
          f"one sign per warning, its tracks listed under it ({items})")
    check(not s.js("return Array.prototype.some.call(document.querySelectorAll('#result .rline'), function (l) {"
                   "return l.textContent.indexOf('    ') === 0; })"), "no list line stands as a warning of its own")
    # The export's own warning and its report name the keys as the window
    # does on this platform.
    check(stretched and "(Ctrl+J)" in stretched[0][2] and "Cmd+J" not in s.text("#result"),
          f"the export's warning names Ctrl+J ({stretched[0][2] if stretched else None})")
    report = os.path.join(os.path.dirname(inputs["warped"]), "Warped Report.txt")
    with open(report, encoding="utf-8") as f:
        written = f.read()
    check("(Ctrl+J)" in written and "Cmd+J" not in written, "the report names Ctrl+J too")
    s.shot("13-warnings-result")
    # The never-opened set: the dialog, by keyboard.
    check(choose(s, answers, inputs["set"], "Example.als"), "the never-opened set chosen")
    s.js("document.getElementById('convert').focus()")
    x.focus(wid)
    x.key("Return")
    check(wait_for(lambda: s.visible("#dialog"), 10), "the pass-through dialog opens")
    check(s.focused() == "dialog-continue", "the dialog takes the focus")
    # Both directions, as X key events: WebKitGTK gives Shift+Tab another
    # key name than Tab. Each key is waited for until the page has seen it.
    s.js("window.__tabs = 0; document.addEventListener('keydown', function (e) {"
         " if (e.code === 'Tab') window.__tabs++; }, true);")
    for n, key in enumerate(["Tab", "shift+Tab", "shift+Tab", "Tab"], 1):
        x.key(key)
        seen = wait_for(lambda: s.js("return window.__tabs") >= n, 10, 0.02)
        check(seen and s.focused() == "dialog-continue", f"{key} stays in the dialog (focus on {s.focused()})")
    check_contrast(s, "dialog")
    s.shot("14-passthrough-dialog")
    x.key("Escape")
    check(wait_for(lambda: not s.visible("#dialog"), 10) and s.focused() == "convert", "Escape closes it, the focus returns")
    check(not s.visible("#busy"), "nothing converted")
    x.key("Return")
    wait_for(lambda: s.visible("#dialog"), 10)
    x.key("Return")
    check(converted(s), "export after Continue")
    check(s.text("#result .rhead") == "AAF created", "export result: AAF created")
    notes = s.js("return Array.prototype.map.call(document.querySelectorAll('#result .rline.note'), function (n) {"
                 "return [n.querySelectorAll('svg').length, n.textContent]; })")
    # Its media are here, so no placeholder note; the set's other NOTEs
    # (the return tracks it leaves out) stand for all.
    check(any(t.startswith("NOTE: ") for _, t in notes) and all(n == 0 for n, _ in notes),
          f"NOTEs are shown as notes, without a warning sign ({notes})")
    texts = [t for _, t in notes]
    check(len(texts) == len(set(texts)), "no note shown twice")
    s.shot("15-export-result")


def convert_by_keyboard(s, x, wid):
    """Create by the keyboard, through the pass-through dialog when it
    opens; whether the result came."""
    # The result of the conversion before is not this one's.
    s.js("document.getElementById('results').setAttribute('hidden', ''); document.getElementById('convert').focus()")
    x.focus(wid)
    x.key("Return")
    wait_for(lambda: s.visible("#dialog") or s.visible("#busy") or s.visible("#results"), 30)
    if s.visible("#dialog"):
        x.key("Return")
    return converted(s)


def free_names_per_format(s, x, wid, tmp, answers, inputs, manager, opened):
    # The set's folder holds its import's report and, from the step before,
    # Example.aaf with its report: each format finds its own name free.
    check(choose(s, answers, inputs["set"], "Example.als", "#card-export"), "the set chosen for export")
    folder = os.path.dirname(inputs["set"])
    check(os.path.exists(os.path.join(folder, "Example.aaf")), "the AAF export of the step before is there")
    for deliver, name in [("premiere", "Example.xml"), ("fcpx", "Example.fcpxml"), ("fcpxd", "Example.fcpxmld")]:
        s.js("var d = document.getElementById('deliver'); d.value = arguments[0]; d.dispatchEvent(new Event('change'));",
             deliver)
        check(convert_by_keyboard(s, x, wid) and s.text("#result .rhead") != "Conversion failed", f"{deliver} exported")
        check(s.text("#rpath") == os.path.join(folder, name), f"{deliver}: named {name} ({s.text('#rpath')})")
    s.shot("19-free-names")
    s.js("var d = document.getElementById('deliver'); d.value = 'aaf'; d.dispatchEvent(new Event('change'));")


def input_warnings(s):
    """[number of warning signs, text] of each line under the input's name."""
    return s.js("return Array.prototype.map.call(document.querySelectorAll('#in-warn .warn'), function (w) {"
                "return [w.querySelectorAll('svg').length, w.textContent]; })")


def press_create(s, x, wid):
    """A click on Create where a person would click, then a Tab; once the
    page has seen the Tab it has seen the click before it."""
    left, top, width, height = s.rect("#convert")
    ox, oy, _, _ = x.geometry(wid)
    s.js("window.__tabs = 0; document.addEventListener('keydown', function (e) {"
         " if (e.code === 'Tab') window.__tabs++; }, true);")
    x.click_at(ox + left + width / 2, oy + top + height / 2)
    x.key("Tab")
    return wait_for(lambda: s.js("return window.__tabs") >= 1, 10, 0.02)


def inputs_the_conversion_refuses(s, x, wid, tmp, answers, inputs, manager, opened):
    # The row says before Create why the conversion refuses the input, as
    # the command line says it and without the path, in the style of the
    # warnings, and there is nothing to create.
    cases = [
        ("card-import", inputs["picture"], "Picture.fcpxmld", "No audio clips found in the FCPXML."),
        ("card-export", inputs["duplicate"], "Duplicate.als", "This file is not well-formed XML: Attribute Time"),
    ]
    for card, path, name, reason in cases:
        s.js("window.scrollTo(0, 0); document.getElementById(arguments[0]).click()", card)
        s.js("document.getElementById('results').setAttribute('hidden', '')")
        check(choose(s, answers, path, name), f"{name} chosen")
        warns = input_warnings(s)
        check(len(warns) == 1 and warns[0][0] == 1 and warns[0][1].startswith(reason) and path not in warns[0][1],
              f"{name}: the reason under the name, with the warning sign, without the path ({warns})")
        check(not s.visible("#in-meta"), f"{name}: no summary ({s.text('#in-meta')!r})")
        check(s.js("return document.getElementById('convert').disabled") is True, f"{name}: Create is disabled")
        check(press_create(s, x, wid), f"{name}: the page took the click on Create and the key after it")
        check(not s.visible("#busy") and not s.visible("#results"), f"{name}: nothing converted")
        s.shot(f"20-refused-{name}")
        check_contrast(s, f"{name} refused")
    # A file that cannot be read now is only a doubt: the row says so and
    # Create stays; the conversion then says what is wrong.
    check(choose(s, answers, inputs["dangling"], "Moved.aaf", "#card-import"), "the link to a moved file chosen")
    check(s.text("#in-meta") == "file details could not be read — the conversion itself may still succeed",
          f"the row says the details could not be read ({s.text('#in-meta')})")
    warns = input_warnings(s)
    check(len(warns) == 1 and warns[0][0] == 1 and "'Moved.aaf': No such file or directory" in warns[0][1]
          and inputs["dangling"] not in warns[0][1], f"and why, without the path ({warns})")
    check(s.js("return document.getElementById('convert').disabled") is False, "Create stays enabled")
    s.shot("21-doubt")
    check(convert_by_keyboard(s, x, wid), "the doubtful input converted")
    check(s.text("#result .rhead") == "Conversion failed" and "No such file or directory" in s.text("#result"),
          f"the conversion says what is wrong ({s.text('#result')})")
    # The result scrolled into view: back to the top, the input cleared.
    s.js("document.getElementById('scroll').scrollTo(0, 0); document.getElementById('card-import').click()")


def progress_and_cancel(s, x, wid, tmp, answers, inputs, manager, opened):
    # The MXF's conversion at every size, then a channel taken out of a
    # two-channel MXF: both name the media file being converted.
    for key, (w, h) in [("fifo", size) for size in SIZES] + [("fifo-channel", (690, 779))]:
        project = os.path.join(os.path.dirname(inputs[key]), "Cut Project")
        s.size(w, h)
        check(choose(s, answers, inputs[key], "Cut.aaf", "#card-import"), f"{w} x {h}: the stalled-converter input {key} chosen")
        pid = desktop_pids()[0]
        # A double click: the second click must not cancel what the first
        # started.
        s.js("var b = document.getElementById('convert'); b.click(); b.click();")
        check(wait_for(lambda: s.text("#convert") == "Cancel", 10, 0.02), "import button becomes Cancel")
        check(wait_for(lambda: (s.text("#busy") or "").startswith("Converting media — media file 1 of 1"), 120),
              f"{key} progress: converting media file 1 of 1 ({s.text('#busy')})")
        # The line under it tells this step (the converter's line on the
        # file), or nothing while the converter has printed nothing yet (its
        # probe of the file waits): no line printed before the step.
        detail = s.text("#busy-detail") if s.visible("#busy-detail") else ""
        check(detail == "" or "Take 1.mxf" in detail, f"{key}: the line under it is of this step ({detail!r})")
        check(s.text("#busy").startswith("Converting media — media file 1 of 1: Take 1.mxf · "),
              f"{key} progress names the file ({s.text('#busy')})")
        if key == "fifo":
            check(wait_for(lambda: s.visible("#busy-detail")
                           and s.text("#busy-detail").startswith("Converting MXF audio: Take 1.mxf"), 30),
                  f"the converter's line on the file shows under it ({s.text('#busy-detail')!r})")
        check(s.text("#convert") == "Cancel", "a click within 500 ms does not cancel")
        check(s.in_view("#convert") and s.in_view("#busy"), f"{w} x {h}: Cancel and the progress line in view")
        locked = s.js("return [document.getElementById('in-action').disabled,"
                      " document.getElementById('card-export').getAttribute('aria-disabled'),"
                      " document.querySelector('[data-key=markers]').disabled,"
                      " getComputedStyle(document.getElementById('out-row')).opacity]")
        check(locked[0] and locked[1] == "true" and locked[2] and float(locked[3]) < 1, f"controls look disabled ({locked})")
        first = s.text("#busy")
        check(wait_for(lambda: s.text("#busy") != first, 30), "the elapsed time goes on while the converter waits")
        s.shot(f"16-converting-{key}-{w}x{h}")
        s.click("#convert")
        check(wait_for(lambda: s.text("#busy") == "Conversion cancelled.", 60), "busy line: Conversion cancelled.")
        check(not ffmpeg_children(pid), "converter process gone")
        check(not os.path.exists(project), "half-built project folder removed")
        check(not s.visible("#results"), "a cancelled conversion shows no result")
        check(s.text("#convert") == "Create Live Set" and not s.js("return document.getElementById('convert').disabled"),
              "button ready again")
        check(not s.js("return document.getElementById('in-action').disabled"), "controls enabled again")
        s.shot(f"17-cancelled-{key}-{w}x{h}")
    s.size(690, 779)


def drop_down_theme(s, x, wid, tmp, answers, inputs, manager, opened):
    x.focus(wid)
    left, top, width, height = s.rect("#timesig")
    ox, oy, _, _ = x.geometry(wid)
    before = x.windows()
    x.click_at(ox + left + width / 2, oy + top + height / 2)
    # The menu: a new window that opens at the drop-down's left edge. The
    # toolkit maps it at 1 x 1 before it takes its size: it counts once it
    # is at least as wide as half the drop-down and as high as it.
    def menu():
        for w in x.windows() - before:
            found = x.geometry_if_there(w)
            if found is None:
                continue
            mx, my, mw, mh = found
            if abs(mx - (ox + left)) < 24 and width / 2 <= mw < 400 and height <= mh < 600:
                return mx, my, mw, mh
        return None
    found = wait_for(menu, 20)
    check(bool(found), f"the drop-down menu opens ({found})")
    if found:
        brightness = x.mean_brightness(x.shot("18-drop-down"), *found)
        check(brightness < 0.35, f"the drop-down menu is drawn in the dark theme (mean brightness {brightness:.2f})")
    x.key("Escape")


def close_during_conversion(s, x, wid, tmp, answers, inputs, manager, opened):
    check(choose(s, answers, inputs["fifo"], "Cut.aaf"), "stalled-converter input chosen")
    pid = desktop_pids()[0]
    s.click("#convert")
    check(wait_for(lambda: (s.text("#busy") or "").startswith("Converting media"), 120), "converter running before the close")
    # Every converter the program starts until it ends is followed by its
    # process id: other tests running at the same time start converters too.
    ours = set(ffmpeg_children(pid))
    try:
        s.cmd("DELETE", "/window")
    except RuntimeError:
        pass

    def ended():
        ours.update(ffmpeg_children(pid))
        return pid not in desktop_pids()

    check(wait_for(ended, 60), "program ends after the window closes")
    check(not [p for p, pp, n, st in processes() if p in ours and n == "ffmpeg" and st != "Z"],
          "no orphaned converter process")
    check(not os.path.exists(os.path.join(os.path.dirname(inputs["fifo"]), "Cut Project")),
          "no half-built folder after the close")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--shots", default=os.environ.get("VELMORA_SCREENSHOTS", ""))
    ARGS = parser.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver", "xdotool", "dbus-daemon", "import", "convert"):
        if not shutil.which(tool):
            print(f"FAIL {tool} is not installed (scripts/packages.txt lists it)")
            return 1
    if not ARGS.shots:
        ARGS.shots = tempfile.mkdtemp(prefix="velmora-window-shots-")
    os.makedirs(ARGS.shots, exist_ok=True)
    print(f"screenshots: {ARGS.shots}", flush=True)
    return run_checks("velmora-window-", run)


if __name__ == "__main__":
    sys.exit(main())
