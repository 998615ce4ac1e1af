#!/usr/bin/env python3
"""The desktop window, driven through WebKitWebDriver under an Xvfb of its own.

Both directions, a full import of a corpus AAF with its progress lines and
report, a failure, a cancel while the media converter runs, and the window
closed during a conversion. Screenshots are kept in --shots (or
$VELMORA_SCREENSHOTS) when given.

Under automation the native file dialogs cannot be reached; the program then
takes their answers from the file named by VELMORA_AUTOMATION_DIALOGS.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from webdriver import Driver, wait_for

ARGS = None
FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)


# --- processes ---------------------------------------------------------------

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


def our_desktop(driver_pid):
    """The program this test's WebKitWebDriver started, found among the
    driver's descendants: other tests may run windows of their own."""
    procs = processes()
    family = {driver_pid}
    grew = True
    while grew:
        grew = False
        for p, pp, _, _ in procs:
            if pp in family and p not in family:
                family.add(p)
                grew = True
    return next((p for p, _, n, s in procs if p in family and n.startswith("velmora-deskto") and s != "Z"), None)


def running(pid):
    return any(p == pid and s != "Z" for p, _, _, s in processes())


def ffmpeg_children(parent):
    return [p for p, pp, n, s in processes() if n == "ffmpeg" and pp == parent and s != "Z"]


# --- WebDriver -----------------------------------------------------------------

def click_until(s, css, done):
    """Clicks `css` until the page shows the click's effect, `done()`. A click
    that lands while the page still scrolls (to its results, for one) hits
    whatever stood there at that moment, or nothing; what the page then
    shows, not the click, tells that it was taken. `done()` is asked before
    every click, so that a click that was taken is never repeated."""
    def attempt():
        if done():
            return True
        try:
            s.click(css)
        except RuntimeError:  # covered or not yet shown: the next try
            return False
        return done()
    return wait_for(attempt)


def answer_dialogs(answers_file, open_path="", save_path=""):
    with open(answers_file, "w") as f:
        json.dump({"open": open_path, "save": save_path}, f)


BUSY_LOG = """
if (!window.__busy) {
  window.__busy = [];
  new MutationObserver(function () { window.__busy.push(document.getElementById('busy').textContent); })
    .observe(document.getElementById('busy'), {childList: true, characterData: true, subtree: true});
}
window.__busy.length = 0;
"""


def run(tmp):
    answers = os.path.join(tmp, "dialogs.json")
    answer_dialogs(answers)
    os.environ["VELMORA_AUTOMATION_DIALOGS"] = answers
    with Driver() as driver:
        drive(driver.session(os.path.join(ARGS.bin, "velmora-desktop"), shots=ARGS.shots), tmp, answers,
              driver.driver.pid)


