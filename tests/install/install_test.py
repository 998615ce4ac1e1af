#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix gives a package that works there.

- The prefix holds the three programs and the libraries they need, each
  library under its SONAME, found through a run path relative to the file
  that needs it (read back with readelf).
- The installed `velmora`, started from another folder with no library path
  in its environment, imports the example written by velmora-example and
  exports it back; the installed `velmora-validate` passes the new set.
- The desktop entry passes desktop-file-validate, and its program and icon
  are installed.
- Once the prefix's MIME and desktop databases are built, the desktop's own
  lookup (gio) tells each file type Velmora opens by its name and, where it
  has one, by its first bytes, and offers Velmora for each; a Premiere XML
  is told from other XML files by its content, and other XML files keep
  application/xml, for which Velmora is not offered.
- The installed window starts from a file given on its command line (as a
  file manager's "Open with" starts it), names a file given that is not
  there, and says on the error output what is missing when it cannot start:
  its libraries, the web-view toolkit, a display; its help and version go
  to the standard output, a usage error (an unknown option named) to the
  error output, before any library is loaded.
"""
import argparse
import configparser
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "desktop"))
from webdriver import Driver, check, run_checks, wait_for  # noqa: E402

ARGS = None

PROGRAMS = {"velmora", "velmora-validate"}
WINDOW = "velmora-desktop"
# The libraries velmora-desktop loads by name at run time (no program lists
# them as needed).
LOADED_BY_THE_WINDOW = ("libvelmora_desktop_api.", "libvelmora_desktop_window.")
PACKAGE_NOT_FOUND = "ERROR: 'velmora' package not found (must sit next to this file)."


def plain_env(**extra):
    """The environment of a user's session: no library path, no display."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("VELMORA_")}
    env["PATH"] = "/usr/bin:/bin"
    env.update(extra)
    return env


def run(argv, cwd, env=None):
    return subprocess.run([str(a) for a in argv], cwd=cwd, env=env if env is not None else plain_env(),
                          capture_output=True, text=True, timeout=240)


def dynamic_section(path):
    """{tag: [values]} of an ELF file's dynamic section, as readelf reads it."""
    out = subprocess.run(["readelf", "-d", str(path)], check=True, capture_output=True, text=True).stdout
    tags = {}
    for line in out.splitlines():
        m = re.match(r"\s*0x[0-9a-f]+\s+\((\w+)\)\s+.*\[(.*)\]\s*$", line)
        if m:
            tags.setdefault(m.group(1), []).append(m.group(2))
    return tags


# --- the prefix --------------------------------------------------------------

def check_layout(prefix):
    programs = PROGRAMS | ({WINDOW} if ARGS.window else set())
    installed = {p.name for p in (prefix / "bin").iterdir()}
    check(installed == programs, f"bin holds the programs and nothing else ({sorted(installed)})")

    libs = sorted((prefix / "lib").iterdir())
    names = {p.name for p in libs}
    check(all(p.is_file() and not p.is_symlink() for p in libs), "lib holds files only (no development links)")
    sections = {p: dynamic_section(p) for p in [prefix / "bin" / n for n in sorted(programs)] + libs}
    wrong_soname, wrong_runpath, not_installed = [], [], []
    for path, tags in sections.items():
        is_lib = path.parent.name == "lib"
        if is_lib and tags.get("SONAME") != [path.name]:
            wrong_soname.append(f"{path.name}: {tags.get('SONAME')}")
        want = "$ORIGIN" if is_lib else "$ORIGIN/../lib"
        if tags.get("RUNPATH") != [want] or "RPATH" in tags:
            wrong_runpath.append(f"{path.name}: {tags.get('RUNPATH')} {tags.get('RPATH')}")
        not_installed += [f"{path.name} needs {n}" for n in tags.get("NEEDED", [])
                          if n.startswith("libvelmora") and n not in names]
    check(len(libs) > 0 and not wrong_soname, f"each of the {len(libs)} libraries is installed under its SONAME {wrong_soname}")
    check(not wrong_runpath, f"run paths: $ORIGIN/../lib for the programs, $ORIGIN for the libraries {wrong_runpath}")
    check(not not_installed, f"every library of ours that a file needs is installed {not_installed}")

    # Every installed library is needed by a program, directly or through
    # another library, or loaded by the window.
    wanted = {n for n in names if ARGS.window and n.startswith(LOADED_BY_THE_WINDOW)}
    todo = [prefix / "bin" / n for n in programs] + [prefix / "lib" / n for n in wanted]
    while todo:
        for n in sections[todo.pop()].get("NEEDED", []):
            if n in names and n not in wanted:
                wanted.add(n)
                todo.append(prefix / "lib" / n)
    check(wanted == names, f"no library that nothing needs ({sorted(names - wanted)})")


def check_command_line(prefix, tmp):
    # The user stands in a folder of their own, far from the prefix.
    work = tmp / "somewhere else"
    subprocess.run([os.path.join(ARGS.build, "bin", "velmora-example"), str(work)], check=True,
                   stdout=subprocess.DEVNULL)
    (work / "Example Project").mkdir()
    r = run([prefix / "bin" / "velmora", "--markers", "--clip-gain", "--fades", "--crossfades", "--pan",
             "--volume-automation", "--colors", "import", "Example.aaf", "Example Project/Example.als"], work)
    als = work / "Example Project" / "Example.als"
    check(r.returncode == 0 and als.is_file(), f"installed velmora imports the example (status {r.returncode}) {r.stderr}")
    check(any(line.startswith("New session: 4 clip(s) on 3 track(s)") for line in r.stdout.splitlines()),
          "import summary: 4 clips on 3 tracks")
    r = run([prefix / "bin" / "velmora-validate", als], work)
    check(r.returncode == 0, f"installed velmora-validate passes the new set (status {r.returncode}) {r.stdout}")
    r = run([prefix / "bin" / "velmora", "--markers", "--fades", "--crossfades", "--clip-gain", "--pan",
             "export", als, "Example-back.aaf"], work)
    check(r.returncode == 0 and (work / "Example-back.aaf").is_file(),
          f"installed velmora exports the set back to AAF (status {r.returncode}) {r.stderr}")
    return als


# --- the window --------------------------------------------------------------

def check_entry(prefix):
    entry = prefix / "share" / "applications" / "velmora.desktop"
    r = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    check(r.returncode == 0 and not r.stdout.strip() and not r.stderr.strip(),
          f"desktop-file-validate accepts the entry without a remark {r.stdout}{r.stderr}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    keys = parser["Desktop Entry"]
    exec_line = keys.get("Exec", "").split()
    check(exec_line[:1] == [WINDOW] and "%f" in exec_line[1:], f"Exec starts the window with the file ({exec_line})")
    categories = keys.get("Categories", "").split(";")
    check("AudioVideo" in categories and "Audio" in categories, f"categories AudioVideo and Audio ({categories})")
    icon = prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / (keys.get("Icon", "") + ".svg")
    root = ET.parse(icon).getroot() if icon.is_file() else None
    check(root is not None and root.tag == "{http://www.w3.org/2000/svg}svg",
          f"the icon is an SVG in the hicolor theme ({icon.name})")


# The types the entry names: (type, a file of it named so that only its
# extension tells it, a file of it whose name tells nothing).
AAF_512 = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1AAFB\r\x00OM\x06\x0e+4\x01\x01\x01\xff" + bytes(488)
AAF_4K = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\x01\x02\x01\x0d\x00\x02\x00\x00\x06\x0e+4\x03\x02\x01\x01" + bytes(488)
FCPXML = b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n<fcpxml version="1.9"><resources/></fcpxml>\n'
# As Premiere writes it: a byte-order mark, the declaration, the document
# type line, then the xmeml root; Final Cut Pro 7 writes no mark.
PREMIERE_XML = (b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE xmeml>\n<xmeml version="4">\n'
                b'\t<sequence id="sequence-1">\n\t\t<name>Cut</name>\n\t</sequence>\n</xmeml>\n')
FCP7_XML = b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE xmeml>\n<xmeml version="5">\n<project/>\n</xmeml>\n'
FILE_TYPES = [
    ("application/x-ableton-live-set", ("Song.als", b"\x1f\x8b\x08\x00\x00\x00\x00\x00"), None),
    ("application/x-aaf", ("Cut.aaf", bytes(64)), ("cut-512", AAF_512)),
    ("application/x-aaf", None, ("cut-4096", AAF_4K)),
    ("application/x-fcpxml", ("Cut.fcpxml", b"<x/>"), ("cut-document", FCPXML)),
    ("application/x-fcpxml-bundle", ("Packed.fcpxmld", bytes(16)), None),
    # Named like every XML file: told by its content alone.
    ("application/x-xmeml+xml", ("Cut.xml", PREMIERE_XML), ("cut-premiere", PREMIERE_XML)),
    ("application/x-xmeml+xml", ("Sequence 1.XML", FCP7_XML), None),
]
# XML files that are no timelines keep the system's type, for which Velmora
# is not offered: a web feed, a build file without a declaration, one that
# is named as no XML file.
OTHER_XML = [
    ("feed.xml", b'<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>News</title>'
                 b'</channel></rss>\n'),
    ("build.xml", b'<project name="app" default="jar">\n  <target name="jar"/>\n</project>\n'),
    ("notes", b'<?xml version="1.0"?>\n<notes><note>xmeml</note></notes>\n'),
]


def check_file_types(prefix, tmp):
    for tool in ("update-mime-database", "update-desktop-database", "gio"):
        if not shutil.which(tool):
            check(False, f"{tool} is installed (scripts/packages.txt lists it)")
            return
    share = prefix / "share"
    for argv in (["update-mime-database", share / "mime"], ["update-desktop-database", share / "applications"]):
        r = run(argv, tmp, env=plain_env(PATH=os.environ["PATH"]))
        check(r.returncode == 0, f"{argv[0]} on the prefix {r.stderr}")
    # A session that sees the prefix's data and the system's, with no
    # choices of a user of its own; the entry's TryExec finds the program.
    home = tmp / "types home"
    env = plain_env(XDG_DATA_DIRS=f"{share}:/usr/share", XDG_DATA_HOME=str(home / "data"),
                    XDG_CONFIG_HOME=str(home / "config"), HOME=str(home), PATH=f"{prefix / 'bin'}:/usr/bin:/bin")
    files = tmp / "typed files"
    files.mkdir()
    for mime, by_name, by_content in FILE_TYPES:
        r = run(["gio", "mime", mime], tmp, env=env)
        offered = [line.strip() for line in r.stdout.splitlines() if line.startswith("\t")]
        check(r.returncode == 0 and "velmora.desktop" in offered, f"{mime}: Velmora is offered ({r.stdout}{r.stderr})")
        for name, data in filter(None, (by_name, by_content)):
            (files / name).write_bytes(data)
            r = run(["gio", "info", "-a", "standard::content-type", files / name], tmp, env=env)
            seen = re.findall(r"standard::content-type: (\S+)", r.stdout)
            check(seen == [mime], f"{name} is told as {mime} ({seen} {r.stderr})")
    r = run(["gio", "mime", "application/xml"], tmp, env=env)
    offered = [line.strip() for line in r.stdout.splitlines() if line.startswith("\t")]
    check(r.returncode == 0 and "velmora.desktop" not in offered,
          f"application/xml: Velmora is not offered ({r.stdout}{r.stderr})")
    for name, data in OTHER_XML:
        (files / name).write_bytes(data)
        r = run(["gio", "info", "-a", "standard::content-type", files / name], tmp, env=env)
        seen = re.findall(r"standard::content-type: (\S+)", r.stdout)
        check(seen == ["application/xml"], f"{name} stays application/xml ({seen} {r.stderr})")


def check_window_refusals(prefix, tmp):
    # A program alone in a folder, a package without one of its libraries,
    # a system without the web-view toolkit. None of them has a display, so
    # a start that got further than it should ends at once too.
    alone = tmp / "alone" / "bin"
    alone.mkdir(parents=True)
    shutil.copy2(prefix / "bin" / WINDOW, alone)
    incomplete = tmp / "incomplete"
    shutil.copytree(prefix, incomplete, symlinks=True)
    (incomplete / "lib" / next((prefix / "lib").glob("libvelmora_aaf.so.*")).name).unlink()
    no_toolkit = tmp / "no toolkit"
    shutil.copytree(prefix, no_toolkit, symlinks=True)
    webview = next((no_toolkit / "lib").glob("libvelmora_webview.so.*"))
    shutil.copyfile(ARGS.toolkit_stub, webview)

    usage = r"Usage: velmora-desktop \[FILE\]"
    cases = [
        # (what, program, arguments, status, pattern of each line of the
        # standard output, of the error output)
        ("program alone in a folder", alone / WINDOW, [], 1, [],
         [re.escape(PACKAGE_NOT_FOUND), r".*libvelmora_desktop_api\.so.*No such file or directory"]),
        ("a library of the package missing", incomplete / "bin" / WINDOW, [], 1, [],
         [re.escape(PACKAGE_NOT_FOUND), r".*libvelmora_aaf\.so.*No such file or directory"]),
        ("no web-view toolkit", no_toolkit / "bin" / WINDOW, [], 1, [],
         [r"ERROR: the web-view toolkit \(GTK 3 with WebKitGTK 4\.1\) is missing .*install .*"]),
        ("no display", prefix / "bin" / WINDOW, [], 1, [], [r"ERROR: .*no display.*"]),
        # The command line is read before any library is loaded.
        ("two files", alone / WINDOW, ["a.aaf", "b.aaf"], 2, [],
         [usage, r"velmora-desktop: one FILE at most, not also 'b\.aaf'"]),
        ("an unknown option", alone / WINDOW, ["--bogus", "a.aaf"], 2, [],
         [usage, r"velmora-desktop: unknown option '--bogus'"]),
        ("--help", prefix / "bin" / WINDOW, ["--help"], 0,
         [usage, "", r"Opens the Velmora window, .*FILE.*", "", r"  -h, --help .*", r"  --version .*"], []),
        ("-h, even alone in a folder", alone / WINDOW, ["-h"], 0,
         [usage, "", r"Opens the Velmora window, .*", "", ".*", ".*"], []),
        ("--version, even alone in a folder", alone / WINDOW, ["--version"], 0, [r"velmora-desktop 1\.2"], []),
        ("a file named like an option after --", prefix / "bin" / WINDOW, ["--", "--version"], 1, [],
         [r"ERROR: .*no display.*"]),
    ]
    for what, program, argv, status, out_patterns, err_patterns in cases:
        r = run([program, *argv], tmp)
        streams = [(r.stdout.splitlines(), out_patterns), (r.stderr.splitlines(), err_patterns)]
        matched = all(len(lines) == len(patterns) and all(re.fullmatch(p, l) for p, l in zip(patterns, lines))
                      for lines, patterns in streams)
        check(r.returncode == status and matched,
              f"{what}: status {status}, {len(out_patterns)} line(s) on the standard output and "
              f"{len(err_patterns)} on the error output (got {r.returncode}: {r.stdout!r} {r.stderr!r})")


def check_window_opens_file(prefix, als):
    for tool in ("Xvfb", "WebKitWebDriver"):
        if not shutil.which(tool):
            check(False, f"{tool} is installed (scripts/packages.txt lists it)")
            return
    missing = als.parent / "nothere.aaf"
    with Driver(plain_env()) as driver:
        s = driver.session(str(prefix / "bin" / WINDOW), args=[str(als)])
        try:
            check(s.cmd("GET", "/title") == "Velmora", "installed window opens")
            check(wait_for(lambda: s.text("#in-name") == als.name), f"the file it was started with is the input ({s.text('#in-name')})")
            check(s.js("return document.getElementById('card-export').classList.contains('active')"),
                  "a Live Set opens in the export direction")
            # The input is read after it is shown; Create waits for that.
            check(wait_for(lambda: s.js("return document.getElementById('convert').disabled") is False, 60),
                  "ready to convert once the file is read")
        finally:
            close(s)
        # A file that is not there: the row names it, nothing can be created.
        s = driver.session(str(prefix / "bin" / WINDOW), args=[str(missing)])
        try:
            want = f"{missing}: file not found"
            check(wait_for(lambda: s.text("#in-meta") == want), f"a missing file is named ({s.text('#in-meta')!r})")
            check(s.js("return document.getElementById('convert').disabled") is True, "nothing to convert")
        finally:
            close(s)


def close(session):
    try:
        session.cmd("DELETE", "/window")
    except RuntimeError:
        pass  # the window is gone already


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--window", type=int, required=True)
    parser.add_argument("--toolkit-stub", required=True)
    ARGS = parser.parse_args()
    return run_checks("velmora-install-", lambda folder: install_and_check(pathlib.Path(folder)))


def install_and_check(tmp):
    prefix = tmp / "Velmora Prefix"  # with a blank, as users' folders have
    r = subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", str(prefix)],
                       capture_output=True, text=True)
    check(r.returncode == 0, f"cmake --install succeeds {r.stderr}")
    if r.returncode == 0:
        check_layout(prefix)
        als = check_command_line(prefix, tmp)
        if ARGS.window:
            check_entry(prefix)
            check_file_types(prefix, tmp)
            check_window_refusals(prefix, tmp)
            check_window_opens_file(prefix, als)


if __name__ == "__main__":
    sys.exit(main())
