#!/usr/bin/env python3
"""Fails when a library, program or front end includes another library's
private header, or a library keeps a header outside its two places.

A library of velmora/<lib>/ or platform/<lib>/ keeps its public headers in
its include folder, <layer>/<lib>/include/<layer>/<lib>/, included as
"<layer>/<lib>/<name>.hpp": what it offers the others. Its private headers
(internal.hpp, shared.hpp, detail.hpp and the like) lie beside its sources,
<layer>/<lib>/<name>.hpp, and are included with the same spelling through the
source tree: the library's own sources, its tests and its benchmarks may
include them, nothing else. The build keeps the include folders apart already
(a library sees only its own and those of the libraries it declares); this
checks what the source tree, which the libraries' own sources see, would let
through. Checked: the libraries, the desktop program (app/), the examples and
the fuzz targets.
"""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"((?:velmora|platform)/([a-z0-9_]+)/([^"/]+))"', re.M)


def owner(path):
    rel = path.relative_to(top).parts
    if rel[0] in ("velmora", "platform") and len(rel) > 2:
        return f"{rel[0]}/{rel[1]}"
    return rel[0]


failures = []
public, private = set(), set()
for layer in ("velmora", "platform"):
    for folder in sorted(p for p in (top / layer).iterdir() if p.is_dir()):
        spelled = f"{layer}/{folder.name}"
        for header in (folder / "include" / layer / folder.name).glob("*.hpp"):
            public.add(f"{spelled}/{header.name}")
        for header in folder.glob("*.hpp"):
            private.add(f"{spelled}/{header.name}")
        for header in (folder / "include").rglob("*"):
            if header.is_file() and header.parent != folder / "include" / layer / folder.name:
                failures.append(f"{header.relative_to(top)} lies outside {spelled}/include/{spelled}/")
for both in sorted(public & private):
    failures.append(f"{both} is both a public and a private header")

for folder in ("velmora", "platform", "app", "examples", "fuzz"):
    for source in sorted((top / folder).rglob("*")):
        if source.suffix not in (".cpp", ".hpp", ".h", ".in") or not source.is_file():
            continue
        text = source.read_text(encoding="utf-8", errors="replace")
        for match in include.finditer(text):
            path, lib = match.group(1), match.group(2)
            layer = path.split("/")[0]
            if owner(source) == f"{layer}/{lib}":
                continue  # the library's own header
            if path in private:
                failures.append(f"{source.relative_to(top)} includes {path}, private to {layer}/{lib}")
for failure in failures:
    print(failure)
print(f"{len(public)} public and {len(private)} private headers; {len(failures)} faults")
sys.exit(1 if failures else 0)
