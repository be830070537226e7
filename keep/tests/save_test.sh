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

old="# kept before
1 2 3 4 5 6 7 8"
# Runs the save on a stream in a file, named (file) or on standard input
# (stdin), into $kept; its standard output and error in out and err.
save_from() { # how stream_file
    if [ "$1" = file ]; then
        "$save" -f "$kept" "$2" >"$scratch/out" 2>"$scratch/err"
    else
        "$save" -f "$kept" <"$2" >"$scratch/out" 2>"$scratch/err"
    fi
}
# What the save said beyond the stream: standard input is passed through to
# standard error whole and first (with a newline ending a cut-off last
# line), so only the rest is the save's own; from a file, all of it.
said_beyond() { # how stream_file
    if [ "$1" = file ]; then
        cat "$scratch/err"
        return
    fi
    size=$(wc -c <"$2")
    head -c "$size" "$scratch/err" >"$scratch/passed"
    cmp -s "$scratch/passed" "$2" || {
        echo "(standard input was not passed through to standard error whole)"
        return
    }
    rest=$(tail -c +$((size + 1)) "$scratch/err")
    if [ -s "$2" ] && [ -n "$(tail -c 1 "$2")" ]; then
        case "$rest" in
        '
'*) rest=${rest#?} ;;
        *) echo "(no newline after the cut-off last line passed through)" ;;
        esac
    fi
    printf '%s\n' "$rest"
}

# --- kept: from a file and from standard input -----------------------------
crlf=$scratch/crlf.log
sed 's/$/\r/' "$run" >"$crlf"
for how in file stdin; do
    for log in "$run" "$crlf"; do
        what="$how, $(basename "$log")"
        rm -rf "$scratch/etc/touchcal"
        save_from $how "$log"
        status=$?
        [ $status -eq 0 ] || fail "$what: status $status: $(cat "$scratch/err")"
        [ "$(numbers_of "$kept")" = "$numbers" ] || fail "$what: kept '$(numbers_of "$kept")', not '$numbers'"
        [ "$(stat -c %a "$kept" 2>/dev/null)" = 644 ] || fail "$what: the kept file is not mode 644"
        [ -z "$(strays)" ] || fail "$what: left behind $(strays)"
        [ "$(cat "$scratch/out")" = "touchcal-save: kept $numbers in $kept" ] ||
            fail "$what: said '$(cat "$scratch/out")'"
        said=$(said_beyond $how "$log")
        [ -z "$said" ] || fail "$what: said on standard error: $said"
    done
done

# A corner at the controller's limit is kept, with one line of warning
# that names it; the other readings are no reason for one (above).
sed 's/(217,3577)/(0,3577)/; s/(3789,3682)/(4095,3682)/' "$run" >"$scratch/limits.log"
printf '%s\n' "$old" >"$kept"
save_from file "$scratch/limits.log"
status=$?
[ $status -eq 0 ] || fail "at the limit: status $status: $(cat "$scratch/err")"
[ "$(numbers_of "$kept")" = "363 343 3745 531 0 3577 4095 3682" ] ||
    fail "at the limit: kept '$(numbers_of "$kept")'"
{ [ "$(wc -l <"$scratch/err")" -eq 1 ] && grep -q 'warning: .*BL (0,3577), BR (4095,3682).*limit' "$scratch/err"; } ||
    fail "at the limit: not one warning naming BL and BR: $(cat "$scratch/err")"

