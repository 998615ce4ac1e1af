#!/usr/bin/env python3
"""Fails when a library reaches a library of a higher layer, or one beside it
that it must stay apart from.

The layers are the drawing in the README's "How the code is laid out": the
indented lines of that section, highest layer first, each a label and its
libraries,

    front ends   app  cli
    formats      aaf_reader | live_set
    platform     aaf  cfb

A name stands for velmora/<name>, in the row labelled "platform" for
platform/<name>, and "app" for the desktop program's folder. A library may
use the libraries of its own layer and of the layers below it; in a row whose
names are separated by "|" the libraries stand side by side and use none of
one another.

What a library uses is read two ways: the "velmora/<lib>/..." and
"platform/<lib>/..." includes of its sources and headers, and the velmora_*
targets its CMakeLists.txt links (DEPS, PRIVATE_DEPS, target_link_libraries).
Every library folder must be in the drawing, and every name in the drawing a
library folder.

Usage: layers.py <source tree>
"""
import pathlib
import re
import sys

include = re.compile(r'^\s*#\s*include\s+"((?:velmora|platform)/([a-z0-9_]+))/[^"]+"', re.M)
call = re.compile(r'\b(velmora_library|target_link_libraries|add_library)\s*\(([^()]*)\)', re.S)
target = re.compile(r'\bvelmora_([a-z0-9_]+)')


def read_layers(readme):
    """[(label, [unit...], apart)] from the README's drawing, highest first."""
    text = readme.read_text(encoding="utf-8")
    section = re.search(r"^## How the code is laid out\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        sys.exit(f"{readme}: no section 'How the code is laid out'")
    layers = []
    for line in section.group(1).splitlines():
        if not line.startswith("    ") or not line.strip():
            continue
        parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
        if len(parts) != 2:
            sys.exit(f"{readme}: a layer line needs a label and its libraries: {line.strip()!r}")
        label, names = parts
        apart = "|" in names
        units = []
        for name in names.replace("|", " ").split():
            if label == "platform":
                units.append(f"platform/{name}")
            elif name == "app":
                units.append("app")
            else:
                units.append(f"velmora/{name}")
        layers.append((label, units, apart))
    if not layers:
        sys.exit(f"{readme}: the section 'How the code is laid out' draws no layers")
    return layers


def unit_of(top, path):
    rel = path.relative_to(top).parts
    if rel[0] in ("velmora", "platform") and len(rel) > 2:
        return f"{rel[0]}/{rel[1]}"
    return rel[0]


def library_folders(top):
    folders = {"app": top / "app"} if (top / "app").is_dir() else {}
    for layer in ("velmora", "platform"):
        for folder in sorted(p for p in (top / layer).iterdir() if p.is_dir()):
            folders[f"{layer}/{folder.name}"] = folder
    return folders


def uses_by_include(top, folders):
    """{unit: {used unit: first file that includes it}}"""
    uses = {}
    for unit, folder in folders.items():
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".cpp", ".hpp", ".h", ".in") or not source.is_file():
                continue
            for match in include.finditer(source.read_text(encoding="utf-8", errors="replace")):
                used = match.group(1)
                if used != unit:
                    uses.setdefault(unit, {}).setdefault(used, str(source.relative_to(top)))
    return uses


def uses_by_link(top, folders):
    """{unit: {used unit: its CMakeLists.txt}}: the velmora_* targets each
    folder's CMakeLists.txt links, mapped to the folders that make them
    (velmora_desktop_api is made in app/)."""
    made_in, links = {}, {}
    for unit, folder in folders.items():
        lists = folder / "CMakeLists.txt"
        if not lists.is_file():
            continue
        text = re.sub(r"#[^\n]*", "", lists.read_text(encoding="utf-8"))
        for name, args in call.findall(text):
            words = args.split()
            if name == "velmora_library" and "NAME" in words:
                made_in[f"velmora_{words[words.index('NAME') + 1]}"] = unit
            elif name == "add_library" and words:
                made_in[words[0]] = unit
            if name == "velmora_library":
                linked, keep = [], False
                for word in words:
                    if word in ("DEPS", "PRIVATE_DEPS"):
                        keep = True
                    elif word.isupper():
                        keep = False
                    elif keep:
                        linked.append(word)
            elif name == "target_link_libraries":
                linked = words[1:]
            else:
                continue
            for word in linked:
                for found in target.finditer(word):
                    links.setdefault(unit, []).append(re.sub(r"_(objects|static)$", "", f"velmora_{found.group(1)}"))
    uses = {}
    for unit, targets in links.items():
        for t in targets:
            # A target no CMakeLists.txt here makes is taken by its name.
            name = t[len("velmora_"):]
            used = made_in.get(t) or next((f for f in (f"velmora/{name}", f"platform/{name}") if f in folders), None)
            if used and used != unit:
                uses.setdefault(unit, {}).setdefault(used, str((folders[unit] / "CMakeLists.txt").relative_to(top)))
    return uses


def main():
    top = pathlib.Path(sys.argv[1])
    layers = read_layers(top / "README.md")
    folders = library_folders(top)
    level, apart = {}, {}
    failures = []
    for index, (label, units, is_apart) in enumerate(reversed(layers)):
        for unit in units:
            if unit in level:
                failures.append(f"the drawing names {unit} twice")
            level[unit] = index
            apart[unit] = is_apart
    for unit in sorted(set(folders) - set(level)):
        failures.append(f"{unit} is in no layer of the drawing")
    for unit in sorted(set(level) - set(folders)):
        failures.append(f"the drawing names {unit}, which is no library folder")

    labels = [label for label, _, _ in reversed(layers)]
    for how, uses in (("includes", uses_by_include(top, folders)), ("links", uses_by_link(top, folders))):
        for unit in sorted(uses):
            for used, where in sorted(uses[unit].items()):
                if unit not in level or used not in level:
                    continue
                if level[used] > level[unit]:
                    failures.append(f"{unit} ({labels[level[unit]]}) {how} {used}, a layer above it "
                                    f"({labels[level[used]]}): {where}")
                elif level[used] == level[unit] and apart[unit]:
                    failures.append(f"{unit} {how} {used}, which stands beside it ({labels[level[unit]]}): {where}")
    for failure in failures:
        print(failure)
    print(f"{len(folders)} libraries in {len(layers)} layers; {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
