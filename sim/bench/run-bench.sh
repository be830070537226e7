#!/usr/bin/env bash
# Wall time of runs on the stand-in board. A loop that reads the controller,
# prints a line per touch and sleeps 20 ms (as free drawing does) gets
# READS reports; nothing really sleeps, so the virtual minutes take a
# fraction of a second. Uses hyperfine when installed, else a timed loop.
#
#   sim/bench/run-bench.sh [BUILD_DIR]      (default build/default)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
reads=${READS:-3000}
runs=${RUNS:-10}
sim="$build/sim/touchcal-sim"
probe="$build/sim/sim_probe"
for f in "$sim" "$probe" "$build/touchcal"; do
    [ -x "$f" ] || { echo "missing $f: build first (cmake --workflow --preset test)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scenario="$work/bench.scn"
{
    echo "screen 800x480 bpp=32"
    echo "stroke 100 100 3900 3900 $((reads - 1))"
} > "$scenario"

# The probe ends with status 99 when the scenario runs out; anything else is
# a broken run, not a figure.
one_run() {
    local shots=$1 status=0
    "$sim" "$scenario" --out "$work/out-$shots" --quiet --screenshots "$shots" --timeout 600 \
        -- "$probe" poll > /dev/null 2>&1 || status=$?
    [ "$status" -eq 99 ] || { echo "run ended with status $status" >&2; exit 1; }
}

runs_for() { [ "$1" = each ] && echo 3 || echo "$runs"; }
for shots in final each; do
    echo "== $reads reads, 20 ms virtual sleep after each, screenshots: $shots"
    one_run "$shots"
    echo "   virtual time: $(tail -n 1 "$work/out-$shots/events.log" | cut -d' ' -f1) s," \
         "status lines: $(grep -c '^[0-9.]* status [0-9]' "$work/out-$shots/events.log")"
    if command -v hyperfine > /dev/null; then
        hyperfine --warmup 1 --runs "$(runs_for "$shots")" -N --ignore-failure \
            "$sim $scenario --out $work/hf-$shots --quiet --screenshots $shots --timeout 600 -- $probe poll"
    else
        n=$(runs_for "$shots")
        total=0
        for _ in $(seq "$n"); do
            start=$(date +%s%N)
            one_run "$shots"
            total=$((total + $(date +%s%N) - start))
        done
        echo "   wall time: $((total / n / 1000000)) ms per run (mean of $n)"
    fi
done

echo "== touchcal on sim/scenarios/demo.scn (every screenshot)"
total=0
for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$sim" sim/scenarios/demo.scn --out "$work/demo" --quiet -- "$build/touchcal" > /dev/null 2>&1 || true
    total=$((total + $(date +%s%N) - start))
done
echo "   $(grep -c ' read fd ' "$work/demo/events.log") reads," \
     "wall time: $((total / runs / 1000000)) ms per run (mean of $runs)"