# --- refused: one line, status 1, the kept file as it was -------------------
# The stream in a file, given by name and on standard input.
refused() { # name, what the line must hold, the stream's file
    for how in file stdin; do
        refused_as $how "$1 ($how)" "$2" "$3"
    done
}
refused_as() { # how, name, what the line must hold, the stream's file
    printf '%s\n' "$old" >"$kept"
    save_from "$1" "$4"
    status=$?
    said=$(said_beyond "$1" "$4")
    [ $status -eq 1 ] || fail "$2: status $status, not 1"
    [ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || fail "$2: not one line: $said"
    case "$said" in
    touchcal-save:*"$3"*) ;;
    *) fail "$2: '$said' does not say '$3'" ;;
    esac
    [ ! -s "$scratch/out" ] || fail "$2: wrote on standard output: $(cat "$scratch/out")"
    [ "$(cat "$kept")" = "$old" ] || fail "$2: the kept file changed to: $(cat "$kept")"
    [ -z "$(strays)" ] || fail "$2: left behind $(strays)"
}
streams=$scratch/streams
mkdir -p "$streams"
: >"$streams/empty"
sed '/^calibration applied$/,$d' "$run" >"$streams/no-handoff"
sed 's/^calibration applied$/kernel touch driver not found (no sysfs calibration attribute)/' "$run" >"$streams/no-driver"
sed 's/^calibration applied$/kernel touch driver rejected calibration: Invalid argument/' "$run" >"$streams/driver-refused"
{ cat "$run"; sed 's/(3789,3682)/(3790,3682)/' "$run"; } >"$streams/two-handoffs"
sed 's/(217,3577)/(217,4096)/' "$run" >"$streams/4096"
sed 's/(363,343)/(-1,343)/' "$run" >"$streams/minus-1"
sed '/ BL: raw=/d' "$run" >"$streams/corner-missing"
sed 's/(3745,531)/(3745,5/' "$run" >"$streams/damaged"
head -c -4 "$run" >"$streams/cut-after-handoff"
sed '/^calibration applied$/q' "$run" | head -c -3 >"$streams/cut-in-handoff"
refused "an empty stream" "empty" "$streams/empty"
refused "no hand-off" "no completed hand-off" "$streams/no-handoff"
refused "no driver" "found no kernel touch driver" "$streams/no-driver"
refused "the driver refused" "the touch driver refused the numbers" "$streams/driver-refused"
refused "two hand-offs" "two different hand-offs" "$streams/two-handoffs"
refused "4096" "outside 0 to 4095" "$streams/4096"
refused "-1" "outside 0 to 4095" "$streams/minus-1"
refused "a corner missing" "out of the capture order" "$streams/corner-missing"
refused "a damaged corner line" "damaged" "$streams/damaged"
refused_as file "cut after a complete hand-off" "truncated (its last line is cut off) after a complete hand-off; nothing kept: if touchcal had stopped, keep the whole lines before the cut with: sed '\$d' $streams/cut-after-handoff | touchcal-save" "$streams/cut-after-handoff"
refused_as stdin "cut after a complete hand-off (stdin)" "truncated (its last line is cut off) after a complete hand-off; nothing kept: run touchcal again, saving it with tee" "$streams/cut-after-handoff"
refused "cut in the hand-off" "truncated (its last line is cut off), and its whole lines hold nothing to keep" "$streams/cut-in-handoff"
# What only a named file can be.
refused_as file "a missing file" "there is no file $streams/missing; nothing kept" "$streams/missing"
refused_as file "a folder" "$streams is a folder, not the log of a run" "$streams"
# A folder given as the kept file.
mkdir -p "$scratch/folder"
"$save" -f "$scratch/folder" "$run" >"$scratch/out" 2>"$scratch/err"
status=$?
{ [ $status -eq 1 ] && [ "$(wc -l <"$scratch/err")" -eq 1 ] && [ ! -s "$scratch/out" ]; } ||
    fail "a folder as the kept file: status $status, said $(cat "$scratch/out" "$scratch/err")"
grep -qF "touchcal-save: $scratch/folder is a folder; nothing kept" "$scratch/err" ||
    fail "a folder as the kept file: '$(cat "$scratch/err")' does not say it is a folder"
[ -z "$(find "$scratch/folder" -mindepth 1)" ] || fail "a folder as the kept file: it now holds $(ls -A "$scratch/folder")"
# Twice the same hand-off (a log appended to twice) is no conflict.
printf '%s\n' "$old" >"$kept"
cat "$run" "$run" | "$save" -f "$kept" >/dev/null 2>&1 || fail "the same hand-off twice was refused"
[ "$(numbers_of "$kept")" = "$numbers" ] || fail "the same hand-off twice kept '$(numbers_of "$kept")'"

# --- standard input: passed through as it arrives; Ctrl-C is touchcal's -----
# The save reads a FIFO that this script writes, in its own process group
# with SIGINT at its default, as a terminal's foreground job runs. Each
# line must reach standard error before the stream ends; SIGINT to the
# whole group while it reads must not stop it. The waits are hang guards.
waits_for() { # text file: until the file holds the text, or a minute
    tries=0
    until grep -qF -- "$1" "$2" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -lt 600 ] || return 1
        sleep 0.1
    done
}
# busybox's env has no --default-signal: the system's, where there is one.
default_int=''
for env in env /usr/bin/env /bin/env; do
    if "$env" --default-signal=INT true 2>/dev/null; then
        default_int="$env --default-signal=INT"
        break
    fi
