#!/usr/bin/env bash
# The README's and the manual page's command that keeps a calibration for
# the next boot (touchcal-save), on a status stream saved from a run on the
# stand-in board: it must keep the very line the program wrote to the
# kernel attribute.
#   keep_calibration_test.sh SOURCE_DIR RUNNER TOUCHCAL SCRATCH_DIR
set -uo pipefail
source_dir=$1
runner=$2
program=$3
scratch=$4
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
"$runner" "$source_dir/sim/operator/demo.scn" --out "$scratch/run" --screenshots none --quiet \
    -- "$program" > "$scratch/runner.txt"
status=$?
[ $status -eq 99 ] || fail "the run ended with $status: $(cat "$scratch/runner.txt")"
written=$(cat "$scratch/run/sysfs/1-0026/calibration" 2> /dev/null)
[ -n "$written" ] || fail "the program wrote no calibration"

# The command as the README shows it, in the block after its marker.
command=$(awk '/<!-- board\/run-case.sh runs the next block on the first boot -->/ { found = 1; next }
               found && /^```sh$/ { inside = 1; next }
               inside && /^```$/ { exit }
               inside { print }' "$source_dir/README.md")
[ -n "$command" ] || fail "README.md has no marked block with the command"

# On a transcript whose first calibration was cut short and then redone,
# with the swipes' and free drawing's coordinates in between: the last
# complete set counts, and only the four corners.
mkdir -p "$scratch/board"
{
    printf 'touch the TL marker and hold still...\n  TL: raw=(1,2)\n'
    cat "$scratch/run/stderr.txt"
} > "$scratch/board/touchcal.log"
# touchcal-save as installed beside the program, keeping into the scratch
# folder instead of /etc.
mkdir -p "$scratch/bin"
# shellcheck disable=SC2016 # $KEPT is for the copy to expand
sed 's#^kept=/etc/touchcal/calibration$#kept=$KEPT#' "$source_dir/keep/touchcal-save" > "$scratch/bin/touchcal-save"
chmod +x "$scratch/bin/touchcal-save"
(cd "$scratch/board" && KEPT="$scratch/board/calibration" PATH="$scratch/bin:$PATH" \
    bash -euo pipefail -c "$command") || fail "the command failed"
kept=$(grep -v '^#' "$scratch/board/calibration" 2> /dev/null)
[ "$kept" = "$written" ] || fail "the command kept '$kept', the attribute received '$written'"
[[ $kept =~ ^[0-9]+( [0-9]+){7}$ ]] || fail "not eight numbers: '$kept'"

# The manual page shows the same command.
if command -v groff > /dev/null; then
    page=$(groff -man -Tascii -P-cbou "$source_dir/doc/touchcal.1.in" 2> /dev/null)
    while IFS= read -r line; do
        grep -qF -- "${line#"${line%%[! ]*}"}" <<< "$page" ||
            fail "the manual page lacks the README's line: $line"
    done <<< "$command"
else
    echo "groff is missing: the manual page is not compared"
fi

exit $((failures > 0))
