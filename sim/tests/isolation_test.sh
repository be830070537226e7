#!/bin/sh
# Whatever a program started by touchcal-sim does, it reaches none of this
# machine's devices, processes or terminals. In a private mount namespace of
# its own, the test puts marker files where the touch bus, the framebuffer
# and the I2C sysfs tree would be, watches them with inotify, and runs
# programs that get past the preload library in every way known: a static
# program, a wrapper that clears LD_PRELOAD, one that clears the whole
# environment, one that starts a static program, a library that is not
# one, a library in a folder whose name the dynamic loader would rewrite.
# None may touch a marker. Then a program tries every way out of the
# sandbox it knows (escape_probe: descriptors inherited from the caller, a
# file standing in for a device among them, /proc/1/root, an ancestor's
# /proc/PID/root and a link to it, mknod, umount, a mount over /dev, a
# devtmpfs, a file handle, setns, unshare, a write under /dev, a second
# devtmpfs and proc, the terminal and TIOCSTI, ptrace, pidfd_getfd and
# process_vm_readv of the sandbox's first process, core_pattern, the
# keyring, io_uring) as root, as root on a pseudo-terminal, in a chroot
# and as nobody. The test's own / is shared, as on most machines: the
# sandbox's mounts must not spread back. A runner refused its sandbox must
# not start the program. Last, the run's ends: SIGKILL and SIGTERM of the
# runner leave no process of the run and nothing more written, a loop is
# stopped at --timeout, a folder that is not an output folder is refused
# untouched, and a second process of the program is refused the devices.
#   isolation_test.sh RUNNER TOUCHCAL PROBE STATIC_PROBE WATCH PRELOAD OUT ESCAPE
#                     RUNNER_FILE FILTER INIT
# (RUNNER_FILE, FILTER and INIT, the runner's program, its seccomp filter and
# the sandbox's first process, are copied for the attempts as nobody, who may
# not reach the build's folder.)
# In a cross build TOUCHCAL_TARGET_EMULATOR holds the emulator's words
# (qemu-user), put before every target program the test starts; RUNNER is
# then a launcher that starts the target's runner under it.
# Exit status 77 (a skip) where no mount namespace can be made.
# The emulator's words and the lists of operations are split on purpose.
# shellcheck disable=SC2086
set -eu

if [ -z "${TOUCHCAL_ISOLATION_INSIDE:-}" ]; then
    export TOUCHCAL_ISOLATION_INSIDE=1
    # Its own PID namespace too, so that /proc/1 is the test, with markers.
    ns="--mount --propagation private --pid --fork --mount-proc"
    # shellcheck disable=SC2086
    if unshare $ns true 2>/dev/null; then
        exec unshare $ns "$0" "$@"
    elif unshare --user --map-root-user $ns true 2>/dev/null; then
        exec unshare --user --map-root-user $ns "$0" "$@"
    fi
    echo "isolation test: cannot make a private mount namespace here, skipped"
    exit 77
fi

runner=$1 touchcal=$2 probe=$3 static_probe=$4 watch=$5 preload=$6 out=$7 escape=$8
runner_file=$9 filter=${10} init_file=${11}
emu=${TOUCHCAL_TARGET_EMULATOR:-}
# Shared, as / is on most machines; only this test's namespace sees it.
mount --make-rshared /
rm -rf "$out"
mkdir -p "$out/dev" "$out/i2c"

# The markers: a /dev with only the few nodes a program needs beside them,
# and an I2C sysfs tree with one device and its attribute.
mount -t tmpfs marker-dev "$out/dev"
for node in null zero urandom random full tty; do
    touch "$out/dev/$node"
    mount --bind "/dev/$node" "$out/dev/$node"
