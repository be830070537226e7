#!/usr/bin/env bash
# touchcal's whole job without a board: builds the program and the stand-in
# board, then runs touchcal with a simulated operator at a simulated panel,
# and tells the run phase by phase: each prompt and outcome, how many
# reports each phase traced, how accurately the calibration maps the
# operator's taps and whether that is good enough to use, what the kernel
# attribute received, and how the run ended. Everything stays in out/demo/,
# with a run report page index.html. out/demo/ is replaced only by a whole
# run that went through, its calibration good or poor (a failed one goes to
# out/demo.failed/), and a second demo started in the same tree waits for
# the first. The exit status tells a poor calibration (3) from a good one
# (0) and from a failure (1).
#
#   ./run-demo.sh [--verbose] [PANEL_PROFILE [WIDTHxHEIGHT [BPP]]]
#
# PANEL_PROFILE defaults to sim/operator/panels/default.panel, the screen to
# 800x480 at 32 bits per pixel. Needs cmake, make and a C++20 compiler
# (apt-get install cmake g++ make bubblewrap libseccomp-dev; libpng-dev makes
# smaller pictures); the
# tests are not built. With TOUCHCAL_DEMO_BUILD naming a build folder that
# already holds touchcal, sim/touchcal-sim and
# sim/report/touchcal-demo-report, nothing is built (the tests use this).
set -euo pipefail

start=$(pwd -P)
root=$(cd "$(dirname "$0")" && pwd -P)

# A path in this tree as it works from the folder the demo was started in.
shown() {
    case $root/ in
    "$start"/*)
        local below=${root#"$start"}
        below=${below#/}
        printf '%s' "${below:+$below/}$1"
        ;;
    *) printf '%s' "$root/$1" ;;
    esac
}

# The shipped panel profiles' names, by the folder's listing.
shipped_panels() {
    local shipped names=
    for shipped in "$root"/sim/operator/panels/*.panel; do
        [ -f "$shipped" ] && names="$names ${shipped##*/}"
    done
    printf '%s' "${names# }"
}

# Each corner's cross reaches MARKER_ARM pixels either side of its centre,
# MARKER_INSET pixels in from both edges: the four lie whole on the screen
# and clear of each other from twice the inset plus twice the arm plus two.
MARKER_INSET=24
MARKER_ARM=10
smallest=$((2 * (MARKER_INSET + MARKER_ARM + 1)))

usage() {
    cat <<USAGE
usage: ./run-demo.sh [--verbose] [PANEL_PROFILE [WIDTHxHEIGHT [BPP]]]
Builds touchcal and the stand-in board, and runs touchcal with a simulated
operator at a simulated panel; the outputs go to out/demo/, and the run
report page is out/demo/index.html.
  --verbose      also print the whole status stream as touchcal prints it
                 (it is in out/demo/stderr.txt either way)
  PANEL_PROFILE  the panel (default default.panel); a relative path is taken
                 from the current folder. The shipped ones, NAME.panel in
                 $(shown sim/operator/panels)/:
$(shipped_panels | sed 's/\.panel//g' | fold -s -w 60 | sed 's/ *$//; s/^/                 /')
  WIDTHxHEIGHT   the screen size (default 800x480; the smallest is
                 ${smallest}x$smallest, where the corner crosses just fit)
  BPP            bits per pixel: 16, 24 or 32 (default 32), the depths
                 touchcal draws at
Exit status: 0 the run went as planned and the calibration is good; 3 the
run went through but the calibration is poor (the verdict says why); 1 the
build or the run failed; 2 the arguments were refused.
A run that fails keeps the previous out/demo/ and leaves its own outputs in
out/demo.failed/. A second ./run-demo.sh in the same tree waits for the first.
USAGE
}

verbose=0
while [ $# -gt 0 ]; do
    case $1 in
    -h | --help)
        usage
        exit 0
        ;;
    -v | --verbose)
        verbose=1
        shift
        ;;
    --)
        shift
        break
        ;;
    -*)
        echo "run-demo: unknown option '$1'" >&2
        usage >&2
        exit 2
        ;;
    *) break ;;
    esac
