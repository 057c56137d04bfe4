#!/usr/bin/env bash
# Installs what is missing, builds the plug-in module and the command-line
# host, and renders audio through the module's factory default program.
#
#   tools/run.sh                 a generated 5 s test signal (sweep, stereo, 48 kHz)
#   tools/run.sh song.wav        the named file (WAV, FLAC or AIFF, up to 8 channels)
#   tools/run.sh song.wav -b 333 --double   further options go to pelmora-host
#
# The output goes to the build folder (render.wav, or <name>-pelmora.wav);
# OUTPUT=path chooses another place.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target Pelmora pelmora-host
module="$build/Pelmora.so"
host="$build/tools/host/pelmora-host"

input=()
if [[ $# -gt 0 && "$1" != -* ]]; then
  if [[ ! -r "$1" ]]; then
    echo "run.sh: cannot read '$1'" >&2
    exit 1
  fi
  name="$(basename "${1%.*}")"
  output="${OUTPUT:-$build/$name-pelmora.wav}"
  input=(-i "$1")
  shift
else
  output="${OUTPUT:-$build/render.wav}"
  input=(-g sweep --seconds 5)
fi
"$host" "$module" "${input[@]}" -o "$output" "$@"
echo "output: $(realpath "$output")"
