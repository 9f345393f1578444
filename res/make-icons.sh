#!/bin/sh
# Renders the application icon's PNG sizes from its two drawings; the PNGs are
# committed, so this runs only when a drawing changes. Needs ImageMagick.
set -eu
cd "$(dirname "$0")"
for s in 32 48 64 128 256; do
    convert -background none -density 300 pelodrix.svg -resize "${s}x${s}" "png32:icons/pelodrix-$s.png"
done
for s in 16 24; do
    convert -background none -density 300 pelodrix-small.svg -resize "${s}x${s}" "png32:icons/pelodrix-$s.png"
done
# The Windows icon (resource 128 of pelodrix.rc): every size in one file.
convert icons/pelodrix-16.png icons/pelodrix-24.png icons/pelodrix-32.png icons/pelodrix-48.png \
        icons/pelodrix-64.png icons/pelodrix-128.png icons/pelodrix-256.png pelodrix.ico