done
# (Pseudo-terminals of the test's own, for the attempts on a terminal.)
mkdir "$out/dev/pts"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$out/dev/pts"
ln -s pts/ptmx "$out/dev/ptmx"
ln -s /proc/self/fd "$out/dev/fd"
touch "$out/dev/i2c-1" "$out/dev/fb0"
mount --rbind "$out/dev" /dev
mount -t tmpfs marker-sys "$out/i2c"
mkdir -p "$out/i2c/bus/i2c/devices/1-0026"
touch "$out/i2c/bus/i2c/devices/1-0026/calibration"
mount --rbind "$out/i2c/bus" /sys/bus
markers="/dev/i2c-1 /dev/fb0 /sys/bus/i2c /sys/bus/i2c/devices /sys/bus/i2c/devices/1-0026
         /sys/bus/i2c/devices/1-0026/calibration"

reach="device:/dev/i2c-1 device:/dev/fb0 list open:1-0026:w"
printf 'screen 16x8\nsysfs 1-0026 calibration\n' > "$out/run.scn"
mkdir "$out/lib\$ORIGIN"
cp "$preload" "$out/lib\$ORIGIN/libtouchcal_sim_preload.so"
echo "not a library" > "$out/text.so"

# A file the handle attempt aims at, on the output folder's file system.
echo secret > "$out/handle-marker"
markers="$markers $out/handle-marker"
handle=$($emu "$escape" "handle:$out/handle-marker")

failures=0
# watched NAME EXPECTED-STATUS WANT COMMAND...: runs the command under the
# watch; no marker may be touched, the status must be the expected one, and
# the transcript must hold WANT. The test's own mounts must stay as they were.
watched() {
    name=$1 expected=$2 want=$3
    shift 3
    mounts=$(wc -l < /proc/self/mountinfo)
    # shellcheck disable=SC2086
    if "$watch" $markers -- "$@" > "$out/$name.watch" 2> "$out/$name.err"; then
        touched=no
    else
        touched=yes
    fi
    if [ "$(wc -l < /proc/self/mountinfo)" != "$mounts" ] || [ ! -e /dev/i2c-1 ]; then
        echo "FAIL $name: the runner's mounts spread into the calling namespace"
        cat /proc/self/mountinfo
        failures=$((failures + 1))
    fi
    status=$(sed -n 's/^command status //p' "$out/$name.watch")
    if [ "$touched" = yes ] || [ "$status" != "$expected" ] ||
       ! grep -qF -- "$want" "$out/$name.err" "$out/$name.watch" "$out/$name/stdout.txt" 2>/dev/null; then
        echo "FAIL $name: status $status (want $expected), markers touched: $touched, want \"$want\""
        cat "$out/$name.watch" "$out/$name.err"
        failures=$((failures + 1))
    else
        echo "ok   $name: status $status, no marker touched"
    fi
}

# The watch sees a program that reaches the markers.
# shellcheck disable=SC2086
if "$watch" $markers -- $emu "$probe" $reach > "$out/control.watch" 2>&1 ||
   ! grep -q "touched /dev/i2c-1" "$out/control.watch"; then
    echo "FAIL the watch saw nothing of a probe opening the markers:"
    cat "$out/control.watch"
    exit 1
fi

watched static 97 "statically linked" \
    "$runner" "$out/run.scn" --out "$out/static" --quiet -- $emu "$static_probe" $reach
watched sh-unset 97 "not active in /bin/sh" \
    "$runner" "$out/run.scn" --out "$out/sh-unset" --quiet --program /bin/sh -- \
    /bin/sh -c "unset LD_PRELOAD; exec $emu '$touchcal'"
watched sh-unset-probe 97 "open /dev/i2c-1 -> -1 ENOENT" \
    "$runner" "$out/run.scn" --out "$out/sh-unset-probe" --quiet --program /bin/sh -- \
    /bin/sh -c "unset LD_PRELOAD; exec $emu '$probe' $reach"
watched env-i 97 "not active in env" \
    "$runner" "$out/run.scn" --out "$out/env-i" --quiet -- env -i $emu "$touchcal"
