# Lists compound files as python3-olefile (an independent reader) sees them:
# parsing issues, the root CLSID, and every storage and stream with its size,
# CLSID and the CRC-32 of its content (not read with --sizes-only). One block
# per file given.
import sys
import zlib

import olefile


def walk(ole, entry, path, out, content):
    for kid in entry.kids:
        kid_path = path + [kid.name]
        shown = "/".join(kid_path)
        if kid.entry_type == olefile.STGTY_STORAGE:
            out.append("storage\t%s\t0\t%s\t-" % (shown, kid.clsid))
            walk(ole, kid, kid_path, out, content)
        elif not content:
            out.append("stream\t%s\t%d\t%s\t-" % (shown, kid.size, kid.clsid))
        else:
            crc = 0
            with ole.openstream(kid_path) as stream:
                while True:
                    chunk = stream.read(1 << 20)
                    if not chunk:
                        break
                    crc = zlib.crc32(chunk, crc)
            out.append("stream\t%s\t%d\t%s\t%08x" % (shown, kid.size, kid.clsid, crc))


content = "--sizes-only" not in sys.argv
for name in [a for a in sys.argv[1:] if a != "--sizes-only"]:
    print("FILE\t" + name)
    try:
        ole = olefile.OleFileIO(name)
    except Exception as e:  # the file is refused: say so and go on
        print("FAILED\t%s" % e)
        continue
    for _, message in ole.parsing_issues:
        print("ISSUE\t" + message)
    print("ROOT\t" + ole.root.clsid)
    lines = []
    walk(ole, ole.root, [], lines, content)
    for line in lines:
        print(line)
    ole.close()
sys.stdout.flush()
