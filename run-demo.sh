#!/usr/bin/env bash
# touchcal's whole job without a board: builds the program and the stand-in
# board, then runs touchcal with a simulated operator at a simulated panel,
# and tells the run phase by phase: each prompt and outcome, how many
# reports each phase traced, how accurately the calibration maps the
# operator's taps, what the kernel attribute received, and how the run
# ended. Everything stays in out/demo/, with a run report page index.html.
#
#   ./run-demo.sh [--verbose] [PANEL_PROFILE [WIDTHxHEIGHT [BPP]]]
#
# PANEL_PROFILE defaults to sim/operator/panels/default.panel, the screen to
# 800x480 at 32 bits per pixel. Needs cmake, make and a C++20 compiler
# (apt-get install cmake g++ make; libpng-dev makes smaller pictures); the
# tests are not built. With TOUCHCAL_DEMO_BUILD naming a build folder that
# already holds touchcal, sim/touchcal-sim and
# sim/report/touchcal-demo-report, nothing is built (the tests use this).
set -euo pipefail

usage() {
    cat <<'USAGE'
usage: ./run-demo.sh [--verbose] [PANEL_PROFILE [WIDTHxHEIGHT [BPP]]]
Builds touchcal and the stand-in board, and runs touchcal with a simulated
operator at a simulated panel; the outputs go to out/demo/, and the run
report page is out/demo/index.html.
  --verbose      also print the whole status stream as touchcal prints it
                 (it is in out/demo/stderr.txt either way)
  PANEL_PROFILE  the panel (default sim/operator/panels/default.panel);
                 a relative path is taken from the current folder
  WIDTHxHEIGHT   the screen size (default 800x480)
  BPP            bits per pixel (default 32; touchcal draws at 16, 24 and 32)
USAGE
}

verbose=0
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
-v | --verbose)
    verbose=1
    shift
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

# Builds in the background and shows how far it got: the build tool's
# percentages, a dot while they stand still.
build_with_progress() {
    local log=$build/build.log
    {
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
            -DTOUCHCAL_STAND_IN=ON &&
            cmake --build "$build" -j2 --target touchcal-demo
    } > "$log" 2>&1 &
    local builder=$! shown=-1 now
    printf 'run-demo: build progress:'
    while kill -0 "$builder" 2> /dev/null; do
        sleep 3
        # Each target counts its own percentages: the highest so far.
        now=$(grep -o '^\[ *[0-9]*%\]' "$log" 2> /dev/null | tr -d '[]% ' | sort -n | tail -n 1 || true)
        if [ -n "$now" ] && [ "$now" -gt "$shown" ]; then
            printf ' %s%%' "$now"
            shown=$now
        else
            printf '.'
        fi
    done
    local status=0
    wait "$builder" || status=$?
    if [ "$status" -eq 0 ]; then
        echo " done"
        return 0
    fi
    echo " failed"
    # The first errors the compiler or cmake reported, where the log has
    # any; else its end.
    local cause
    cause=$(grep -m 6 -E 'error:|Error|not found|No such file|No CMAKE_' "$log" || true)
    if [ -z "$cause" ]; then
        cause=$(tail -n 6 "$log")
    fi
    printf '%s\n' "$cause" | sed 's/^/  /' >&2
    echo "run-demo: the build failed; the whole build log is $log" >&2
    return 1
}

if [ -n "${TOUCHCAL_DEMO_BUILD:-}" ]; then
    bin=$TOUCHCAL_DEMO_BUILD
else
    for tool in cmake c++ make; do
        command -v "$tool" > /dev/null || {
            echo "run-demo: $tool is missing: apt-get install cmake g++ make" >&2
            exit 1
        }
    done
    bin=$build
    echo "run-demo: building touchcal and the stand-in board in $build/ (a minute or two the first time)"
    build_with_progress || exit 1
fi

# A C-quoted text, as scenario files write texts: a path may hold any byte
# but NUL, a newline among them, and must stay on its one line.
c_quoted() {
    local text=$1 out="" c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
        '"' | '\') out+="\\$c" ;;
        $'\n') out+='\n' ;;
        $'\t') out+='\t' ;;
        [[:cntrl:]]) out+=$(printf '\\x%02x' "'$c") ;;
        *) out+=$c ;;
        esac
    done
    printf '"%s"' "$out"
}

# The scenario names the profiles through links beside it: a scenario line
# is split at blanks, and the paths may hold some.
scenario="$build/demo.scn"
ln -sfn "$root/sim/operator/default.operator" "$build/demo.operator"
ln -sfn "$panel" "$build/demo.panel"
cat > "$scenario" <<SCN
# Written by run-demo.sh: the default operator at the panel demo.panel links to,
# $(c_quoted "$panel")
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
# The runner's own words go to a file beside the build; with --verbose the
# status stream goes to the terminal as well.
console="$build/runner.txt"
quiet=(--quiet)
if [ "$verbose" -eq 1 ]; then
    quiet=()
fi
status=0
"$bin/sim/touchcal-sim" "$scenario" --out "$out" --screenshots key "${quiet[@]}" \
    -- "$bin/touchcal" > "$console" || status=$?
trap - INT TERM
# Free drawing never ends: an operated run ends when the operator is done,
# as the scenario running out (99). Anything else is a failure.
if [ "$status" -ne 99 ]; then
    cat "$console"
    rm -rf "$failed"
    if [ -d "$out" ]; then
        cp "$console" "$out/console.txt"
        mv "$out" "$failed"
    fi
    keep_previous
    echo "run-demo: FAILED: the run ended with status $status; its outputs (if any) are in $failed/" >&2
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
mv "$console" "$out/runner.txt"
# The story, the figures and the page; what it prints is kept beside the
# outputs too.
told=0
"$bin/sim/report/touchcal-demo-report" "$out" "$scenario" "$panel" > "$out/console.txt" || told=$?
cat "$out/console.txt"
if [ "$told" -ne 0 ]; then
    echo "run-demo: FAILED: the run could not be told; the outputs are in $out/" >&2
    exit 1
fi
echo "run-demo: screenshots by phase and step in $out/ (NN-PHASE-STEP.png); the whole status stream: $out/stderr.txt"
echo "run-demo: the run report page: $out/index.html"
