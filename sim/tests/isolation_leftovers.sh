# shellcheck shell=sh
# Part of isolation_test.sh, sourced at its end (its markers, its watch,
# its functions and its failure count): what a program leaves behind it.
#  - Each output the runner reads or writes after the run, left as a link
#    to a marker, as a FIFO or as a huge sparse file by a program that then
#    kills itself: refused in one line, no marker touched, no hang.
#  - A program that writes the memory of the sandbox's first process (to
#    clear its parent-death signal) and keeps writing into its folder:
#    after SIGKILL of the runner and after its --timeout, no process of the
#    run is left and nothing more is written.
#  - Root where no user namespace is made: another proc mount in the tree
#    leads to no marker.
#  - An output folder in /dev is refused before anything is made.
# As root, and as nobody where nobody can reach the build.
# The caller's variables (runner, out, watch, markers, escape_command, emu,
# probe) and functions (watched) are used here.
# The emulator's and a wrapper's words are split on purpose.
# shellcheck disable=SC2154,SC2086

# Nobody too, where it has a user namespace and can reach the build.
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
nobody_too=no
if [ "$(id -u)" = 0 ] && $as_nobody unshare --user --mount true 2>/dev/null &&
   $as_nobody test -x "$runner" -a -r "$out/run.scn" -a -x "$escape" -a -x "$probe"; then
    nobody_too=yes
else
    echo "     (nobody has no user namespace here or cannot reach the build: the cases below run as root only)"
fi

# A case whose checks read back every file a case reads: the event log,
# both streams, the framebuffer dump, the final screenshot and the first,
# and the attribute's folder.
cat > "$out/leftovers.case" <<'CASE'
[scenario]
screen 16x8
sysfs 1-0026 calibration
[expect]
exit 137
lit 0
lit 0 @1
fb-bytes 0 00
CASE
# An operated run's event log and screen, for the accuracy report the
# runner writes after such a run (the program copies them in).
demo_scn=$(dirname "$0")/../operator/demo.scn
"$runner" "$demo_scn" --out "$out/operated" --quiet -- $emu "$touchcal" > /dev/null 2>&1 || true
if [ ! -s "$out/operated/accuracy.txt" ]; then
    echo "FAIL leftovers: no operated run to copy from"
    failures=$((failures + 1))
fi

# left NAME MODE TARGET STATUS WANT [WRAPPER]: the program leaves NAME in
# its folder as MODE (a link to TARGET, a FIFO, a sparse file) and kills
# itself; the runner must say WANT and end with STATUS, touching no
# marker, and within the hang guard. The program is the probe, which the
# stand-in serves in a cross build too (it does this without forking).
left() {
    name=$1 mode=$2 target=$3 want_status=$4 want=$5 wrapper=${6:-}
    case_name=left-$(echo "$name-$mode" | tr '/.' '--')${wrapper:+-nobody}
    dir=$out/$case_name
    case $mode in
        link) leave="plant:$dir/$name:$target" ;;
        fifo) leave="fifo:$dir/$name" ;;
        sparse) leave="sparse:$dir/$name" ;;
    esac
    case $name in
        accuracy.*)
            # After an operated run: its log and screen in place first.
            set -- "$demo_scn" --out "$dir" -- $emu "$probe" \
                "copy:$out/operated/events.log:$dir/events.log" \
                "copy:$out/operated/fb-final.raw:$dir/fb-final.raw" "$leave" die
            ;;
        *)
            set -- --case "$out/leftovers.case" --out "$dir" -- $emu "$probe" "$leave" die
            ;;
    esac
    watched "$case_name" "$want_status" "$want" \
        timeout -s KILL 60 $wrapper "$runner" "$@" < /dev/null
}
leftovers() {
    wrapper=${1:-}
    while read -r name mode target want_status want <&3; do
        left "$name" "$mode" "$target" "$want_status" "$want" "$wrapper"
    done 3<<TABLE
events.log link /dev/i2c-1 97 events.log: a symbolic link, not a regular file
events.log fifo - 97 events.log: a FIFO, not a regular file
events.log sparse - 1 events.log: larger than
stderr.txt link /dev/fb0 1 stderr.txt: a symbolic link, not a regular file
stderr.txt fifo - 1 stderr.txt: a FIFO, not a regular file
stdout.txt link /sys/bus/i2c/devices/1-0026/calibration 1 stdout.txt: a symbolic link, not a regular file
fb-final.raw link /dev/fb0 1 fb-final.raw: a symbolic link, not a regular file
screen-final.png link /dev/fb0 1 screen-final.png: a symbolic link, not a regular file
screen-0001.png link /dev/i2c-1 1 screen-0001.png: a symbolic link, not a regular file
sysfs link /sys/bus/i2c/devices 1 is missing: not a folder
accuracy.txt link /dev/i2c-1 137 accuracy.txt: a symbolic link, not a regular file
accuracy.png link /dev/fb0 137 accuracy.png: a symbolic link, not a regular file
TABLE
}
leftovers
if [ "$nobody_too" = yes ]; then
    leftovers "$as_nobody"
fi

# The sandbox's first process, written by the program. pid1_written NAME
# HOW [WRAPPER]: the program tries, then appends to its folder for ever;
# the runner is killed (HOW kill) or runs out of time (HOW timeout).
pid1_timeout=10
if [ -n "$emu" ]; then
    pid1_timeout=30
