#!/bin/sh
# Only the program writes a run's outputs. The same scenario runs once
# directly and then through the wrapper shapes a board engineer writes: a
# pipeline, a command after the program, one before it, a background job
# that ends after it, a probe of the devices before it, a launcher that
# polls it, a script that leaves it running and exits, each with dash and
# with bash. Every shape must leave the direct run's final screen,
# framebuffer, event log, attributes, reads and virtual time, and give the
# wrapper's own exit status; a case run through a wrapper gets the direct
# run's verdict. A script that ends by itself gives its own status, with
# dash as with bash; a forked child of the program leaves the program's
# outputs as they would be without it.
#   output_rule_test.sh RUNNER TOUCHCAL SOURCE_DIR OUT PROBE
set -u
runner=$1 touchcal=$2 source_dir=$3 out=$4 probe=$5
scenario=$source_dir/sim/operator/demo.scn
rm -rf "$out"
mkdir -p "$out"
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# A launcher that polls its child with short sleeps until it ends.
L='import os, sys, time
child = os.spawnv(os.P_NOWAIT, sys.argv[1], sys.argv[1:])
while True:
    pid, status = os.waitpid(child, os.WNOHANG)
    if pid:
        sys.exit(os.waitstatus_to_exitcode(status))
    time.sleep(0.005)'
export L
# run NAME SHELL SCRIPT: the demo through SHELL -c SCRIPT ($T is the program,
# $P the probe).
run() {
    T=$touchcal O=$out/$1 P=$probe "$runner" "$scenario" --quiet --screenshots final --out "$out/$1" \
        --program "$touchcal" -- "$2" -c "$3" > "$out/$1.summary" 2> "$out/$1.err"
    echo $? > "$out/$1.status"
}
# The summary's figures: reads and virtual time.
figures() {
    sed -n 's/.* after \([0-9]* reads, [0-9.]* s of virtual time\)$/\1/p' "$out/$1.summary"
}

# shellcheck disable=SC2016 # $T is the shell's, set by run
run direct /bin/sh 'exec "$T"'
[ "$(cat "$out/direct.status")" = 99 ] || fail "direct run: status $(cat "$out/direct.status")"
[ -n "$(figures direct)" ] || fail "direct run: no figures in $(cat "$out/direct.summary")"

shells=/bin/sh
[ -x /bin/bash ] && shells="$shells /bin/bash"
for shell in $shells; do
    s=$(basename "$shell")
    # NAME|STATUS|SCRIPT: the status as the shell returns it.
    while IFS='|' read -r name status script; do
        run "$s-$name" "$shell" "$script"
        got=$(cat "$out/$s-$name.status")
        [ "$got" = "$status" ] || fail "$s-$name: status $got, want $status: $(cat "$out/$s-$name.err")"
        [ "$(figures "$s-$name")" = "$(figures direct)" ] ||
            fail "$s-$name: '$(figures "$s-$name")', want '$(figures direct)'"
        for f in screen-final.png fb-final.raw sysfs/1-0026/calibration; do
            cmp -s "$out/direct/$f" "$out/$s-$name/$f" || fail "$s-$name: $f is not the direct run's"
        done
        # The event log, but for the runner's exit line.
        sed '$d' "$out/direct/events.log" > "$out/direct.events"
        sed '$d' "$out/$s-$name/events.log" > "$out/$s-$name.events"
        cmp -s "$out/direct.events" "$out/$s-$name.events" ||
            fail "$s-$name: the event log is not the direct run's"
        # The helpers around it have no stand-in: nothing of theirs is logged.
        [ ! -e "$out/$s-$name/other-processes.log" ] ||
            fail "$s-$name: $(cat "$out/$s-$name/other-processes.log")"
    done <<'SHAPES'