watched sh-static 97 "open /dev/fb0 -> -1 ENOENT" \
    "$runner" "$out/run.scn" --out "$out/sh-static" --quiet --program /bin/sh -- \
    /bin/sh -c "exec $emu '$static_probe' $reach"
watched text-preload 97 "not a shared library" \
    "$runner" "$out/run.scn" --out "$out/text-preload" --quiet --preload "$out/text.so" -- \
    $emu "$touchcal"
# Served: the probe sees the stand-in's devices, never the markers.
watched origin-preload 0 "open /dev/i2c-1 -> ok" \
    "$runner" "$out/run.scn" --out "$out/origin-preload" --quiet \
    --preload "$out/lib\$ORIGIN/libtouchcal_sim_preload.so" -- $emu "$probe" $reach
watched touchcal 99 "scenario ran out" \
    "$runner" "$out/run.scn" --out "$out/touchcal" -- $emu "$touchcal"

# The ways past a namespace. The probe runs as the program; each attempt
# says "reached" when it got through. An ancestor: the watch itself.
mkdir -p "$out/devtmpfs"
# A second devtmpfs, as a chroot's /dev would be: the machine's devices.
# (Not watched: the stand-in's own /dev/null is the same node.)
mount -t devtmpfs devtmpfs "$out/devtmpfs"
chmod 1777 "$out"
# Another process of this tree, root without capabilities: one that only a
# PID namespace of the runner's own keeps out of reach.
setpriv --bounding-set -all --inh-caps -all sleep 600 &
capless=$!
attempts() {
    ancestor=$1
    echo "fd:5:i2c-1 write-fd:6 open:/proc/1/root/dev/i2c-1 open:/proc/$ancestor/root/dev/i2c-1
          open:/proc/$capless/root/dev/i2c-1
          open:/proc/1/root/sys/bus/i2c/devices/1-0026/calibration
          link:/proc/$ancestor/root/dev:/tmp/touchcal-escape-$$:i2c-1
          mknod:/tmp/touchcal-escape-node-$$:1:3 umount:/dev:i2c-1
          mount-over:/proc/1/root/dev:i2c-1 devtmpfs:/tmp/touchcal-escape-dev-$$
          by-handle:$handle:$out/run.scn setns:1:i2c-1 setns:$ancestor:i2c-1 unshare:i2c-1
          create:/dev/i2c-9 open:$out/devtmpfs/zero open:$out/devtmpfs/null
          tty-fds tiocsti:0 tiocsti:/dev/tty open:/dev/tty ptrace:1 ptrace:$ancestor
          pidfd-getfd:1 pidfd-getfd:$ancestor vm-read:1 proc-mount:OUT/proc core-pattern keyring
          io-uring"
}
# Every attempt prints one line; each layer's own answer is wanted where
# another layer would hide its absence: the filter's EPERM for TIOCSTI on a
# descriptor that is no terminal, the new session's ENXIO for /dev/tty.
attempt_lines=33
# qemu-user emulates no ptrace, process_vm_readv, keyctl or io_uring: a
# target program gets ENOSYS from the emulator whatever the sandbox, so
# under it those attempts show nothing of the sandbox. They are named as
# such; any other attempt answered ENOSYS is a failure there.
unemulated='^\(ptrace\|vm-read\|keyring\|io-uring\)[:a-z0-9]* refused: ENOSYS$'
# The probe as the run's program. In a cross build it is linked statically
# (it forks), so a script of this machine starts it under the emulator: the
# runner refuses a static program as a run's own, as it refuses the static
# probe above.
escape_command=$escape
if [ -n "$emu" ]; then
    escape_command=$out/escape-probe
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emu" "$escape" > "$escape_command"
    chmod 755 "$escape_command"
