#!/bin/sh
# The restore helper on fake sysfs devices: the kept line written to the
# calibration attribute once, whole, with its newline; its refusals, each
# one line in the kernel log with the kept file as it was; a missing kept
# file or a vanished device is no refusal. The kept files are made by
# touchcal-save, so the two agree on what a kept file is.
#   restore_test.sh RESTORE TOUCHCAL_SAVE SCRATCH_DIR
# As root the kernel log is a file bound over /dev/kmsg in a private mount
# namespace, so nothing reaches the machine's own log; as another user the
# helper cannot write /dev/kmsg and says its line on standard error.
set -u
restore=$1
save=$2
scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
run=$here/run.log
line="363 343 3745 531 217 3577 3789 3682"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
log=$scratch/kmsg
if unshare --mount --propagation private true 2>/dev/null; then
    namespace=1
elif [ -w /dev/kmsg ]; then
    echo "SKIP: /dev/kmsg is writable but no private mount namespace can be made: the helper would log into this machine's kernel log"
    exit 77
else
    namespace=0
fi

# Runs the helper with its arguments; what it logged lands in $log, with
# the level as "<N>" where /dev/kmsg is a file.
restore() {
    : >"$log"
    if [ $namespace -eq 1 ]; then
        # shellcheck disable=SC2016 # expanded by the namespace's shell
        unshare --mount --propagation private sh -c 'mount --bind "$1" /dev/kmsg || exit 125
            shift
            exec "$@"' sh "$log" "$restore" "$@" >"$scratch/out" 2>"$scratch/err"
    else
        : >"$scratch/err"
        "$restore" "$@" >"$scratch/out" 2>"$log"
    fi
}
# One logged line that holds the text (and the level, where it shows); the
# helper says nothing on standard output or error.
logged() { # case level text
    [ "$(wc -l <"$log")" -eq 1 ] || fail "$1: not one logged line: $(cat "$log")"
    if [ $namespace -eq 1 ]; then
        grep -qF -- "<$2>touchcal: $3" "$log" || fail "$1: the log '$(cat "$log")' does not say '<$2>touchcal: $3'"
    else
        grep -qF -- "touchcal: $3" "$log" || fail "$1: the log '$(cat "$log")' does not say 'touchcal: $3'"
    fi
    if [ -s "$scratch/out" ] || [ -s "$scratch/err" ]; then
        fail "$1: said beyond the log: $(cat "$scratch/out" "$scratch/err")"
    fi
}
status_is() { # case status expected
    [ "$2" -eq "$3" ] || fail "$1: status $2, not $3 (log: $(cat "$log"); said: $(cat "$scratch/out" "$scratch/err"))"
}

# --- kept files as touchcal-save writes them --------------------------------
# From the log, from the log with CRLF line ends, and from a log whose name
# holds a newline (which goes into the kept file's comment).
kept=$scratch/calibration
nl_log="$scratch/touch
cal.log"
cp "$run" "$nl_log"
sed 's/$/\r/' "$run" >"$scratch/crlf.log"
device=$scratch/devices/1-0026
mkdir -p "$device"
for from in "$run" "$scratch/crlf.log" "$nl_log"; do
    what="kept from $(printf '%s' "$(basename "$from")" | tr '\n' '?')"
    rm -f "$kept"
    "$save" -f "$kept" "$from" >/dev/null 2>&1 || fail "$what: touchcal-save failed"
    : >"$device/calibration"
    cp "$kept" "$scratch/kept-before" 2>/dev/null
    restore -f "$kept" "$device"
    status_is "$what" $? 0
    # Byte for byte: the line and its newline, once.
    printf '%s\n' "$line" | cmp -s - "$device/calibration" ||
        fail "$what: the attribute holds '$(od -c "$device/calibration" | head -n 3)'"
    logged "$what" 6 "the kept calibration $line went to the touch driver of 1-0026"
    cmp -s "$kept" "$scratch/kept-before" || fail "$what: the kept file changed"
done

# --- one write of one line: the attribute a FIFO ------------------------------
# This script holds the FIFO open both ways, so the helper's writes never
# wait for a reader; after it, an end mark, then every line written before
# it. A second write, or a line without its newline, shows.
fifo=$scratch/devices/1-0027/calibration
mkdir -p "$(dirname "$fifo")"
mkfifo "$fifo"
exec 3<>"$fifo"
restore -f "$kept" "$(dirname "$fifo")"
status_is "a FIFO attribute" $? 0
echo "end of the writes" >&3
written=''
while IFS= read -r got <&3; do
    case "$got" in
    "end of the writes") break ;;
    *"end of the writes")
        written="$written${got%end of the writes}(no newline)|"
        break
        ;;
    esac
    written="$written$got|"
done
exec 3>&-
[ "$written" = "$line|" ] || fail "a FIFO attribute received '$written', not the line once with its newline"
logged "a FIFO attribute" 6 "the kept calibration $line went to the touch driver of 1-0027"