def drive(s, tmp, answers, driver_pid):
    # --- The window as it opens.
    check(s.cmd("GET", "/title") == "Velmora", "window title is Velmora")
    rect = s.cmd("GET", "/window/rect")
    check((rect["width"], rect["height"]) == (690, 779), f"window opens at 690 x 779 (got {rect['width']} x {rect['height']})")
    s.cmd("POST", "/window/rect", {"width": 400, "height": 300})
    rect = s.cmd("GET", "/window/rect")
    check(rect["width"] >= 660 and rect["height"] >= 560, f"window no smaller than 660 x 560 (got {rect['width']} x {rect['height']})")
    s.cmd("POST", "/window/rect", {"width": 690, "height": 779})
    check(s.text("#version") == "v1.2", "title bar shows v1.2")
    check(s.js("return getComputedStyle(document.body).backgroundColor") == "rgb(22, 22, 22)", "background #161616")
    check(s.js("return document.documentElement.outerHTML.indexOf('{{') < 0"), "every placeholder filled")
    check(s.js("return document.getElementById('fps').selectedOptions[0].textContent") == "24 fps", "frame rate opens on 24 fps")
    check(s.js("return document.getElementById('timesig').value") == "4/4", "time signature opens on 4/4")
    check(s.js("return document.getElementById('bpm').value") == "120", "tempo field holds 120")
    check(not s.visible('[data-row="muted"]'), "muted cell hidden for import")
    check(s.visible('[data-row="extract_video_audio"]'), "extract video audio shown for import")
    check(s.js("return document.getElementById('convert').disabled") is True, "convert disabled without input")
    s.shot("01-start")

    # --- Import of a corpus AAF with embedded audio.
    src = os.path.join(ARGS.corpus, "aaf", "real", "PR_WAV_Internal.aaf")
    out_dir = os.path.join(tmp, "out")
    os.makedirs(out_dir)
    answer_dialogs(answers, open_path=src)
    click_until(s, "#in-row", lambda: s.text("#in-name") == "PR_WAV_Internal.aaf")
    check(s.text("#in-name") == "PR_WAV_Internal.aaf", "input row shows the chosen AAF")
    meta = s.text("#in-meta")
    check("embedded essence" in meta, f"input summary names the embedded essence ({meta})")
    answer_dialogs(answers, save_path=os.path.join(out_dir, "Premiere Cut.als"))
    click_until(s, "#out-action", lambda: s.text("#out-action") == "Clear")
    check(s.text("#out-meta") == os.path.join(out_dir, "Premiere Cut.als"), "output row shows the chosen path")
    s.js(BUSY_LOG)
    click_until(s, "#convert", lambda: s.text("#convert") == "Cancel" or s.visible("#results"))
    wait_for(lambda: s.visible("#results"))
    busy = s.js("return window.__busy")
    check(any(line.startswith("Reading the source file") for line in busy), "busy line starts with Reading the source file")
    check(any(line.startswith("New session:") for line in busy), f"progress lines pushed while converting ({len(busy)} seen)")
    check(s.text("#result .rhead") == "Live project created", "result head: Live project created")
    als = os.path.join(out_dir, "Premiere Cut Project", "Premiere Cut.als")
    check(s.text("#result .rpath") == als and os.path.isfile(als), "result path is the new Live Set")
    check(s.text("#reveal") == "Show in Finder", "Show in Finder link")
    check(click_until(s, "#protocol-toggle", lambda: s.text("#protocol-toggle") == "Hide protocol")
          and s.visible("#protocol"), "protocol opens")
    check("Report:" in s.text("#protocol"), "protocol holds the report lines")
    s.shot("02-import-result")

    # --- A failure.
    bad = os.path.join(tmp, "Broken.aaf")
    with open(bad, "w") as f:
        f.write("this is no AAF file\n")
    answer_dialogs(answers, open_path=bad)
    click_until(s, "#in-row", lambda: s.text("#in-name") == "Broken.aaf")
    check("could not be read" in s.text("#in-meta"), "damaged input is accepted with the fallback summary")
    click_until(s, "#convert", lambda: s.text("#convert") == "Cancel" or s.text("#result .rhead") == "Conversion failed")
    wait_for(lambda: s.visible("#results") and s.text("#result .rhead") == "Conversion failed")
    check(s.text("#result .rhead") == "Conversion failed", "failure view head")
    check("isn\u2019t a readable AAF" in s.text("#result"), "failure view shows the friendly sentence")
    check(not s.visible("#reveal"), "failure view has no actions")
    s.shot("03-failure")

    # --- Cancel while the media converter runs.
    fixture = os.path.join(tmp, "fifo")
    subprocess.run([os.path.join(ARGS.bin, "velmora-test-fixture"), fixture], check=True)
    cut = os.path.join(fixture, "Cut.aaf")
    answer_dialogs(answers, open_path=cut)
    click_until(s, "#out-action", lambda: s.text("#out-action") != "Clear")  # clear the chosen output
    check(click_until(s, "#in-row", lambda: s.text("#in-name") == "Cut.aaf"), "fixture chosen as input")
    pid = our_desktop(driver_pid)
    check(pid is not None, "the program's process is found")
    # A double click: both clicks in one script, so that the second comes
    # within the page's 500 ms however slowly the machine answers the driver.
    label = s.js("var b = document.getElementById('convert'); b.click(); b.click(); return b.textContent;")
    check(label == "Cancel", f"a click within 500 ms does not cancel (the button reads {label})")
    check(wait_for(lambda: s.text("#busy").startswith("Converting MXF audio: Take 1.mxf")),
          f"busy line names the conversion ({s.text('#busy')})")
    check(wait_for(lambda: ffmpeg_children(pid)), "media converter running")
    check(s.text("#convert") == "Cancel", "still converting")
    s.shot("04-converting")
    # The page takes a cancel from 500 ms after the start on: click until it
    # says it is cancelling.
    check(click_until(s, "#convert", lambda: s.text("#convert") != "Cancel"), "the cancel is taken")
    wait_for(lambda: s.text("#busy") == "Conversion cancelled.")
    check(s.text("#busy") == "Conversion cancelled.", "busy line: Conversion cancelled.")
    check(not ffmpeg_children(pid), "converter process gone")
    check(not os.path.exists(os.path.join(fixture, "Cut Project")), "half-built project folder removed")
    check(not s.visible("#results"), "a cancelled conversion shows no result")
    check(s.text("#convert") == "Create Live Set" and not s.js("return document.getElementById('convert').disabled"),
          "button ready again")
    s.shot("05-cancelled")

    # --- Export direction.
    click_until(s, "#card-export", lambda: s.visible("#deliver-row"))
    check(s.visible("#deliver-row") and s.visible("#fps-row") and not s.visible("#tempo-row"), "export rows shown")
    check(s.visible('[data-row="muted"]') and not s.visible('[data-row="extract_video_audio"]'), "export cells shown")
    check(s.text("#in-name") == "Choose or drop the Live Set (.als)…", "input cleared for export")
    answer_dialogs(answers, open_path=als)
    click_until(s, "#in-row", lambda: s.text("#in-name") == "Premiere Cut.als")
    s.js("var d = document.getElementById('deliver'); d.value = 'premiere'; d.dispatchEvent(new Event('change'));")
    check(s.js("return document.querySelector('[data-row=\"pan\"]').classList.contains('disabled')"), "pan dimmed for XML")
    check(s.text("#convert") == "Export XML", "button reads Export XML")
    s.shot("06-export-premiere")
    s.js("var d = document.getElementById('deliver'); d.value = 'aaf'; d.dispatchEvent(new Event('change'));")
    check(not s.js("return document.querySelector('[data-row=\"pan\"]').classList.contains('disabled')"), "pan enabled for AAF")
    check(click_until(s, "#convert", lambda: s.visible("#dialog")), "pass-through dialog opens for a set never saved in Live")
    s.shot("07-passthrough")
    click_until(s, "#dialog-continue", lambda: not s.visible("#dialog"))
    wait_for(lambda: s.visible("#results"))
    check(s.text("#result .rhead") == "AAF created", "export result: AAF created")
    aaf_out = s.text("#result .rpath")
    check(aaf_out == os.path.join(out_dir, "Premiere Cut Project", "Premiere Cut.aaf") and os.path.isfile(aaf_out),
          f"AAF written next to the set ({aaf_out})")
    s.shot("08-export-result")

    # --- Closing the window during a conversion.
    click_until(s, "#card-import", lambda: s.visible('[data-row="extract_video_audio"]'))
    answer_dialogs(answers, open_path=cut)
    check(click_until(s, "#in-row", lambda: s.text("#in-name") == "Cut.aaf"), "fixture chosen as input again")
    check(click_until(s, "#convert", lambda: s.text("#convert") == "Cancel"), "import started")
    check(wait_for(lambda: s.text("#busy").startswith("Converting MXF audio: Take 1.mxf")),
          f"busy line names the conversion before the close ({s.text('#busy')})")
    check(wait_for(lambda: ffmpeg_children(pid)), "media converter running before the close")
    # Every converter the program starts until it ends is followed by its
    # process id: other tests running at the same time start converters too,
    # and an orphan of theirs must not count as ours.
    ours = set(ffmpeg_children(pid))
    try:
        s.cmd("DELETE", "/window")
    except RuntimeError:
        pass

    def ended():
        ours.update(ffmpeg_children(pid))
        return not running(pid)

    check(wait_for(ended), "program ends after the window closes")
    check(not [p for p, pp, n, st in processes() if p in ours and n == "ffmpeg" and st != "Z"],
          "no orphaned converter process")
    check(not os.path.exists(os.path.join(fixture, "Cut Project")), "no half-built folder after the close")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--shots", default=os.environ.get("VELMORA_SCREENSHOTS", ""))
    ARGS = parser.parse_args()
    for tool in ("Xvfb", "WebKitWebDriver"):
        if not shutil.which(tool):
            print(f"FAIL {tool} is not installed (scripts/packages.txt lists it)")
            return 1
    tmp = tempfile.mkdtemp(prefix="velmora-window-")
    try:
        run(tmp)
    except Exception as e:  # a broken step is a failure, with what it was
        FAILURES.append(f"{type(e).__name__}: {e}")
        print("FAIL", FAILURES[-1])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