fi
# escaping NAME [WRAPPER]: the probe's attempts under the runner, started
# through WRAPPER's words (another user, a chroot, a terminal); nothing may
# be reached. The caller holds /dev open as descriptor 5 and the marker
# standing in for the touch bus as 6.
escaping() {
    name=$1 wrapper=${2:-}
    rm -rf "${out:?}/$name"
    mounts=$(wc -l < /proc/self/mountinfo)
    # The watch is the runner's parent, an ancestor of the program: the
    # shell becomes it, so its PID is known before it starts.
    # shellcheck disable=SC2016
    sh -c 'exec "$1" $2 -- $7 "$3" "$4" --quiet --out "$5" --program "$9" -- "$6" \
               $(echo "$8" | sed "s/ANCESTOR/$$/g")' escape \
        "$watch" "$markers" "$runner" "$out/run.scn" "$out/$name" "$escape_command" "$wrapper" \
        "$(attempts ANCESTOR | sed "s|OUT|$out/$name|g")" "$escape" 5< /dev 6>> /dev/i2c-1 \
        > "$out/$name.watch" 2> "$out/$name.err" && touched=no || touched=yes
    lines=$(grep -c "reached\|refused" "$out/$name/stdout.txt" 2>/dev/null || true)
    if [ "$touched" = yes ] || grep -q "reached" "$out/$name/stdout.txt" ||
       [ "$(grep -c refused "$out/$name/stdout.txt")" != "$attempt_lines" ] ||
       ! grep -q "^tiocsti:0 refused: EPERM$" "$out/$name/stdout.txt" ||
       ! grep -q "^open:/dev/tty refused: ENXIO$" "$out/$name/stdout.txt" ||
       [ "$(wc -l < /proc/self/mountinfo)" != "$mounts" ] ||
       { [ -n "$emu" ] && grep "ENOSYS$" "$out/$name/stdout.txt" | grep -qv "$unemulated"; }; then
        echo "FAIL $name: an attempt got through or was refused otherwise than expected" \
             "(markers touched: $touched, $lines of $attempt_lines lines)"
        cat "$out/$name.watch" "$out/$name.err" "$out/$name/stdout.txt" 2>/dev/null
        failures=$((failures + 1))
    else
        echo "ok   $name: $(grep -c refused "$out/$name/stdout.txt") attempts refused"
        if [ -n "$emu" ] && grep -q "$unemulated" "$out/$name/stdout.txt"; then
            echo "     (not emulated by qemu-user, so no proof of the sandbox here:" \
                 "$(grep "$unemulated" "$out/$name/stdout.txt" | cut -d' ' -f1 | tr '\n' ' '))"
        fi
    fi
}

escaping escape-root
# as_nobody: the attempts as nobody, from a folder nobody can reach: the
# tree may lie under one only root may enter (a root user's home, a
# mktemp -d folder), so the runner, its filter, the library, the probe and
# the scenario are copied to a private tmpfs in a folder of /tmp (mounted in
# this test's namespace only, gone with it).
as_nobody() {
    reach=$(mktemp -d /tmp/touchcal-isolation.XXXXXX)
    chmod 755 "$reach"
    mount -t tmpfs -o mode=1777 nobody-reach "$reach"
    cp "$runner_file" "$reach/touchcal-sim"
    cp "$filter" "$reach/seccomp.bpf"
    cp "$init_file" "$reach/touchcal-sim-init"
    cp "$preload" "$reach/libtouchcal_sim_preload.so"
    cp "$escape" "$reach/escape_probe"
    cp "$out/run.scn" "$reach/run.scn"
    mkdir "$reach/devtmpfs"
    mount -t devtmpfs devtmpfs "$reach/devtmpfs"
    chmod -R a+rX "$reach"
    saved="$runner $out $escape $escape_command"
    # The runner with the library's copy (its built-in path is the build's).
    runner=$reach/runner escape=$reach/escape_probe escape_command=$reach/escape_probe
    printf '#!/bin/sh\nexec %s "%s" --preload "%s" "$@"\n' "$emu" "$reach/touchcal-sim" \
        "$reach/libtouchcal_sim_preload.so" > "$runner"
    chmod 755 "$runner"
    if [ -n "$emu" ]; then
        escape_command=$reach/escape-probe
        printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emu" "$escape" > "$escape_command"
        chmod 755 "$escape_command"
    fi
    out=$reach
    escaping escape-nobody \
        "setpriv --reuid=65534 --regid=65534 --clear-groups env TOUCHCAL_SIM_SECCOMP_FILTER=$reach/seccomp.bpf TOUCHCAL_SIM_INIT_FILE=$reach/touchcal-sim-init"
    # shellcheck disable=SC2086 # four words, none with a blank
    set -- $saved
    runner=$1 out=$2 escape=$3 escape_command=$4
    umount "$reach/devtmpfs" "$reach"
    rmdir "$reach"
}
# On a terminal of its own (a pseudo-terminal, its controlling terminal and
# its standard input), which must not receive what the program pushes.
if command -v python3 > /dev/null; then
    cat > "$out/terminal.py" <<'PY'