# --- refusals: one line logged, status 1, nothing written, the file kept ----
keep_text() { # kept file text
    printf '%s\n' "# kept by hand" "$1" >"$kept"
    cp "$kept" "$scratch/kept-before"
}
untouched=$device/calibration
for bad in "363 343 3745 531 217 3577 3789" \
    "363 343 3745 531 217 3577 3789 3682 1" \
    "363 343 3745 531 217 3577 3789 4096" \
    "363 343 3745 531 217 3577 3789 -1" \
    "363  343 3745 531 217 3577 3789 3682" \
    " 363 343 3745 531 217 3577 3789 3682" \
    "363 343 3745 531 217 3577 3789 3682 " \
    "363 343 3745 531 217 3577 3789 3682$(printf '\r')" \
    "363 343 3745 531 217 3577 3789 03682" \
    "363 343 3745 531 217 3577 3789 0x1f" \
    "$line
$line" \
    "# only a comment"; do
    what="the kept line '$(printf '%s' "$bad" | tr '\n\r' '|^')'"
    keep_text "$bad"
    echo untouched >"$untouched"
    restore -f "$kept" "$device"
    status_is "$what" $? 1
    [ "$(cat "$untouched")" = untouched ] || fail "$what: the attribute was written: $(cat "$untouched")"
    logged "$what" 3 "$kept holds no calibration line of eight numbers from 0 to 4095; nothing written"
    cmp -s "$kept" "$scratch/kept-before" || fail "$what: the kept file changed"
done

# A driver that refuses the line fails the write: /dev/full stands in.
keep_text "$line"
refusing=$scratch/devices/1-0020
mkdir -p "$refusing"
ln -s /dev/full "$refusing/calibration"
restore -f "$kept" "$refusing"
status_is "a refusing driver" $? 1
logged "a refusing driver" 3 "the touch driver of 1-0020 refused the kept calibration $line (No space left on device); $kept is left as it is"
cmp -s "$kept" "$scratch/kept-before" || fail "a refusing driver: the kept file changed"

# --- no refusal: no kept file, a vanished device, stop ----------------------
rm -f "$kept"
echo untouched >"$untouched"
for args in "$device" start stop; do
    restore -f "$kept" -d "$scratch/devices" "$args"
    status_is "no kept file, $args" $? 0
    if [ -s "$log" ] || [ -s "$scratch/out" ] || [ -s "$scratch/err" ]; then
        fail "no kept file, $args: said $(cat "$log" "$scratch/out" "$scratch/err")"
    fi
done
[ "$(cat "$untouched")" = untouched ] || fail "no kept file: the attribute was written"
[ ! -e "$kept" ] || fail "no kept file: one was made"

keep_text "$line"
for gone in "$scratch/devices/1-0099" "$scratch/devices/1-0098"; do
    case $gone in
    *1-0098) mkdir -p "$gone" ;; # the device, its driver gone
    esac
    restore -f "$kept" "$gone"
    status_is "a vanished device" $? 1
    logged "a vanished device" 4 "the touch device $(basename "$gone") is gone"
    ! grep -q refused "$log" || fail "a vanished device is logged as a refusal: $(cat "$log")"
    [ ! -e "$gone/calibration" ] || fail "a vanished device: $gone/calibration was made"
done
rm -rf "$scratch/devices/1-0098"
cmp -s "$kept" "$scratch/kept-before" || fail "a vanished device: the kept file changed"

# --- start: the devices in order until one takes the line --------------------
# 1-0020 refuses, 1-0026 takes it, 1-0027 is never offered it.
rm -f "$fifo"
echo untouched >"$scratch/devices/1-0027/calibration"
echo untouched >"$untouched"
restore -f "$kept" -d "$scratch/devices" start
status_is "start" $? 0
printf '%s\n' "$line" | cmp -s - "$untouched" || fail "start: 1-0026 holds '$(cat "$untouched")'"
[ "$(cat "$scratch/devices/1-0027/calibration")" = untouched ] || fail "start: 1-0027 was written too"
logged "start" 6 "the kept calibration $line went to the touch driver of 1-0026"

rm -rf "$scratch/devices/1-0026" "$scratch/devices/1-0027"
restore -f "$kept" -d "$scratch/devices" start
status_is "start, every driver refuses" $? 1
logged "start, every driver refuses" 3 "the kept calibration $line was refused by 1-0020 (No space left on device); $kept is left as it is"

rm -rf "$scratch/devices/1-0020"
restore -f "$kept" -d "$scratch/devices" start
status_is "start, no driver" $? 1
logged "start, no driver" 4 "no touch driver with a calibration attribute under $scratch/devices"
cmp -s "$kept" "$scratch/kept-before" || fail "start: the kept file changed"

restore
status_is "no arguments" $? 2

[ $failures -eq 0 ] && echo "all restore checks passed"
exit $((failures > 0))
