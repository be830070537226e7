#!/usr/bin/env bash
# Cost of one report in free drawing, in instructions, and the size of the
# 32-bit ARM binary.
#
#   bench/report-cost.sh [BUILD_DIR [ARMHF_BUILD_DIR]]
#
# BUILD_DIR (default build/default) must hold touchcal and the stand-in
# (cmake --preset default && cmake --build --preset default). Each report
# kind is run twice on the stand-in under callgrind, with 2048 and with 1024
# reports of that kind in free drawing after a quick calibration; only
# instructions in touchcal's own object count, and the difference between
# the two runs divided by 1024 is the cost of one report: start-up,
# calibration and the end of the run cancel out.
#
# ARMHF_BUILD_DIR (default build/report-cost-armhf; configured here when it
# has no cache yet, and the program brought up to date) gives the stripped
# size of the armhf binary and the calls to 64-bit division helpers in the
# functions a report passes through.
# Needs valgrind and, for the ARM figures, g++-arm-linux-gnueabihf.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/default}")
arm_build=${2:-$root/build/report-cost-armhf}
sim="$build/sim/touchcal-sim"
for f in "$sim" "$build/touchcal"; do
    [ -x "$f" ] || { echo "missing $f: build first (cmake --build --preset default)" >&2; exit 1; }
done
command -v valgrind > /dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/sim/cases/include/quick-run.scn" "$root/sim/cases/include/square-markers.scn" "$work/"

# The free-drawing part of a run: COUNT reports of one kind.
#   touched: strokes to and fro across the middle of the screen, 64 reports
#            each, 3 to 4 pixels apart (segments of about four dots), as a
#            finger moves at an ordinary drawing speed
#   bad-checksum: touch reports whose checksum is off by one
#   no-finger: reports without a finger
free_drawing() {
    local kind=$1 count=$2
    case $kind in
    touched)
        for _ in $(seq $((count / 128))); do
            echo "stroke 1500 1500 2600 2200 63"
            echo "stroke 2600 2200 1500 1500 63"
        done
        ;;
    bad-checksum) echo "bad-checksum 2000 2000 x$count" ;;
    no-finger) echo "lift x$count" ;;
    esac
}

# Instructions executed in touchcal's own object: the self cost of every
# function whose object is the program, from callgrind's output file.
own_instructions() {
    awk -v program="$build/touchcal" '
        function object_name(text,    id) {
            id = text; sub(/\).*/, "", id); sub(/^\(/, "", id)
            if (text ~ /\) /) { sub(/^\([0-9]+\) /, "", text); names[id] = text }
            return names[id]
        }
        /^ob=/  { current = object_name(substr($0, 4)); next }
        /^cob=/ { object_name(substr($0, 5)); next }
        /^calls=/ { inclusive = 1; next }
        /^[0-9+*-]/ {
            if (inclusive) { inclusive = 0; next }
            if (current == program) total += $2
        }
        END { printf "%d\n", total }' "$1"
}

run_instructions() {
    local kind=$1 count=$2 out="$work/$1-$2"
    {
        echo "screen 800x480 bpp=32"
        echo "sysfs 1-0026 calibration"
        echo "include quick-run.scn"
        free_drawing "$kind" "$count"
    } > "$out.scn"
    local status=0
    "$sim" "$out.scn" --out "$out" --quiet --screenshots none --timeout 600 -- \
        valgrind --tool=callgrind --callgrind-out-file="$out.callgrind" "$build/touchcal" \
        > /dev/null 2>&1 || status=$?
    # 99: the scenario ran out, the normal end of a run that draws for ever.
    [ "$status" -eq 99 ] || { echo "$kind run ended with status $status ($out)" >&2; exit 1; }
    own_instructions "$out.callgrind"
}

echo "== instructions per report in free drawing (touchcal's own object; $build)"
for kind in touched bad-checksum no-finger; do
    long=$(run_instructions "$kind" 2048)
    short=$(run_instructions "$kind" 1024)
    awk -v k="$kind" -v a="$long" -v b="$short" \
        'BEGIN { printf "   %-13s %7.1f   (2048 reports: %d, 1024 reports: %d)\n", k, (a - b) / 1024, a, b }'