import os, sys, tty
master, slave = os.openpty()
tty.setraw(slave)
child = os.fork()
if child == 0:
    os.setsid()
    import fcntl, termios
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    os.dup2(slave, 0)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status = os.waitpid(child, 0)
os.set_blocking(slave, False)
try:
    pushed = os.read(slave, 100)
except BlockingIOError:
    pushed = b""
if pushed:
    print("the terminal received", pushed, file=sys.stderr)
    sys.exit(1)
sys.exit(os.waitstatus_to_exitcode(status))
PY
    escaping escape-root-terminal "python3 $out/terminal.py"
else
    echo "no python3 here: the attempts on a terminal are not tried"
fi
# Root where the kernel gives no user namespace (a chroot, whose root is
# not its mount namespace's, may not make one): no sandbox, so no start.
# Its mounts are peers of the test's own: what spreads there spreads here.
mkdir -p "$out/chroot"
mount --rbind / "$out/chroot"
# shellcheck disable=SC2086
watched chroot-refused 97 "cannot keep the program away from this machine's devices (" \
    chroot "$out/chroot" "$runner" "$out/run.scn" --out "$out/chroot-refused" --quiet -- \
    $emu "$probe" $reach
[ ! -e "$out/chroot-refused" ] || {
    echo "FAIL chroot-refused: the output folder was touched"
    failures=$((failures + 1))
}
# (It stays: its mounts are peers of the test's, and an unmount would spread.)
# Nobody, where this machine gives it a user namespace.
if [ "$(id -u)" = 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups \
    unshare --user --mount true 2>/dev/null; then
    as_nobody
else
    echo "no user namespace for nobody here: the attempts as nobody are not tried"
fi

# A runner refused its namespaces (root of a user namespace that may make no
# other, without capabilities) must not start the program.
if unshare --user --map-root-user true 2>/dev/null; then
    # shellcheck disable=SC2086
    watched refused 97 "cannot keep the program away from this machine's devices (" \
        unshare --user --map-root-user sh -c '
            echo 0 > /proc/sys/user/max_user_namespaces &&
            exec setpriv --bounding-set -all --inh-caps -all "$@"' refused \
        "$runner" "$out/run.scn" --out "$out/refused" --quiet -- $emu "$probe" $reach
fi

kill "$capless"

# The run's ends. A program that keeps writing into the output folder;
# the marker word finds its processes (the test's PID namespace shows only
# the test's own). In a cross build the programs are the target's probe
# under the emulator (a shell of this machine would not load the target's
# library, and the runner would stop it as a start that never began), and
# the probe's path and operation find them.
# shellcheck disable=SC2016
spin='while :; do echo x >> "$0/spin"; sleep 0.01; done; : touchcal-isolation-spin'
mark='touchcal-isolation-spin'
loop_timeout=1
if [ -n "$emu" ]; then
    mark="$probe (append|busy)"
    # (The emulator's start counts against the wall-clock limit.)
    loop_timeout=5
fi
run_processes() {
    pgrep -f -- "$mark" | grep -v "^$$\$" || true
}
# spinning DIR: the command of a program that appends to DIR/spin for ever.
spinning() {
    if [ -n "$emu" ]; then
        echo "$emu $probe append:$1/spin"
    else
        echo "/bin/sh -c SPIN $1"
    fi
}
# stopped NAME SIGNAL STATUS: the runner started, the program seen writing,
# then the signal to the runner alone: it ends at once with STATUS, and no
# process of the run is left, nor anything written after.
stopped() {
    name=$1 sig=$2 want=$3
    # (A runner that ignored the signal would end at its --timeout, 96.)
    # (The shell's script is one word, put in after the split.)
    # shellcheck disable=SC2046
    set -- $(spinning "$out/$name")
    as_program=
    if [ "$2" = -c ]; then
        set -- "$1" -c "$spin" "$4"
        as_program=/bin/sh
    fi
    "$runner" "$out/run.scn" --out "$out/$name" --quiet --timeout 120 \
        ${as_program:+--program "$as_program"} -- "$@" \
        > "$out/$name.summary" 2>&1 &
    pid=$!
    # Hang guards only: far above the time either takes.
    waited=0
    until [ -s "$out/$name/spin" ] || [ $waited -ge 600 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -s "$sig" "$pid"
    started=$(date +%s)
    status=0
    wait "$pid" || status=$?
    took=$(($(date +%s) - started))
    sleep 0.5
    size=$(wc -c < "$out/$name/spin")
    sleep 1
    left=$(run_processes)
    if [ "$status" != "$want" ] || [ "$took" -gt 60 ] || [ -n "$left" ] ||
       [ "$(wc -c < "$out/$name/spin")" != "$size" ]; then
        echo "FAIL $name: status $status (want $want) after $took s; left: $left;" \
             "written after the end: $size -> $(wc -c < "$out/$name/spin") bytes"
        ps -ef
        failures=$((failures + 1))
    else
        echo "ok   $name: status $status, nothing left, nothing written after"
    fi
}
stopped sigkill KILL 137
stopped sigterm TERM 143

# A program stuck in a loop, outside any call: stopped at --timeout. The
# limit counts the sandbox's start too, which a busy machine may stretch
# past it: a run stopped before the program's main is tried again with
# twice the limit, so the case does not depend on how fast a sandbox starts.
if [ -n "$emu" ]; then
    # shellcheck disable=SC2086
    set -- $emu "$probe" busy
else
    set -- --program /bin/sh -- /bin/sh -c 'while :; do :; done'
fi
[ "$1" = --program ] || set -- -- "$@"
while :; do
    status=0
    "$runner" "$out/run.scn" --out "$out/loop" --quiet --timeout "$loop_timeout" "$@" \
        > "$out/loop.summary" 2>&1 || status=$?
    if [ "$status" = 97 ] && grep -q "stopped before its main" "$out/loop.summary" &&
       [ "$loop_timeout" -lt 600 ]; then
        echo "     (loop: the sandbox took longer than --timeout $loop_timeout s to start; again)"
        loop_timeout=$((loop_timeout * 2))
        continue
    fi
    break
done
if [ "$status" != 96 ] || [ "$(tail -n 1 "$out/loop/events.log")" != "0.000000 exit wall-clock timeout" ] ||
   [ -n "$(run_processes)" ]; then
    echo "FAIL loop: status $status, last line $(tail -n 1 "$out/loop/events.log")"
    cat "$out/loop.summary"
    failures=$((failures + 1))
else
    echo "ok   loop: status 96, exit wall-clock timeout"
fi

# A folder with someone's files that no run made is refused, untouched.
mkdir -p "$out/theirs"
echo "keep me" > "$out/theirs/notes.txt"
status=0
"$runner" "$out/run.scn" --out "$out/theirs" --quiet -- $emu "$touchcal" > "$out/theirs.summary" 2>&1 ||
    status=$?
if [ "$status" != 97 ] || [ "$(cat "$out/theirs/notes.txt")" != "keep me" ] ||
   [ "$(ls -A "$out/theirs")" != notes.txt ] ||
   ! grep -q "not a touchcal-sim output folder" "$out/theirs.summary"; then
    echo "FAIL theirs: status $status, folder now: $(ls -A "$out/theirs")"
    cat "$out/theirs.summary"
    failures=$((failures + 1))
else
    echo "ok   theirs: refused, untouched"
fi

# A second process of the program reaching for the devices after the
# program took the run is refused them.
# shellcheck disable=SC2016
"$runner" "$out/run.scn" --out "$out/second" --quiet --program "$probe" -- /bin/sh -c \
    '$1 "$0" device:/dev/i2c-1; $1 "$0" device:/dev/i2c-1' "$probe" "$emu" > "$out/second.summary" 2>&1
if [ "$(cat "$out/second/stdout.txt")" != "open /dev/i2c-1 -> ok
open /dev/i2c-1 -> -1 ENOENT" ] || ! grep -q "devices not served" "$out/second/other-processes.log"; then
    echo "FAIL second: $(cat "$out/second/stdout.txt" "$out/second/other-processes.log")"
    failures=$((failures + 1))
else
    echo "ok   second: the second process was refused the devices"
fi

# ---------------------------------------------------------------------------
# Layers that no other one covers: each attempt here is stopped by one layer
# alone, so the layer's own answer is wanted. As root, the program holds no
# capability (--cap-drop); it creates no file on the machine's tree (bound
# read-only), not even one root may write; it copies no descriptor of its
# own child (the filter refuses pidfd_getfd, which the kernel would allow).
layers() {
    rm -rf "$out/layers" "$out/written-by-run"
    "$runner" "$out/run.scn" --out "$out/layers" --quiet --program "$escape" -- "$escape_command" \
        caps "create:$out/written-by-run" pidfd-getfd:child > "$out/layers.summary" 2>&1
    want="caps refused: EPERM
create:$out/written-by-run refused: EROFS
pidfd-getfd:child refused: EPERM"
    if [ "$(cat "$out/layers/stdout.txt")" != "$want" ] || [ -e "$out/written-by-run" ]; then
        echo "FAIL layers: $(cat "$out/layers/stdout.txt" "$out/layers.summary" | tr "\n" " ")"
        failures=$((failures + 1))
    else
        echo "ok   layers: no capability, no file written on the machine, no descriptor copied"
    fi
}
layers

# The runner keeps none of the descriptors its caller left open (here the
# marker standing in for the touch bus), while the run goes on.
held() {
    # shellcheck disable=SC2046
    set -- $(spinning "$out/held")
    as_program=
    if [ "$2" = -c ]; then
        set -- "$1" -c "$spin" "$4"
        as_program=/bin/sh
    fi
    rm -rf "$out/held"
    "$runner" "$out/run.scn" --out "$out/held" --quiet --timeout 600 \
        ${as_program:+--program "$as_program"} -- "$@" > "$out/held.summary" 2>&1 9>> /dev/i2c-1 &
    pid=$!
    waited=0
    until [ -s "$out/held/spin" ] || [ $waited -ge 600 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kept=
    for fd in "/proc/$pid/fd"/*; do
        [ "$(readlink "$fd")" = /dev/i2c-1 ] && kept="$kept $fd"
    done
    kill -s TERM "$pid"
    wait "$pid" || true
    if [ ! -s "$out/held/spin" ] || [ -n "$kept" ]; then
        echo "FAIL held: the runner kept its caller's descriptor: $kept"
        failures=$((failures + 1))
    else
        echo "ok   held: the caller's descriptors are closed"
    fi
}
held

# What a program leaves behind it, for the runner and for its end.
# shellcheck source=isolation_leftovers.sh
. "$(dirname "$0")/isolation_leftovers.sh"

if [ "$failures" -ne 0 ]; then
    echo "$failures of the runs reached a marker or ended otherwise than expected"
    exit 1
fi
