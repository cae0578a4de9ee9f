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
