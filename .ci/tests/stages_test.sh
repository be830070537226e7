#!/usr/bin/env bash
# CI's stage helpers (.ci/stages.sh): a stage's status is its command's,
# its output is shown and kept whole in its own log, a function it runs
# sets variables in the run's shell, and the table and the stage's last
# line name the log of a stage that failed; the table fails if any did.
#   stages_test.sh STAGES_SH SCRATCH_DIR
set -u
stages=$1
scratch=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1
stage_log_dir=$scratch/logs
# shellcheck source=../stages.sh
source "$stages"

fine() {
    echo "fine on standard output"
    echo "fine on standard error" >&2
    set_by_fine=yes
}
broken() {
    seq 1 5000
    echo "broken on standard error" >&2
    return 3
}

status=0
stage "one fine" fine > console 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "a stage that passed returned $status"
[ "${set_by_fine:-}" = yes ] || fail "a stage's function did not run in the run's shell"
log1=$stage_log_dir/01-one-fine.log
[ "$(cat "$log1" 2>&1)" = "fine on standard output
fine on standard error" ] || fail "the log of a stage that passed holds: $(cat "$log1" 2>&1)"
grep -qx "fine on standard error" console || fail "the stage's standard error was not shown: $(cat console)"
grep -Eqx "== one fine: [0-9]+ s" console || fail "a stage that passed ends with: $(tail -n 1 console)"

status=0
stage "Two: broken (the 2nd)" broken >> console 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "a stage whose command ended with 3 returned $status"
log2=$stage_log_dir/02-two-broken-the-2nd.log
[ "$(sed -n '5000p;5001p' "$log2" 2>&1)" = "5000
broken on standard error" ] || fail "the log of a stage that failed is not whole: $(tail -n 2 "$log2" 2>&1)"
grep -qx "5000" console || fail "a failed stage's output was not shown"
last=$(tail -n 1 console)
[[ $last == "== Two: broken (the 2nd): "[0-9]*" s, FAILED with status 3; log: $log2" ]] ||
    fail "a stage that failed ends with: $last"

record "three" 0 "stage two failed"
status=0
table > table.txt 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the table of a run with a failed stage returned $status"
grep -Eq "^  one fine +[0-9]+  passed$" table.txt || fail "the table's line for a passed stage: $(cat table.txt)"
line=$(grep -F "  Two: broken (the 2nd) " table.txt)
[[ $line == *" FAILED (status 3); log $log2" ]] ||
    fail "the table does not name the failed stage's log: $(cat table.txt)"
grep -Eq "^  three +0  NOT RUN: stage two failed$" table.txt || fail "the table's line for a stage not run: $(cat table.txt)"

# A run whose stages all passed.
stage_names=()
stage_seconds=()
stage_results=()
stage "fine again" fine > /dev/null 2>&1
status=0
table > table.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the table of a run whose stages passed returned $status: $(cat table.txt)"
[ -f "$stage_log_dir/01-fine-again.log" ] || fail "no log for the first stage of a new run"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "stages: status, logs, the table as expected"
