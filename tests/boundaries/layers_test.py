#!/usr/bin/env python3
"""The layer check (layers.py) catches what breaks the drawing: run on small
trees made here, each with one fault planted, and on a copy of the source
tree with an include planted that points up.

Usage: layers_test.py <source tree>
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).resolve().parent
source_tree = pathlib.Path(sys.argv[1])

README = """# A tree

## How the code is laid out

    roads        road
    formats      left | right
    model        model
    platform     disk

## Next
"""


def check(top):
    run = subprocess.run([sys.executable, str(here / "layers.py"), str(top)], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def small_tree(top):
    write(top / "README.md", README)
    write(top / "platform/disk/disk.cpp", '#include "platform/disk/disk.hpp"\n')
    write(top / "velmora/model/model.cpp", '#include "platform/disk/disk.hpp"\n')
    write(top / "velmora/left/left.cpp", '#include "velmora/model/model.hpp"\n')
    write(top / "velmora/right/right.cpp", '#include "velmora/model/model.hpp"\n')
    write(top / "velmora/right/CMakeLists.txt",
          "velmora_library(NAME right SOURCES right.cpp DEPS velmora_model PRIVATE_DEPS velmora_disk fmt::fmt)\n")
    write(top / "velmora/road/road.cpp", '#include "velmora/left/left.hpp"\n#include "velmora/right/right.hpp"\n')


# Each case plants one fault in the small tree: (what, file, text, words the
# report must hold).
cases = [
    ("an include of a higher layer", "velmora/model/times.cpp", '#include "velmora/left/left.hpp"\n',
     ["velmora/model (model) includes velmora/left, a layer above it (formats): velmora/model/times.cpp"]),
    ("an include of the platform's upwards", "platform/disk/disk.hpp", '#  include "velmora/road/road.hpp"\n',
     ["platform/disk (platform) includes velmora/road, a layer above it (roads)"]),
    ("an include between libraries that stand apart", "velmora/left/more.hpp", '#include "velmora/right/right.hpp"\n',
     ["velmora/left includes velmora/right, which stands beside it (formats): velmora/left/more.hpp"]),
    ("a link to a higher layer", "velmora/model/CMakeLists.txt",
     "velmora_library(NAME model SOURCES model.cpp\n  DEPS velmora_disk\n  PRIVATE_DEPS velmora_road)\n",
     ["velmora/model (model) links velmora/road, a layer above it (roads): velmora/model/CMakeLists.txt"]),
    ("a link between libraries that stand apart", "velmora/left/CMakeLists.txt",
     "velmora_library(NAME left SOURCES left.cpp)\ntarget_link_libraries(velmora_left PRIVATE velmora_right_static)\n",
     ["velmora/left links velmora/right, which stands beside it"]),
    ("a library in no layer", "velmora/stray/stray.cpp", "\n", ["velmora/stray is in no layer of the drawing"]),
]

failures = []
with tempfile.TemporaryDirectory() as temp:
    clean = pathlib.Path(temp) / "clean"
    small_tree(clean)
    status, report = check(clean)
    if status != 0:
        failures.append(f"the small tree as drawn fails:\n{report}")
    for what, path, text, words in cases:
        top = pathlib.Path(temp) / what.replace(" ", "-")
        shutil.copytree(clean, top)
        write(top / path, text)
        status, report = check(top)
        if status == 0:
            failures.append(f"{what}: passed\n{report}")
        for word in words:
            if word not in report:
                failures.append(f"{what}: the report does not say {word!r}:\n{report}")

    # The drawing without a library folder it names.
    top = pathlib.Path(temp) / "named-but-missing"
    shutil.copytree(clean, top)
    shutil.rmtree(top / "velmora/right")
    status, report = check(top)
    if status == 0 or "the drawing names velmora/right, which is no library folder" not in report:
        failures.append(f"a library the drawing names but the tree lacks:\n{report}")

    # The real tree, with the timeline model made to include a format.
    real = pathlib.Path(temp) / "real"
    real.mkdir()
    shutil.copy(source_tree / "README.md", real / "README.md")
    for folder in ("velmora", "platform", "app"):
        if (source_tree / folder).is_dir():
            shutil.copytree(source_tree / folder, real / folder)
    status, report = check(real)
    if status != 0:
        failures.append(f"the copy of the source tree fails before anything is planted:\n{report}")
    planted = real / "velmora/timeline/times.cpp"
    planted.write_text('#include "velmora/live_set/live_set.hpp"\n' + planted.read_text(encoding="utf-8"),
                       encoding="utf-8")
    status, report = check(real)
    if status == 0 or "velmora/timeline (model) includes velmora/live_set" not in report:
        failures.append(f"the timeline including the Live Set library passed:\n{report}")

for failure in failures:
    print(failure)
print(f"{len(cases) + 3} trees checked; {len(failures)} faults")
sys.exit(1 if failures else 0)
