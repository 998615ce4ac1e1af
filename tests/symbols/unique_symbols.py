#!/usr/bin/env python3
"""Fails when two of our shared libraries define the same function.

The dynamic linker binds such a name to whichever library loads first, so a
program that links both silently runs the other library's code (two readers
once shared a helper name and one read the other's sequence).
"""
import pathlib
import subprocess
import sys

lib_dir = pathlib.Path(sys.argv[1])
owners = {}
clashes = []
for lib in sorted(lib_dir.glob("libvelmora_*.so")):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", str(lib)],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 2)
        # Only strong text symbols: inline functions and templates are weak
        # and may be emitted by every library that uses them.
        if len(parts) == 3 and parts[1] == "T":
            name = parts[2]
            if name in owners and owners[name] != lib.name:
                clashes.append(f"{name}: {owners[name]} and {lib.name}")
            owners.setdefault(name, lib.name)
for clash in clashes:
    print(clash)
print(f"{len(owners)} functions, {len(clashes)} defined twice")
sys.exit(1 if clashes else 0)
