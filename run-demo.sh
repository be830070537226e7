#!/usr/bin/env bash
# touchcal's whole job without a board: builds the program and the stand-in
# board, then runs touchcal with a simulated operator at a simulated panel.
# Prints the status stream as it happens, then how accurately the
# calibration maps the operator's taps, what the kernel attribute received,
# and where the screenshots and the accuracy picture are (out/demo/).
#
#   ./run-demo.sh [PANEL_PROFILE [WIDTHxHEIGHT [BPP]]]
#
# PANEL_PROFILE defaults to sim/operator/panels/default.panel, the screen to
# 800x480 at 32 bits per pixel. Needs cmake, a C++20 compiler and libpng
# (apt-get install cmake g++ make libpng-dev); the tests are not built.
# With TOUCHCAL_DEMO_BUILD naming a build folder that already holds
# touchcal and sim/touchcal-sim, nothing is built (the tests use this).
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: ./run-demo.sh [PANEL_PROFILE [WIDTHxHEIGHT [BPP]]]
Builds touchcal and the stand-in board, and runs touchcal with a simulated
operator at a simulated panel; the outputs go to out/demo/.
  PANEL_PROFILE  the panel (default sim/operator/panels/default.panel);
                 a relative path is taken from the current folder
  WIDTHxHEIGHT   the screen size (default 800x480)
  BPP            bits per pixel (default 32; touchcal draws at 16, 24 and 32)
USAGE
}

case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
-*)
    echo "run-demo: unknown option '$1'" >&2
    usage >&2
    exit 2
    ;;
esac
if [ $# -gt 3 ]; then
    usage >&2
    exit 2
fi

root=$(cd "$(dirname "$0")" && pwd)
panel=${1:-$root/sim/operator/panels/default.panel}
case $panel in
/*) ;;
*) panel=$PWD/$panel ;;
esac
size=${2:-800x480}
bpp=${3:-32}
if [ ! -f "$panel" ] || [ ! -r "$panel" ]; then
    echo "run-demo: cannot read the panel profile $panel" >&2
    exit 2
fi
if ! [[ $size =~ ^[0-9]+x[0-9]+$ ]] || ! [[ $bpp =~ ^[0-9]+$ ]]; then
    echo "run-demo: the screen is WIDTHxHEIGHT and BPP a number, e.g. 1024x600 16" >&2
    exit 2
fi
panel=$(realpath "$panel")
cd "$root"
build=build/demo
out=out/demo

mkdir -p "$build"
if [ -n "${TOUCHCAL_DEMO_BUILD:-}" ]; then
    bin=$TOUCHCAL_DEMO_BUILD
else
    for tool in cmake c++ make; do
        command -v "$tool" > /dev/null || {
            echo "run-demo: $tool is missing: apt-get install cmake g++ make libpng-dev" >&2
            exit 1
        }
    done
    bin=$build
    echo "run-demo: building touchcal and the stand-in board in $build/ (log: $build/build.log)"
    if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTOUCHCAL_STAND_IN=ON &&
           cmake --build "$build" -j2 --target touchcal touchcal-sim; } > "$build/build.log" 2>&1; then
        tail -n 20 "$build/build.log" >&2
        echo "run-demo: the build failed; libpng missing? apt-get install libpng-dev" >&2
        exit 1
    fi
fi

# The scenario names the profiles through links beside it: a scenario line
# is split at blanks, and the paths may hold some.
scenario="$build/demo.scn"
ln -sfn "$root/sim/operator/default.operator" "$build/demo.operator"
ln -sfn "$panel" "$build/demo.panel"
cat > "$scenario" <<SCN
# Written by run-demo.sh: the default operator at $panel.
screen $size bpp=$bpp
sysfs i2c-1
sysfs 1-0026 calibration
operator demo.operator
panel demo.panel
SCN

# The previous run's outputs stay until this one has succeeded.
previous="$out.previous"
failed="$out.failed"
rm -rf "$previous"
if [ -d "$out" ]; then
    mv "$out" "$previous"
fi
keep_previous() {
    if [ -d "$previous" ]; then
        rm -rf "$out"
        mv "$previous" "$out"
    fi
}
trap 'keep_previous; exit 130' INT TERM

echo "run-demo: running touchcal on the stand-in board ($size, ${bpp} bpp, panel $(basename "$panel"))"
status=0
"$bin/sim/touchcal-sim" "$scenario" --out "$out" --screenshots key -- "$bin/touchcal" || status=$?
trap - INT TERM
# Free drawing never ends: the run ends when the operator is done (99).
if [ "$status" -ne 99 ]; then
    rm -rf "$failed"
    if [ -d "$out" ]; then
        mv "$out" "$failed"
    fi
    keep_previous
    echo "run-demo: the run ended with status $status; its outputs (if any) are in $failed/" >&2
    case $bpp in
    16 | 24 | 32) ;;
    *) echo "run-demo: touchcal draws at 16, 24 and 32 bits per pixel, not at $bpp" >&2 ;;
    esac
    if [ -d "$out" ]; then
        echo "run-demo: the previous run's outputs stay in $out/" >&2
    fi
    exit 1
fi
rm -rf "$previous"
echo "run-demo: screenshots: $out/screen-NNNN.png at each prompt and outcome (NNNN = status line), $out/screen-final.png"
