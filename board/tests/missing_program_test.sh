#!/bin/sh
# A board case whose program is missing (in CI: the package stage failed,
# so the package's own program was never unpacked) says so in one line,
# naming the program, and fails; no errors of the steps after it.
#   missing_program_test.sh SCRATCH_DIR
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch/cache" "$scratch/tools"
missing=$scratch/armhf-root/usr/bin/touchcal
status=0
said=$("$here/run-case.sh" --case "$here/cases/whole-run-32bpp.case" --binary "$missing" \
    --cache "$scratch/cache" --tools "$scratch/tools" --work "$scratch/work" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "status $status, 1 expected"
lines=$(printf '%s\n' "$said" | wc -l)
[ "$lines" -eq 1 ] || fail "$lines lines, one expected: $said"
case "$said" in
"board whole-run-32bpp: no program to run: $missing is missing"*) ;;
*) fail "the line does not name the missing program: $said" ;;
esac
[ ! -e "$scratch/work" ] || fail "the case went on to make its work folder"
[ $failures -eq 0 ] && echo "ok: $said"
exit $((failures > 0))