done
if [ $# -gt 3 ]; then
    echo "run-demo: at most three arguments, PANEL_PROFILE WIDTHxHEIGHT BPP; got $#: $*" >&2
    exit 2
fi

panel=${1:-$root/sim/operator/panels/default.panel}
case $panel in
/*) ;;
*) panel=$PWD/$panel ;;
esac
size=${2:-800x480}
bpp=${3:-32}
if [ ! -f "$panel" ] || [ ! -r "$panel" ]; then
    # Where the shipped profiles are, by the path that works from here.
    echo "run-demo: cannot read the panel profile $panel; the shipped ones are in" \
        "$(shown sim/operator/panels)/: $(shipped_panels)" >&2
    exit 2
fi
if ! [[ $size =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || ! [[ $bpp =~ ^[0-9]+$ ]]; then
    echo "run-demo: the screen is WIDTHxHEIGHT and BPP a number, e.g. 1024x600 16" >&2
    exit 2
fi
# (A side of four digits or more is large enough, and stays clear of
# the shell's integer range.)
width=${size%x*} height=${size#*x}
if { [ ${#width} -lt 4 ] && [ "$width" -lt "$smallest" ]; } ||
    { [ ${#height} -lt 4 ] && [ "$height" -lt "$smallest" ]; }; then
    echo "run-demo: a $size screen is too small for the calibration crosses ($((2 * MARKER_ARM + 1))" \
        "pixels across, $MARKER_INSET in from the edges); the smallest that works is ${smallest}x$smallest" >&2
    exit 2
fi
case $bpp in
16 | 24 | 32) ;;
*)
    echo "run-demo: touchcal draws at 16, 24 and 32 bits per pixel, not at $bpp" >&2
    exit 2
    ;;
esac
panel=$(realpath "$panel")
cd "$root"
build=build/demo
out=out/demo

mkdir -p "$build" out

# One demo at a time in this tree: a second one waits here for the first
# to finish, and says so, rather than building and running over it. The
# lock goes when this shell ends; nothing started below holds it.
lock=$build/run-demo.lock
if command -v flock > /dev/null; then
    exec 9>> "$lock"
    if ! flock -n 9; then
        echo "run-demo: waiting for another ./run-demo.sh in this tree to finish (it holds $(shown "$lock")) ..."
        flock 9
        echo "run-demo: the other run is done; going on"
    fi
fi

# Builds in the background and shows how far it got: the build tool's
# percentages, a dot while they stand still.
build_with_progress() {
    local log=$build/build.log
    {
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
            -DTOUCHCAL_STAND_IN=ON &&
            cmake --build "$build" -j2 --target touchcal-demo
    } > "$log" 2>&1 9>&- &
    local builder=$! reached=-1 now
    printf 'run-demo: build progress:'
    while kill -0 "$builder" 2> /dev/null; do
        sleep 3
        # Each target counts its own percentages: the highest so far.
        now=$(grep -o '^\[ *[0-9]*%\]' "$log" 2> /dev/null | tr -d '[]% ' | sort -n | tail -n 1 || true)
        if [ -n "$now" ] && [ "$now" -gt "$reached" ]; then
            printf ' %s%%' "$now"
            reached=$now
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
    echo "run-demo: the build failed; the whole build log is $(shown "$log")" >&2
    return 1
}

if [ -n "${TOUCHCAL_DEMO_BUILD:-}" ]; then
    bin=$TOUCHCAL_DEMO_BUILD
else
    for tool in cmake c++ make bwrap; do
        command -v "$tool" > /dev/null || {
            echo "run-demo: $tool is missing: apt-get install cmake g++ make bubblewrap libseccomp-dev" >&2
            exit 1
        }
    done
    [ -e /usr/include/seccomp.h ] || {
        echo "run-demo: libseccomp's headers are missing: apt-get install libseccomp-dev" >&2
        exit 1
    }
    bin=$build
    echo "run-demo: building touchcal and the stand-in board in $(shown "$build")/ (a minute or two the first time)"
    build_with_progress || exit 1
fi

# A C-quoted text, as scenario files write texts: a path may hold any byte
# but NUL, a newline among them, and must stay on its one line.
c_quoted() {
    local text=$1 out="" c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
        '"' | \\) out+="\\$c" ;;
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

# The run and its report are made in a folder of their own, which takes
# out/demo's place only when both succeeded: out/demo always holds one
# whole run, the previous one until this one is done.
stage=$root/$out.new
failed=$out.failed
rm -rf "$stage" "$out.previous"
trap 'rm -rf "$stage"; exit 130' INT TERM

# What the runner and the report print names the folder they wrote in;
# told as the folder it ends up in, from where the user stands.
as_moved() {
    local text
    text=$(cat "$1")
    [ -z "$text" ] || printf '%s\n' "${text//"$stage"/"$2"}"
}

# Keeps a failed run's outputs in out/demo.failed/ and says where.
fail_run() {
    rm -rf "$failed"
    if [ -d "$stage" ]; then
        mv "$stage" "$failed"
    fi
    echo "run-demo: FAILED: $1; its outputs (if any) are in $(shown "$failed")/" >&2
    if [ -d "$out" ]; then
        echo "run-demo: the previous run's outputs stay in $(shown "$out")/" >&2
    fi
    exit 1
}

echo "run-demo: running touchcal on the stand-in board ($size, ${bpp} bpp, panel $(basename "$panel"))"
# The runner's own words go to a file beside the build; with --verbose the
# status stream goes to the terminal as well.
console="$build/runner.txt"
quiet=(--quiet)
if [ "$verbose" -eq 1 ]; then
    quiet=()
fi
status=0
"$bin/sim/touchcal-sim" "$scenario" --out "$stage" --screenshots key "${quiet[@]}" \
    -- "$bin/touchcal" > "$console" 9>&- || status=$?
# Free drawing never ends: an operated run ends when the operator is done,
# as the scenario running out (99). Anything else is a failure.
if [ "$status" -ne 99 ]; then
    as_moved "$console" "$(shown "$failed")"
    if [ -d "$stage" ]; then
        as_moved "$console" "$root/$failed" > "$stage/console.txt"
    fi
    fail_run "the run ended with status $status"
fi
as_moved "$console" "$root/$out" > "$stage/runner.txt"
# The story, the figures and the page; what it prints is kept beside the
# outputs too.
told=0
"$bin/sim/report/touchcal-demo-report" "$stage" "$scenario" "$panel" > "$stage/console.raw" 9>&- ||
    told=$?
as_moved "$stage/console.raw" "$(shown "$out")"
# 3: told, but the calibration the run made is poor; the run is whole and
# its page says why, so it is kept as any other.
poor=0
if [ "$told" -eq 3 ]; then
    poor=1
    told=0
fi
if [ "$told" -ne 0 ]; then
    as_moved "$stage/console.raw" "$root/$failed" > "$stage/console.txt"
    rm -f "$stage/console.raw"
    fail_run "the run could not be told"
fi
as_moved "$stage/console.raw" "$root/$out" > "$stage/console.txt"
as_moved "$stage/accuracy.txt" "$root/$out" > "$stage/accuracy.new"
mv "$stage/accuracy.new" "$stage/accuracy.txt"
rm -f "$stage/console.raw"
# Two renames in the one file system, under the lock: out/demo is missing
# for a moment at most, and never partial.
trap '' INT TERM
if [ -d "$out" ]; then
    mv "$out" "$out.previous"
fi
mv "$stage" "$out"
trap - INT TERM
rm -rf "$out.previous"
echo "run-demo: screenshots by phase and step in $(shown "$out")/ (NN-PHASE-STEP.png); the whole status stream: $(shown "$out")/stderr.txt"
echo "run-demo: the run report page: $(shown "$out")/index.html"
if [ "$poor" -eq 1 ]; then
    echo "run-demo: the calibration is poor (exit status 3): $(sed -n 's/^  verdict: *POOR: //p' "$out/accuracy.txt")"
    exit 3
fi
