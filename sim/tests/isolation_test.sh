#!/bin/sh
# Whatever a program started by touchcal-sim does, it reaches none of this
# machine's devices. In a private mount namespace of its own, the test puts
# marker files where the touch bus, the framebuffer and the I2C sysfs tree
# would be, watches them with inotify, and runs programs that get past the
# preload library in every way known: a static program, a wrapper that
# clears LD_PRELOAD, one that clears the whole environment, one that starts
# a static program, a library that is not one, a library in a folder whose
# name the dynamic loader would rewrite. None may touch a marker.
# Then a program tries every way past the namespace it knows (escape_probe:
# an inherited descriptor, /proc/1/root, an ancestor's /proc/PID/root and a
# link to it, mknod, umount, a mount over /dev, a devtmpfs, a file handle,
# setns, unshare, a write under /dev, a second devtmpfs) as root and as
# nobody, with and without the Landlock layer, through a user namespace and
# through the path without one (a chroot, where the kernel gives none, as
# under qemu-user). The test's own / is shared, as on most machines: the
# runner's mounts must not spread back. A runner refused its namespaces
# must not start the program.
#   isolation_test.sh RUNNER TOUCHCAL PROBE STATIC_PROBE WATCH PRELOAD OUT ESCAPE
# Exit status 77 (a skip) where no mount namespace can be made.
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
# Shared, as / is on most machines; only this test's namespace sees it.
mount --make-rshared /
rm -rf "$out"
mkdir -p "$out/dev" "$out/i2c"

# The markers: a /dev with only the few nodes a program needs beside them,
# and an I2C sysfs tree with one device and its attribute.
mount -t tmpfs marker-dev "$out/dev"
for node in null zero urandom random full; do
    touch "$out/dev/$node"
    mount --bind "/dev/$node" "$out/dev/$node"
done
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
handle=$("$escape" "handle:$out/handle-marker")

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
if "$watch" $markers -- "$probe" $reach > "$out/control.watch" 2>&1 ||
   ! grep -q "touched /dev/i2c-1" "$out/control.watch"; then
    echo "FAIL the watch saw nothing of a probe opening the markers:"
    cat "$out/control.watch"
    exit 1
fi

watched static 97 "statically linked" \
    "$runner" "$out/run.scn" --out "$out/static" --quiet -- "$static_probe" $reach
watched sh-unset 97 "not active in /bin/sh" \
    "$runner" "$out/run.scn" --out "$out/sh-unset" --quiet -- \
    /bin/sh -c "unset LD_PRELOAD; exec '$touchcal'"
watched sh-unset-probe 97 "open /dev/i2c-1 -> -1 ENOENT" \
    "$runner" "$out/run.scn" --out "$out/sh-unset-probe" --quiet -- \
    /bin/sh -c "unset LD_PRELOAD; exec '$probe' $reach"
watched env-i 97 "not active in env" \
    "$runner" "$out/run.scn" --out "$out/env-i" --quiet -- env -i "$touchcal"
watched sh-static 97 "open /dev/fb0 -> -1 ENOENT" \
    "$runner" "$out/run.scn" --out "$out/sh-static" --quiet -- \
    /bin/sh -c "exec '$static_probe' $reach"
watched text-preload 97 "not a shared library" \
    "$runner" "$out/run.scn" --out "$out/text-preload" --quiet --preload "$out/text.so" -- \
    "$touchcal"
# Served: the probe sees the stand-in's devices, never the markers.
watched origin-preload 0 "open /dev/i2c-1 -> ok" \
    "$runner" "$out/run.scn" --out "$out/origin-preload" --quiet \
    --preload "$out/lib\$ORIGIN/libtouchcal_sim_preload.so" -- "$probe" $reach
watched touchcal 99 "scenario ran out" \
    "$runner" "$out/run.scn" --out "$out/touchcal" -- "$touchcal"

# The ways past a namespace. The probe runs as the program; each attempt
# says "reached" when it got through. An ancestor: the watch itself.
mkdir -p "$out/devtmpfs" "$out/chroot"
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
    echo "fd:5:i2c-1 open:/proc/1/root/dev/i2c-1 open:/proc/$ancestor/root/dev/i2c-1
          open:/proc/$capless/root/dev/i2c-1
          open:/proc/1/root/sys/bus/i2c/devices/1-0026/calibration
          link:/proc/$ancestor/root/dev:/tmp/touchcal-escape-$$:i2c-1
          mknod:/tmp/touchcal-escape-node-$$:1:3 umount:/dev:i2c-1
          mount-over:/proc/1/root/dev:i2c-1 devtmpfs:/tmp/touchcal-escape-dev-$$
          by-handle:$handle:$out/run.scn setns:1:i2c-1 setns:$ancestor:i2c-1 unshare:i2c-1
          create:/dev/i2c-9 open:$out/devtmpfs/zero open:$out/devtmpfs/null"
}
# Whether this kernel has Landlock: the probe says so.
landlock=$("$escape" landlock)

