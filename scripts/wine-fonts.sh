#!/usr/bin/env bash
# Windows brings its fonts; a Wine prefix made here has the host's only, as fontconfig offers
# them. "MS Shell Dlg", the font of dialogs, names Tahoma, and without it Wine takes the first
# host font that comes (a serif, or a math font whose text is drawn outside a line edit): the
# editor's forms would change their look and size with whatever fonts the host has. Wine's own
# fonts (Debian's fonts-wine: Tahoma, MS Sans Serif...) go into the prefix's Fonts folder, as on
# Windows, where Wine finds them.
#   wine-fonts.sh          into the prefix $WINEPREFIX
set -euo pipefail
wine_fonts=/usr/share/wine/fonts
fonts=${WINEPREFIX:?no WINEPREFIX}/drive_c/windows/Fonts
[ -f "$wine_fonts/tahoma.ttf" ] ||
    { echo "Wine's own fonts are missing: install Debian's package fonts-wine" >&2; exit 1; }
mkdir -p "$fonts"
cp -u "$wine_fonts"/* "$fonts/"