done

echo "== armhf binary ($arm_build)"
if ! command -v arm-linux-gnueabihf-g++ > /dev/null; then
    echo "   skipped: no arm-linux-gnueabihf-g++ (apt-get install g++-arm-linux-gnueabihf)"
    exit 0
fi
if [ ! -f "$arm_build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$arm_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake" > /dev/null
fi
cmake --build "$arm_build" --target touchcal -j2 > /dev/null
arm-linux-gnueabihf-strip -o "$work/touchcal-armhf" "$arm_build/touchcal"
echo "   stripped size: $(stat -c %s "$work/touchcal-armhf") bytes"

# Calls to the C library's 64-bit division helpers in everything a report
# passes through: the functions below and whatever they call in the program.
# Link-time optimisation folds some of them into their callers (free_draw
# into run_procedure), so an instruction counts for every function its code
# comes from, as the debug information's inlining chain tells (objdump -l
# --inlines); a function found nowhere is an error, not a pass.
arm-linux-gnueabihf-objdump -d -l --inlines --no-show-raw-insn "$arm_build/touchcal" |
    arm-linux-gnueabihf-c++filt > "$work/armhf.dis"
awk -v roots='free_draw swipe_test touch_read touch_decode map_to_screen draw_thick_line draw_dot' '
    function base(text) {
        sub(/^</, "", text); sub(/>:?$/, "", text); sub(/\+0x[0-9a-f]+$/, "", text)
        gsub(/\(anonymous namespace\)::/, "", text); sub(/\(.*/, "", text); sub(/ \[clone.*/, "", text)
        return text
    }
    # A function symbol: its code starts here.
    /^[0-9a-f]+ <.*>:$/ { symbol = base(substr($0, index($0, "<"))); inner = symbol; outer = ""; seen[symbol] = 1; next }
    # Source lines of an inlined function (the innermost one)...
    /^[^ \t\/].*\(\):$/ { inner = base($0); outer = ""; seen[inner] = 1; next }
    # ...and the functions it was inlined into, before each instruction.
    /^inlined by .*\)$/ {
        if (fresh) { outer = ""; fresh = 0 }
        name = $0; sub(/^[^(]*\(/, "", name); name = base(name)
        outer = outer " " name; seen[name] = 1; next
    }
    /^[ \t]+[0-9a-f]+:\t/ {
        fresh = 1
        n_from = split(symbol " " inner outer, from, " ")
        if (!(/\tbl?x?\t/ && /<[^>]*>$/)) next
        target = base(substr($0, index($0, "<")))
        for (f = 1; f <= n_from; f++) {
            fn = from[f]
            if (target ~ /^__aeabi_(l|ul)divmod$|^__(u)?(div|mod|divmod)di[34]$/) divisions[fn]++
            else if (target !~ /@plt$/ && target != fn) callees[fn] = callees[fn] " " target
        }
        next
    }
    END {
        n = split(roots, queue, " ")
        for (i = 1; i <= n; i++) {
            reached[queue[i]] = 1
            if (!(queue[i] in seen) && !(queue[i] in callees) && !(queue[i] in divisions)) missing = missing " " queue[i]
        }
        for (i = 1; i <= n; i++) {
            m = split(callees[queue[i]], next_fns, " ")
            for (j = 1; j <= m; j++) if (!(next_fns[j] in reached)) { reached[next_fns[j]] = 1; queue[++n] = next_fns[j] }
        }
        for (i = 1; i <= n; i++) { total += divisions[queue[i]]; if (divisions[queue[i]]) printf "   %s: %d\n", queue[i], divisions[queue[i]] }
        for (i = 1; i <= n; i++) looked = looked " " queue[i]
        printf "   functions looked at:%s\n", looked
        printf "   calls to 64-bit division in the per-report path: %d\n", total
        if (missing != "") {
            printf "   not found in the program or its debug information:%s\n", missing > "/dev/stderr"
            exit 1
        }
    }' "$work/armhf.dis"
