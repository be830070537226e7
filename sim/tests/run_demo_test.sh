#!/usr/bin/env bash
# The demo script's arguments and outputs: run from a folder whose path has
# blanks, with a relative panel path that has one too, on binaries already
# built (TOUCHCAL_DEMO_BUILD).
#   run_demo_test.sh SOURCE_DIR BUILD_DIR SCRATCH_DIR
set -uo pipefail
source_dir=$1
export TOUCHCAL_DEMO_BUILD=$2
scratch=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
repo="$scratch/repo with blanks"
caller="$scratch/caller's folder"
mkdir -p "$repo" "$caller"
cp "$source_dir/run-demo.sh" "$repo/"
ln -s "$source_dir/sim" "$repo/sim"
printf 'x_offset 300\nx_scale 3500\ny_offset 300\ny_scale 3500\nrotation_deg 2.5\nnoise 1\n' \
    > "$caller/my panel.panel"
demo() {
    (cd "$caller" && "$repo/run-demo.sh" "$@") > "$scratch/out.txt" 2> "$scratch/err.txt"
}

demo --help
status=$?
[ $status -eq 0 ] || fail "--help ended with $status"
grep -q '^usage: ./run-demo.sh' "$scratch/out.txt" || fail "--help printed no usage"
[ -s "$scratch/err.txt" ] && fail "--help wrote to stderr: $(cat "$scratch/err.txt")"

demo "my panel.panel" 320x240 16
status=$?
[ $status -eq 0 ] || fail "a run with a relative panel path ended with $status: $(tail -3 "$scratch/err.txt")"
grep -q 'rotation 2.5 deg' "$scratch/out.txt" || fail "the run did not use the caller's panel"
[ -f "$repo/out/demo/accuracy.txt" ] || fail "no accuracy report in out/demo"
cp "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt"

# A run that fails keeps the previous outputs, and says why it failed.
demo "my panel.panel" 320x240 8
status=$?
[ $status -eq 1 ] || fail "a run at 8 bpp ended with $status"
grep -q 'operator gave up: no cross on the screen' "$scratch/out.txt" ||
    fail "the reason is not on the terminal: $(cat "$scratch/out.txt")"
grep -q 'touchcal draws at 16, 24 and 32 bits per pixel, not at 8' "$scratch/err.txt" ||
    fail "no word on the depth"
cmp -s "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt" ||
    fail "the failed run replaced the previous outputs"
[ -f "$repo/out/demo.failed/events.log" ] || fail "the failed run's outputs are gone"

# Bad arguments are refused before anything runs.
refused() {
    local label=$1
    shift
    demo "$@"
    local status=$?
    [ $status -ne 0 ] || fail "$label succeeded"
    [ -s "$scratch/err.txt" ] || fail "$label said nothing on stderr"
    cmp -s "$repo/out/demo/accuracy.txt" "$scratch/first-accuracy.txt" ||
        fail "$label touched the previous outputs"
}
refused "a missing panel" nosuch.panel
refused "an empty screen" "my panel.panel" 0x0
refused "an unmodelled depth" "my panel.panel" 320x240 7
refused "a size that is no size" "my panel.panel" big

demo --frobnicate
[ $? -eq 2 ] || fail "an unknown option was not refused"

exit $((failures > 0))
