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
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
panel=$(realpath "${1:-sim/operator/panels/default.panel}")
size=${2:-800x480}
bpp=${3:-32}
build=build/demo
out=out/demo

for tool in cmake c++ make; do
    command -v "$tool" > /dev/null || {
        echo "run-demo: $tool is missing: apt-get install cmake g++ make libpng-dev" >&2
        exit 1
    }
done
mkdir -p "$build"
echo "run-demo: building touchcal and the stand-in board in $build/ (log: $build/build.log)"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DTOUCHCAL_STAND_IN=ON &&
       cmake --build "$build" -j2 --target touchcal touchcal-sim; } > "$build/build.log" 2>&1; then
    tail -n 20 "$build/build.log" >&2
    echo "run-demo: the build failed; libpng missing? apt-get install libpng-dev" >&2
    exit 1
fi

scenario="$build/demo.scn"
cat > "$scenario" <<SCN
# Written by run-demo.sh: the default operator at $panel.
screen $size bpp=$bpp
sysfs i2c-1
sysfs 1-0026 calibration
operator $root/sim/operator/default.operator
panel $panel
SCN

echo "run-demo: running touchcal on the stand-in board ($size, ${bpp} bpp, panel $(basename "$panel"))"
status=0
"$build/sim/touchcal-sim" "$scenario" --out "$out" --screenshots key -- "$build/touchcal" || status=$?
# Free drawing never ends: the run ends when the operator is done (99).
[ "$status" -eq 99 ] || { echo "run-demo: the run ended with status $status" >&2; exit 1; }
echo "run-demo: screenshots: $out/screen-NNNN.png at each prompt and outcome (NNNN = status line), $out/screen-final.png"