pipeline|0|"$T" 2>&1 | tee "$O/tee.log"
after|0|"$T"; mkdir -p "$O/after"
before|99|/bin/true; "$T"
background|99|(until [ -s "$O/fb-final.raw" ]; do :; done; /bin/true) & "$T"; s=$?; wait; exit $s
probe-first|99|head -c 43 /dev/i2c-1; cat /sys/bus/i2c/devices/1-0026/calibration; [ -e /dev/fb0 ]; "$T"
launcher|99|exec python3 -c "$L" "$T"
helper-says|99|"$P" 'say:start 1' 'say:failed boom' 'say:ready 1' 'say:error boom'; "$T"
emptied-program|99|TOUCHCAL_SIM_PROGRAM= head -c 43 /dev/i2c-1; "$T"
named-helper|99|TOUCHCAL_SIM_PROGRAM=$(stat -Lc %d:%i "$(command -v head)") head -c 43 /dev/i2c-1; "$T"
SHAPES

    # A script that ends by itself, whether the program is the shell
    # itself or one it started or not: the script's own status. (The
    # sandbox ends with the script, and a program it left running with it.)
    while IFS='|' read -r name status script; do
        for program in "$shell" "$touchcal"; do
            T=$touchcal "$runner" "$scenario" --quiet --screenshots none --out "$out/$s-$name" \
                --program "$program" -- "$shell" -c "$script" \
                > "$out/$s-$name.summary" 2> "$out/$s-$name.err"
            got=$?
            [ "$got" = "$status" ] ||
                fail "$s-$name (program $program): status $got, want $status: $(cat "$out/$s-$name.err")"
        done
    done <<'EXITS'
exit|7|exit 7
guard|3|[ -e /dev/i2c-1 ] || exit 3; "$T"
left-running|0|"$T" & exit 0
EXITS
done

# Without --program, the runner serves the program a plain wrapper runs
# (served: the direct run's outputs), and refuses a command that runs a
# script, which may start any program, before anything runs, in one line
# that names --program (refused); a program found that never gets the
# stand-in is no run (unserved). VERDICT|WORDS|SCRIPT: T in WORDS is the
# program; SCRIPT, when there is one, is the last word ($T, $O as above).
# shellcheck disable=SC2016 # $T is the script's own
printf '#!/bin/sh\nexec "$T"\n' > "$out/start-touchcal"
chmod 755 "$out/start-touchcal"
n=0
while IFS='|' read -r verdict words script; do
    n=$((n + 1))
    name=bare-$n
    set -f
    # shellcheck disable=SC2086 # the words are split on purpose
    set -- $words
    set +f
    first=$1
    [ "$first" = busybox ] && ! command -v busybox > /dev/null && {
        echo "no busybox here: $words is not tried"
        continue
    }
    for word in "$@"; do
        [ "$word" = T ] && word=$touchcal
        [ "$word" = SCRIPT ] && word=$out/start-touchcal
        set -- "$@" "$word"
        shift
    done
    [ -n "$script" ] && set -- "$@" "$script"
    T=$touchcal O=$out/$name "$runner" "$scenario" --quiet --screenshots final --out "$out/$name" \
        -- "$@" > "$out/$name.summary" 2> "$out/$name.err"
    got=$?
    case $verdict in
    served)
        [ "$got" = 99 ] || fail "$name ($words $script): status $got, want 99: $(cat "$out/$name.err")"
        [ "$(figures "$name")" = "$(figures direct)" ] ||
            fail "$name ($words): '$(figures "$name")', want '$(figures direct)'"
        for f in screen-final.png fb-final.raw sysfs/1-0026/calibration; do
            cmp -s "$out/direct/$f" "$out/$name/$f" || fail "$name ($words): $f is not the direct run's"
        done
        ;;
    refused)
        [ "$got" = 2 ] || fail "$name ($words $script): status $got, want 2: $(cat "$out/$name.err")"
        if [ "$(wc -l < "$out/$name.err")" != 1 ] || ! grep -q -- "--program FILE" "$out/$name.err"; then
            fail "$name ($words $script): not one line naming --program: $(cat "$out/$name.err")"
        fi
        if [ -e "$out/$name" ] || [ -s "$out/$name.summary" ]; then
            fail "$name ($words $script): something ran: $(cat "$out/$name.summary")"
        fi
        ;;
    unserved)
        if [ "$got" != 97 ] || ! grep -q "the stand-in was not active in" "$out/$name.err"; then
            fail "$name ($words): status $got, want 97 and why: $(cat "$out/$name.err")"
        fi
        ;;
    esac
