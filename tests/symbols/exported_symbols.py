#!/usr/bin/env python3
"""Fails when one of our shared libraries exports a private function.

A library is built with its symbols hidden and exports what its public header
marks with the library's export macro. The rule this checks, on the dynamic
symbols each libvelmora_*.so defines (nm -D --defined-only, demangled), for
every symbol of our own namespace `velmora`: the name of the symbol itself
(its parameter list left aside; for a vtable, type info or guard variable, the
name of what it belongs to) is private, and must not be exported, when

  - it lies in an anonymous namespace,
  - it lies in a namespace called `detail` or `internal`, or one whose name
    ends in `_internal` or `_detail` (a library's private helpers),
  - one of its parts begins with `_` (the mark of a helper or test hook).

Instances of the standard library's templates over our public types are the
compiler's, not ours, and are not looked at.
"""
import pathlib
import re
import subprocess
import sys

PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for ",
            "construction vtable for ", "non-virtual thunk to ", "virtual thunk to ")


def own_name(symbol):
    """The qualified name the symbol stands for, without parameters."""
    changed = True
    while changed:
        changed = False
        for prefix in PREFIXES:
            if symbol.startswith(prefix):
                symbol = symbol[len(prefix):]
                changed = True
    depth = 0
    for i, ch in enumerate(symbol):
        if ch in "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0 and not symbol.startswith("(anonymous", i):
            symbol = symbol[:i]
            break
    return without_return_type(symbol)


def without_return_type(name):
    """The name of a function template's instance, whose demangled form starts
    with its return type ("velmora::Clip* std::__relocate_a_1<...>"): the
    qualified name after the last space outside brackets, unless that space
    belongs to a conversion operator ("operator bool")."""
    depth, cut = 0, None
    for i, ch in enumerate(name):
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif ch == " " and depth == 0 and not name[:i].endswith("operator") and "::" in name[i + 1:]:
            cut = i + 1
    return name if cut is None else name[cut:]


def parts(name):
    """The ::-separated parts of a name, template arguments left out."""
    out, depth, current = [], 0, ""
    i = 0
    while i < len(name):
        ch = name[i]
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0 and name.startswith("::", i):
            out.append(current)
            current = ""
            i += 2
            continue
        elif depth == 0:
            current += ch
        i += 1
    out.append(current)
    return out


def private_reason(name):
    if not name.startswith("velmora::"):
        return None
    for part in parts(name):
        if part == "(anonymous namespace)":
            return "anonymous namespace"
        if part in ("detail", "internal") or part.endswith(("_internal", "_detail")):
            return f"namespace {part}"
        if part.startswith("_"):
            return f"'{part}' begins with _"
    return None


lib_dir = pathlib.Path(sys.argv[1])
failures = []
counts = {}
for lib in sorted(lib_dir.glob("libvelmora_*.so")):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", str(lib)],
                         check=True, capture_output=True, text=True).stdout
    n = 0
    for line in out.splitlines():
        fields = line.split(" ", 2)
        if len(fields) != 3:
            continue
        name = own_name(fields[2])
        if not name.startswith("velmora::"):
            continue
        n += 1
        reason = private_reason(name)
        if reason:
            failures.append(f"{lib.name}: {fields[2]} ({reason})")
    counts[lib.name] = n
if not counts:
    print(f"no libvelmora_*.so in {lib_dir}")
    sys.exit(1)
for failure in failures:
    print(failure)
print(", ".join(f"{name} {n}" for name, n in counts.items()))
print(f"{sum(counts.values())} symbols exported, {len(failures)} of them private")
sys.exit(1 if failures else 0)
