#!/bin/sh
# touchcal-save on status streams it must keep and ones it must refuse, and
# its replacement of the kept file: a whole new file or the old one, never
# anything between, even when it is killed before the rename.
#   save_test.sh TOUCHCAL_SAVE SCRATCH_DIR
# run.log beside this script is a run's status stream: a calibration
# started and abandoned at TL, then a whole run that handed over
# 363 343 3745 531 217 3577 3789 3682.
set -u
save=$1
scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
run=$here/run.log
numbers="363 343 3745 531 217 3577 3789 3682"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch/etc"
kept=$scratch/etc/touchcal/calibration
# The numbers line of a kept file.
numbers_of() { grep -v '^#' "$1" 2>/dev/null; }
# Anything but the kept file in its folder (a temporary file left behind).
strays() { find "$(dirname "$kept")" -mindepth 1 ! -path "$kept"; }

# --- kept: from a file and from standard input -----------------------------
for how in file stdin; do
    rm -rf "$scratch/etc/touchcal"
    if [ $how = file ]; then
        "$save" -f "$kept" "$run" >"$scratch/out" 2>"$scratch/err"
    else
        "$save" -f "$kept" <"$run" >"$scratch/out" 2>"$scratch/err"
    fi
    status=$?
    [ $status -eq 0 ] || fail "$how: status $status: $(cat "$scratch/err")"
    [ "$(numbers_of "$kept")" = "$numbers" ] || fail "$how: kept '$(numbers_of "$kept")', not '$numbers'"
    [ "$(stat -c %a "$kept" 2>/dev/null)" = 644 ] || fail "$how: the kept file is not mode 644"
    [ -z "$(strays)" ] || fail "$how: left behind $(strays)"
    [ "$(cat "$scratch/out")" = "touchcal-save: kept $numbers in $kept" ] ||
        fail "$how: said '$(cat "$scratch/out")'"
done

# --- refused: one line, status 1, the kept file as it was -------------------
old="# kept before
1 2 3 4 5 6 7 8"
refused() { # name, what the line must hold; the stream on standard input
    printf '%s\n' "$old" >"$kept"
    "$save" -f "$kept" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ $status -eq 1 ] || fail "$1: status $status, not 1"
    [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "$1: not one line: $(cat "$scratch/err")"
    grep -qF -- "$2" "$scratch/err" || fail "$1: '$(cat "$scratch/err")' does not say '$2'"
    [ ! -s "$scratch/out" ] || fail "$1: wrote on standard output: $(cat "$scratch/out")"
    [ "$(cat "$kept")" = "$old" ] || fail "$1: the kept file changed to: $(cat "$kept")"
    [ -z "$(strays)" ] || fail "$1: left behind $(strays)"
}
: | refused "an empty stream" "no completed hand-off"
sed '/^calibration applied$/,$d' "$run" | refused "no hand-off" "no completed hand-off"
sed 's/^calibration applied$/kernel touch driver not found (no sysfs calibration attribute)/' "$run" |
    refused "no driver" "found no kernel touch driver"
{ cat "$run"; sed 's/(3789,3682)/(3790,3682)/' "$run"; } | refused "two hand-offs" "two different hand-offs"
sed 's/(217,3577)/(217,4096)/' "$run" | refused "4096" "outside 0 to 4095"
sed 's/(363,343)/(-1,343)/' "$run" | refused "-1" "outside 0 to 4095"
sed '/ BL: raw=/d' "$run" | refused "a corner missing" "out of the capture order"
sed 's/(3745,531)/(3745,5/' "$run" | refused "a damaged corner line" "damaged"
head -c -4 "$run" | refused "cut in its last line" "truncated"
sed '/^calibration applied$/q' "$run" | head -c -3 | refused "cut in the hand-off" "truncated"
# Twice the same hand-off (a log appended to twice) is no conflict.
printf '%s\n' "$old" >"$kept"
cat "$run" "$run" | "$save" -f "$kept" >/dev/null 2>&1 || fail "the same hand-off twice was refused"
[ "$(numbers_of "$kept")" = "$numbers" ] || fail "the same hand-off twice kept '$(numbers_of "$kept")'"

# --- atomic: synced, renamed, the folder synced; killed before the rename ---
# sync and mv are taken from PATH: stand-ins log each call and pass it on,
# or kill the save command (their parent) at the rename.
real_mv=$(command -v mv)
real_sync=$(command -v sync)
mkdir -p "$scratch/bin"
cat >"$scratch/bin/mv" <<EOT
#!/bin/sh
echo "mv \$*" >>"$scratch/calls"
if [ -e "$scratch/kill-at-rename" ]; then
    kill -KILL \$PPID
    exit 1
fi
exec "$real_mv" "\$@"
EOT
cat >"$scratch/bin/sync" <<EOT
#!/bin/sh
echo "sync \$*" >>"$scratch/calls"
exec "$real_sync" "\$@"
EOT
chmod +x "$scratch/bin/mv" "$scratch/bin/sync"

printf '%s\n' "$old" >"$kept"
: >"$scratch/calls"
PATH="$scratch/bin:$PATH" "$save" -f "$kept" "$run" >/dev/null 2>&1 || fail "a save with logged calls failed"
folder=$(dirname "$kept")
# sync TEMPORARY, mv TEMPORARY KEPT, sync FOLDER: nothing else, in this order.
awk -v kept="$kept" -v folder="$folder" '
    NR == 1 { ok = $1 == "sync" && NF == 2 && index($2, folder "/") == 1 && $2 != kept; t = $2 }
    NR == 2 { ok = ok && $0 == "mv -f " t " " kept }
    NR == 3 { ok = ok && $0 == "sync " folder }
    END { exit !(ok && NR == 3) }' "$scratch/calls" ||
    fail "not: sync a temporary file in $folder, rename it over the kept file, sync $folder; the calls were:
$(cat "$scratch/calls")"

printf '%s\n' "$old" >"$kept"
: >"$scratch/calls"
touch "$scratch/kill-at-rename"
PATH="$scratch/bin:$PATH" "$save" -f "$kept" "$run" >/dev/null 2>&1
status=$?
rm -f "$scratch/kill-at-rename"
[ $status -eq 137 ] || fail "the save was not killed at a rename (status $status): it renamed nothing; calls: $(cat "$scratch/calls")"
[ "$(cat "$kept")" = "$old" ] || fail "killed before the rename, the kept file is: $(cat "$kept")"
# The temporary file it left is whole, and the next save replaces the old
# file all the same.
"$save" -f "$kept" "$run" >/dev/null 2>&1 || fail "the save after a killed one failed"
[ "$(numbers_of "$kept")" = "$numbers" ] || fail "the save after a killed one kept '$(numbers_of "$kept")'"

[ $failures -eq 0 ] && echo "all touchcal-save checks passed"
exit $((failures > 0))
