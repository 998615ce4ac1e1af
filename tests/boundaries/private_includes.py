#!/usr/bin/env python3
"""Fails when a library, program or front end includes another library's
private header.

A header of velmora/<lib>/ or platform/<lib>/ is public when it includes its
library's export header ("velmora_<lib>_export.h"): it is what the library
offers the others. Every other header there (internal.hpp, shared.hpp,
detail.hpp and the like) is private: the library's own sources, its tests and
its benchmarks may include it, nothing else. A layer that builds no shared
library (the header-only UTF-8 decoder, the static loader) has no export
header; its header named after its folder is its public one. Checked: the
libraries, the desktop program (app/), the examples and the fuzz targets.
"""
import pathlib
import re
import sys

top = pathlib.Path(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"((?:velmora|platform)/([a-z0-9_]+)/([^"]+))"', re.M)


def owner(path):
    rel = path.relative_to(top).parts
    if rel[0] in ("velmora", "platform") and len(rel) > 2:
        return f"{rel[0]}/{rel[1]}"
    return rel[0]


def marks_export(header):
    text = header.read_text(encoding="utf-8", errors="replace")
    return f'"velmora_{header.parent.name}_export.h"' in text


def is_public(header):
    if marks_export(header):
        return True
    exporting = any(marks_export(h) for h in header.parent.glob("*.hpp"))
    return not exporting and header.stem == header.parent.name


public = {}
for layer in ("velmora", "platform"):
    for header in (top / layer).glob("*/*.hpp"):
        public[header.relative_to(top).as_posix()] = is_public(header)

failures = []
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
            if public.get(path) is False:
                failures.append(f"{source.relative_to(top)} includes {path}, private to {layer}/{lib}")
for failure in failures:
    print(failure)
print(f"{sum(public.values())} public and {len(public) - sum(public.values())} private headers; "
      f"{len(failures)} private headers included from outside their library")
sys.exit(1 if failures else 0)