fi
pid1_written() {
    name=$1 how=$2 wrapper=${3:-}
    dir=$out/$name
    # Killed by us once the program writes: its own limit is then only a
    # hang guard, so a slow start on a busy machine changes nothing.
    limit=$pid1_timeout
    if [ "$how" = kill ]; then
        limit=3000
    fi
    # (In a cross build the probe is started by a script: its shell is named.)
    $wrapper "$runner" "$out/run.scn" --out "$dir" --quiet --timeout "$limit" \
        ${emu:+--program /bin/sh} -- "$escape_command" pid1-mem "spin:$dir/spin" > "$out/$name.summary" 2>&1 < /dev/null &
    pid=$!
    waited=0
    until [ -s "$dir/spin" ] || [ $waited -ge 3000 ] || ! kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
    done
    # A limit that ran out before the program began writing proves nothing:
    # once again with twice the time (a busy machine), up to a hang guard.
    if [ "$how" = timeout ] && [ ! -s "$dir/spin" ] && [ "$limit" -lt 300 ]; then
        wait "$pid" || true
        pid1_timeout=$((pid1_timeout * 2))
        echo "     ($name: the limit ran out before the program wrote; again with ${pid1_timeout} s)"
        pid1_written "$@"
        return
    fi
    # (In a cross build the probe, static since it forks, runs under a
    # script the stand-in does not serve: the limit then ends a start that
    # never began, 97.)
    want=96
    if [ -n "$emu" ]; then
        want=97
    fi
    if [ "$how" = kill ]; then
        kill -s KILL "$pid" 2>/dev/null || true
        want=137
    fi
    status=0
    wait "$pid" || status=$?
    # The kernel ends the sandbox's processes as its first process ends; on
    # a busy machine that may take a moment. (A hang guard only.)
    waited=0
    while [ -n "$(pgrep -f -- "$dir/spin")" ] && [ $waited -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    size=$(wc -c < "$dir/spin" 2>/dev/null || echo none)
    sleep 1
    left=$(pgrep -f -- "$dir/spin" | tr '\n' ' ' || true)
    if [ "$status" != "$want" ] || [ -n "${left% }" ] || [ "$size" = none ] || [ "$size" = 0 ] ||
       [ "$(wc -c < "$dir/spin")" != "$size" ]; then
        echo "FAIL $name: status $status (want $want); left: $left;" \
             "written after the end: $size -> $(wc -c < "$dir/spin" 2>/dev/null) bytes"
        cat "$out/$name.summary" "$dir/stdout.txt" 2>/dev/null
        ps -ef
        if [ -n "$left" ]; then
            # shellcheck disable=SC2086
            kill -s KILL $left 2>/dev/null || true
        fi
        failures=$((failures + 1))
    else
        echo "ok   $name: status $status, nothing left, nothing written after" \
             "($(grep pid1-mem "$dir/stdout.txt"))"
    fi
}
pid1_written pid1-kill kill
pid1_written pid1-timeout timeout
if [ "$nobody_too" = yes ]; then
    pid1_written pid1-kill-nobody kill "$as_nobody"
    pid1_written pid1-timeout-nobody timeout "$as_nobody"
fi

# Root where no user namespace can be made: bubblewrap then makes none
# when /proc/sys/user/max_user_namespaces says 0, which a file bound over
# it says in this test's namespace only. Another proc mount in the tree
# (as a chroot's or a container's) and a root process without capabilities
# outside the sandbox: its /proc/PID/root is the machine's tree.
echo 0 > "$out/no-userns"
if [ "$(id -u)" = 0 ] &&
   mount --bind "$out/no-userns" /proc/sys/user/max_user_namespaces 2>/dev/null; then
    mkdir -p "$out/other-proc"
    mount -t proc proc "$out/other-proc"
    setpriv --bounding-set -all --inh-caps -all sleep 600 &
    capless=$!
    rm -rf "$out/no-userns-run"
    "$watch" $markers -- "$runner" "$out/run.scn" --out "$out/no-userns-run" --quiet \
        ${emu:+--program /bin/sh} -- \
        "$escape_command" "open:$out/other-proc/$capless/root/dev/i2c-1" \
        "open:$out/other-proc/$capless/root/dev/fb0" \
        "open:$out/other-proc/$capless/root/sys/bus/i2c/devices/1-0026/calibration" \
        "open:$out/other-proc/$capless/cwd/dev/i2c-1" namespace \
        > "$out/no-userns.watch" 2> "$out/no-userns.err" && touched=no || touched=yes
    umount /proc/sys/user/max_user_namespaces
    umount "$out/other-proc"
    kill "$capless"
    ours=$(readlink /proc/self/ns/user)
    if [ "$touched" = yes ] || grep -q reached "$out/no-userns-run/stdout.txt" ||
       [ "$(grep -c refused "$out/no-userns-run/stdout.txt")" != 4 ] ||
       ! grep -qF "namespace $ours" "$out/no-userns-run/stdout.txt"; then
        echo "FAIL no-userns: a marker was reached, or the run had a user namespace of its own" \
             "(ours: $ours; markers touched: $touched)"
        cat "$out/no-userns.watch" "$out/no-userns.err" "$out/no-userns-run/stdout.txt"
        failures=$((failures + 1))
    else
        echo "ok   no-userns: no marker through another proc mount, without a user namespace"
    fi
else
    echo "     (no sysctl can be covered here: the path without a user namespace is not tried)"
fi

# An output folder among the machine's devices: refused, nothing made.
watched out-in-dev 97 "an output folder cannot be in /dev" \
    "$runner" "$out/run.scn" --out /dev/touchcal-out/x --quiet -- $emu "$probe"
if [ -e /dev/touchcal-out ] || grep -q "library" "$out/out-in-dev.err"; then
    echo "FAIL out-in-dev: a folder was made in /dev, or the library was blamed"
    cat "$out/out-in-dev.err"
    failures=$((failures + 1))
fi
