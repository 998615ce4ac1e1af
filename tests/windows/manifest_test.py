#!/usr/bin/env python3
"""Checks that each Windows program given carries the application manifest
Windows reads before the program starts: resource type 24 (RT_MANIFEST),
id 1, an XML document that declares paths beyond 260 characters and UTF-8
as the narrow code page. The resource tree and its bytes are read with
binutils' objdump from the built files, the XML with Python's own parser.

usage: manifest_test.py --objdump OBJDUMP PROGRAM.exe...
"""
import argparse
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_MANIFEST = 24
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def manifest_resources(tool, program):
    """(id, rva, size) of each RT_MANIFEST resource, from objdump's listing
    of the resource tree: a type entry, its name entries, their language
    entries and each leaf's address and size."""
    listing = objdump(tool, "-p", program)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", listing, re.M).group(1), 16)
    found = []
    depth_of = {"Type Table": 0, "Name Table": 1, "Language Table": 2}
    path = [None, None, None]
    level = None
    for line in listing.splitlines():
        table = re.search(r"(Type|Name|Language) Table:", line)
        if table:
            level = depth_of[table.group(1) + " Table"]
            continue
        entry = re.search(r"Entry: ID: 0x([0-9a-fA-F]+)", line)
        if entry and level is not None:
            path[level] = int(entry.group(1), 16)
            continue
        leaf = re.search(r"Leaf: Addr: 0x([0-9a-fA-F]+), Size: 0x([0-9a-fA-F]+)", line)
        if leaf and path[0] == RT_MANIFEST:
            found.append((path[1], int(leaf.group(1), 16), int(leaf.group(2), 16)))
    return image_base, found


def section_bytes(tool, program, section):
    """The section's bytes by virtual address, from objdump's hex dump."""
    memory = {}
    for line in objdump(tool, "-s", "-j", section, program).splitlines():
        m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if not m:
            continue
        address = int(m.group(1), 16)
        for byte in bytes.fromhex(m.group(2).replace(" ", "")):
            memory[address] = byte
            address += 1
    return memory


def problems_of(tool, program):
    image_base, manifests = manifest_resources(tool, program)
    if [m[0] for m in manifests] != [1]:
        return [f"one manifest resource with id 1 expected, found ids {[m[0] for m in manifests]}"]
    _, rva, size = manifests[0]
    memory = section_bytes(tool, program, ".rsrc")
    try:
        text = bytes(memory[image_base + rva + i] for i in range(size))
    except KeyError:
        return ["the manifest's bytes lie outside the .rsrc section"]
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        return [f"the manifest is not XML: {e}"]
    problems = []
    if root.tag != f"{{{ASM_V1}}}assembly":
        problems.append(f"the manifest's root is {root.tag}, not an assembly")
    settings = root.find(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    expected = {f"{{{SETTINGS_2016}}}longPathAware": "true", f"{{{SETTINGS_2019}}}activeCodePage": "UTF-8"}
    for tag, value in expected.items():
        element = settings.find(tag) if settings is not None else None
        got = element.text.strip() if element is not None and element.text else None
        if got != value:
            problems.append(f"{tag} is {got!r}, not {value!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    failed = False
    for program in args.programs:
        problems = problems_of(args.objdump, program)
        for p in problems:
            print(f"{program}: {p}")
        failed |= bool(problems)
        if not problems:
            print(f"{program}: manifest with longPathAware and the UTF-8 code page")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