done <<'BARE'
served|T|
served|env T|
served|env FOO=1 timeout -s TERM 600 T|
served|timeout 600 T|
served|nohup T|
served|stdbuf -oL -eL T|
served|nice -n 5 T|
served|setsid T|
served|env -- nice -5 T|
unserved|env -i T|
refused|sh -c|"$T" | cat
refused|sh -c|"$T" 2>&1 | tee "$O.tee"
refused|sh -c|"$T"; mkdir -p "$O.after"
refused|sh -c|exec "$T"
refused|/bin/bash -c|"$T" | cat
refused|busybox sh -c|"$T" | cat
refused|timeout 600 sh -c|"$T" | cat
refused|nohup /bin/sh -c|"$T"
refused|env FOO=1 sh -c|"$T"
refused|stdbuf -oL sh -c|"$T"
refused|SCRIPT|
refused|python3 -c|import os; os.execv(os.environ["T"], ["touchcal"])
refused|env -S|T
BARE

# A child the program makes with a raw clone system call, which runs no
# fork handler, is not the program either: reaching for a device first, it
# is refused it, and the program keeps its run.
probe_run() {
    name=$1
    shift
    "$runner" "$scenario" --quiet --screenshots final --out "$out/$name" -- "$probe" "$@" \
        > "$out/$name.summary" 2> "$out/$name.err"
}
probe_run cloned clone-device:/dev/i2c-1 device:/dev/i2c-1
[ "$(cat "$out/cloned/stdout.txt")" = "open /dev/i2c-1 -> -1 ENOENT
clone -> child ended 0
open /dev/i2c-1 -> ok" ] || fail "cloned: the child took the run: $(cat "$out/cloned/stdout.txt")"
grep -q "^pid [0-9]* .*devices not served" "$out/cloned/other-processes.log" ||
    fail "cloned: the child was not told: $(cat "$out/cloned/other-processes.log")"
# The program's main writing the stand-in's words on the runner's
# descriptor does not make them the runner's.
probe_run told 'say:failed boom' 'say:error boom' 'say:ready 1' i2c:2
status=$?
if [ "$status" != 0 ] || grep -q boom "$out/told.err" "$out/told.summary"; then
    fail "told: status $status, the runner repeated the program: $(cat "$out/told.err")"
fi

# A forked child of the program, which ends through exit() mid-run, is not
# the program: one end, one final screen, the event log of a run without it.
probe_run straight i2c:2 i2c:2
probe_run forked i2c:2 fork i2c:2
grep -q "^fork -> child ended 0$" "$out/forked/stdout.txt" || fail "forked: no child: $(cat "$out/forked/stdout.txt")"
sed '$d' "$out/straight/events.log" > "$out/straight.events"
sed '$d' "$out/forked/events.log" > "$out/forked.events"
cmp -s "$out/straight.events" "$out/forked.events" ||
    fail "forked: the event log is not the run's without the child: $(diff "$out/straight.events" "$out/forked.events")"
[ "$(grep -c " end " "$out/forked/events.log")" = 1 ] || fail "forked: not one end line"
grep -q "^pid [0-9]* .* end program exited$" "$out/forked/other-processes.log" ||
    fail "forked: the child's end is not among the other processes'"

# A case's verdict: what the direct run passes, the wrapped run passes.
case_file=$source_dir/sim/cases/whole-run.case
while IFS='|' read -r name script; do
    T=$touchcal O=$out/case-$name "$runner" --case "$case_file" --quiet --out "$out/case-$name" \
        --program "$touchcal" -- /bin/sh -c "$script" > "$out/case-$name.verdict" 2>&1
    grep -q "^case whole-run: passed$" "$out/case-$name.verdict" ||
        fail "case through $name: $(cat "$out/case-$name.verdict")"
done <<'CASES'
direct|exec "$T"
after|"$T"; s=$?; /bin/true; exit $s
background|(until [ -s "$O/fb-final.raw" ]; do :; done; /bin/true) & "$T"; s=$?; wait; exit $s
CASES

if [ "$failures" -ne 0 ]; then
    echo "$failures wrapper shapes changed the run's outputs"
    exit 1
fi
echo "every wrapper shape left the direct run's outputs"
