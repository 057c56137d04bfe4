#!/usr/bin/env bash
# Installs the Debian packages the build needs when they are missing.
set -euo pipefail
packages=(cmake ninja-build ccache g++ clang libclang-rt-dev libgtest-dev libbenchmark-dev zlib1g-dev libx11-dev libxext-dev libxtst-dev libxrandr-dev xvfb xauth libpng-dev libfftw3-dev libxml2-dev pkg-config libsndfile1-dev)
# The editor tests read the pointer's cursor (XFixes).
packages+=(libxfixes-dev)
# The file dialogs reach the desktop portal over D-Bus.
packages+=(libdbus-1-dev dbus-daemon)
# The image-set generator draws with cairo.
packages+=(libcairo2-dev)
# The editor's fonts: FreeType and the typefaces they are made from.
packages+=(libfreetype-dev fonts-inter fonts-dejavu-core)
# The tests play a host in a comma-decimal locale, compiled by localedef from
# the package's de_DE source.
packages+=(locales)
# The editor tests that need a window manager run openbox on a display of
# their own.
packages+=(openbox)
# Keys: keysyms to characters, the compose tables and the US layout's
# shortcuts (libxkbcommon, with the keyboard data); the key tests set layouts
# (setxkbmap) and type as a typing tool does (xdotool).
packages+=(libxkbcommon-dev xkb-data x11-xkb-utils xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