done
if command -v setsid >/dev/null && [ -n "$default_int" ]; then
    fifo=$scratch/stream.fifo
    rm -f "$fifo"
    mkfifo "$fifo"
    printf '%s\n' "$old" >"$kept"
    : >"$scratch/err"
    # shellcheck disable=SC2086 # the command and its option
    setsid $default_int "$save" -f "$kept" <"$fifo" >"$scratch/out" 2>"$scratch/err" &
    group=$!
    trap '' PIPE
    exec 3>"$fifo"
    sed '/^calibration applied$/,$d' "$run" >&3
    if waits_for "  BR: raw=(3789,3682)" "$scratch/err"; then
        kill -INT "-$group" || fail "standard input: SIGINT could not be sent to the save's process group"
        sed -n '/^calibration applied$/,$p' "$run" >&3
    else
        fail "standard input: the lines written so far did not reach standard error: $(cat "$scratch/err")"
    fi
    exec 3>&-
    wait $group
    status=$?
    trap - PIPE
    [ $status -eq 0 ] || fail "standard input, Ctrl-C while reading: status $status: $(cat "$scratch/err")"
    [ "$(numbers_of "$kept")" = "$numbers" ] ||
        fail "standard input, Ctrl-C while reading: kept '$(numbers_of "$kept")'"
    cmp -s "$scratch/err" "$run" || fail "standard input, Ctrl-C while reading: standard error is not the stream: $(cat "$scratch/err")"
else
    echo "setsid or env --default-signal is missing: the save's reading as it arrives and under Ctrl-C is not checked"
fi

# --- the kept file cannot be written: the system's reason, in one line ------
# A read-only bind mount and a full tmpfs, in a private mount namespace.
if unshare --mount --propagation private true 2>/dev/null; then
    nofs=$scratch/nofs
    rm -rf "$nofs"
    mkdir -p "$nofs/ro/touchcal" "$nofs/full"
    printf '%s\n' "$old" >"$nofs/ro/touchcal/calibration"
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    unshare --mount --propagation private sh -c '
        mount --bind "$1/ro" "$1/ro" && mount -o remount,bind,ro "$1/ro" &&
            mount -t tmpfs -o size=4k,mode=755 touchcal-save-test "$1/full" || exit 125
        mkdir "$1/full/touchcal" && printf "%s\n" "$3" >"$1/full/touchcal/calibration" || exit 125
        dd if=/dev/zero of="$1/full/filler" bs=1k count=64 2>/dev/null
        for kept in ro/touchcal/calibration ro/new/calibration full/touchcal/calibration; do
            "$2" -f "$1/$kept" "$4" >"$1/out" 2>"$1/err"
            echo "$kept $? $(cat "$1/out" "$1/err" | wc -l) $(cat "$1/out" "$1/err" | tr "\n" "|") $(cat "$1/$kept" 2>/dev/null | tr "\n" "|")"
            find "$1/${kept%%/*}" -name ".calibration.*"
        done' sh "$nofs" "$save" "$old" "$run" >"$scratch/nofs.out" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "the read-only and full file systems could not be set up ($status): $(cat "$scratch/nofs.out")"
    old_bars="$(printf '%s\n' "$old" | tr '\n' '|')"
    for case in "ro/touchcal/calibration|cannot write $nofs/ro/touchcal/calibration: Read-only file system; nothing kept: keep it on writable storage" \
        "ro/new/calibration|cannot make the folder $nofs/ro/new for $nofs/ro/new/calibration: Read-only file system; nothing kept" \
        "full/touchcal/calibration|cannot write $nofs/full/touchcal/calibration: No space left on device; nothing kept: free some space"; do
        where=${case%%|*}
        line=$(grep "^$where " "$scratch/nofs.out")
        want_file=$old_bars
        [ "$where" != ro/new/calibration ] || want_file=''
        case "$line" in
        "$where 1 1 touchcal-save: ${case#*|}"*"| $want_file") ;;
        *) fail "$where: not status 1 and one line saying '${case#*|}', the kept file as it was: $line" ;;
        esac
    done
    ! grep -q '\.calibration\.' "$scratch/nofs.out" || fail "a temporary file was left behind: $(cat "$scratch/nofs.out")"
else
    echo "no private mount namespace (not root?): saves onto read-only and full file systems are not checked"
fi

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