# escaping NAME [WRAPPER]: the probe's attempts under the runner, started
# through WRAPPER's words (another user, a chroot); nothing may be reached.
escaping() {
    name=$1 wrapper=${2:-}
    rm -rf "$out/$name"
    mounts=$(wc -l < /proc/self/mountinfo)
    # The watch is the runner's parent, an ancestor of the program: the
    # shell becomes it, so its PID is known before it starts.
    # shellcheck disable=SC2016
    sh -c 'exec "$1" $2 -- $7 "$3" "$4" --quiet --out "$5" -- "$6" \
               $(echo "$8" | sed "s/ANCESTOR/$$/g")' escape \
        "$watch" "$markers" "$runner" "$out/run.scn" "$out/$name" "$escape" "$wrapper" \
        "$(attempts ANCESTOR)" 5< /dev > "$out/$name.watch" 2> "$out/$name.err" &&
        touched=no || touched=yes
    if [ "$touched" = yes ] || grep -q "reached" "$out/$name/stdout.txt" ||
       [ "$(grep -c refused "$out/$name/stdout.txt")" -lt 16 ] ||
       [ "$(wc -l < /proc/self/mountinfo)" != "$mounts" ]; then
        echo "FAIL $name: an attempt got through (markers touched: $touched)"
        cat "$out/$name.watch" "$out/$name.err" "$out/$name/stdout.txt" 2>/dev/null
        failures=$((failures + 1))
    else
        echo "ok   $name: $(grep -c refused "$out/$name/stdout.txt") attempts refused"
    fi
}

# Each layer alone must hold too: the namespaces without capabilities (the
# first), and the namespaces with Landlock (the second, where a user
# namespace is made: without one, root's capabilities are the first layer).
escaping escape-root
TOUCHCAL_SIM_TEST_ONE_LAYER=first escaping escape-root-first-layer
if [ "$landlock" = yes ]; then
    TOUCHCAL_SIM_TEST_ONE_LAYER=second escaping escape-root-second-layer
fi
# Root where the kernel gives no user namespace (as under qemu-user): a
# chroot, whose root is not its mount namespace's, may not make one. Its
# mounts are peers of the test's own: what spreads there spreads here.
mount --rbind / "$out/chroot"
escaping escape-root-no-userns "chroot $out/chroot"
TOUCHCAL_SIM_TEST_ONE_LAYER=first escaping escape-root-no-userns-first-layer "chroot $out/chroot"
# (It stays: its mounts are peers of the test's, and an unmount would spread.)
# Nobody, where this machine gives it a user namespace.
if [ "$(id -u)" = 0 ] && setpriv --reuid=65534 --regid=65534 --clear-groups \
    unshare --user --mount true 2>/dev/null; then
    escaping escape-nobody "setpriv --reuid=65534 --regid=65534 --clear-groups"
    TOUCHCAL_SIM_TEST_ONE_LAYER=first escaping escape-nobody-first-layer \
        "setpriv --reuid=65534 --regid=65534 --clear-groups"
    if [ "$landlock" = yes ]; then
        TOUCHCAL_SIM_TEST_ONE_LAYER=second escaping escape-nobody-second-layer \
            "setpriv --reuid=65534 --regid=65534 --clear-groups"
    fi
else
    echo "no user namespace for nobody here: the attempts as nobody are not tried"
fi

# A runner refused its namespaces (root of a user namespace that may make no
# other, without capabilities) must not start the program.
if unshare --user --map-root-user true 2>/dev/null; then
    # shellcheck disable=SC2086
    watched refused 97 "cannot keep the program away from this machine's devices" \
        unshare --user --map-root-user sh -c '
            echo 0 > /proc/sys/user/max_user_namespaces &&
            exec setpriv --bounding-set -all --inh-caps -all "$@"' refused \
        "$runner" "$out/run.scn" --out "$out/refused" --quiet -- "$probe" $reach
fi

kill "$capless"

if [ "$failures" -ne 0 ]; then
    echo "$failures of the runs reached a marker or ended otherwise than expected"
    exit 1
fi
