#!/bin/sh
# Only the program writes a run's outputs. The same scenario runs once
# directly and then through the wrapper shapes a board engineer writes: a
# pipeline, a command after the program, one before it, a background job
# that ends after it, each with dash and with bash. Every shape must leave
# the direct run's final screen, framebuffer, event log, attributes, reads
# and virtual time, and give the wrapper's own exit status; a case run
# through a wrapper gets the direct run's verdict.
#   output_rule_test.sh RUNNER TOUCHCAL SOURCE_DIR OUT
set -u
runner=$1 touchcal=$2 source_dir=$3 out=$4
scenario=$source_dir/sim/operator/demo.scn
rm -rf "$out"
mkdir -p "$out"
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# run NAME SHELL SCRIPT: the demo through SHELL -c SCRIPT ($T is the program).
run() {
    T=$touchcal O=$out/$1 "$runner" "$scenario" --quiet --screenshots final --out "$out/$1" \
        -- "$2" -c "$3" > "$out/$1.summary" 2> "$out/$1.err"
    echo $? > "$out/$1.status"
}
# The summary's figures: reads and virtual time.
figures() {
    sed -n 's/.* after \([0-9]* reads, [0-9.]* s of virtual time\)$/\1/p' "$out/$1.summary"
}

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
        [ -s "$out/$s-$name/other-processes.log" ] ||
            fail "$s-$name: the other processes were not logged"
    done <<'SHAPES'
pipeline|0|"$T" 2>&1 | tee "$O.log"
after|0|"$T"; mkdir -p "$O.after"
before|99|/bin/true; "$T"
background|99|(until [ -s "$O/fb-final.raw" ]; do :; done; /bin/true) & "$T"; s=$?; wait; exit $s
SHAPES
done

# A case's verdict: what the direct run passes, the wrapped run passes.
case_file=$source_dir/sim/cases/whole-run.case
while IFS='|' read -r name script; do
    T=$touchcal O=$out/case-$name "$runner" --case "$case_file" --quiet --out "$out/case-$name" \
        -- /bin/sh -c "$script" > "$out/case-$name.verdict" 2>&1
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
