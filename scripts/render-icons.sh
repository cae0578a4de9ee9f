#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG, data/icons/dravel.svg, into
# data/icons/dravel-N.png. The PNGs are kept in the repository (the build needs no SVG renderer);
# run this after a change of the SVG and commit what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh librsvg2-bin
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" data/icons/dravel.svg \
        --output "data/icons/dravel-$size.png"
    echo "data/icons/dravel-$size.png"
done
# The Windows icon (the resource of dravel.exe, the shortcut's and the installer's): the PNGs
# of the sizes Windows asks for, each stored whole in one .ico file, as Windows Vista and later
# read them.
python3 - data/icons/dravel.ico 16 24 32 48 64 128 256 <<'PY'
import struct, sys
out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = [open(f"data/icons/dravel-{s}.png", "rb").read() for s in sizes]
head = struct.pack("<HHH", 0, 1, len(images))
offset = len(head) + 16 * len(images)
entries = b""
for size, data in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(head + entries + b"".join(images))
PY
echo "data/icons/dravel.ico"
