#!/bin/sh
# Whatever a program started by touchcal-sim does, it reaches none of this
# machine's devices. In a private mount namespace of its own, the test puts
# marker files where the touch bus, the framebuffer and the I2C sysfs tree
# would be, watches them with inotify, and runs programs that get past the
# preload library in every way known: a static program, a wrapper that
# clears LD_PRELOAD, one that clears the whole environment, one that starts
# a static program, a library that is not one, a library in a folder whose
# name the dynamic loader would rewrite. None may touch a marker.
#   isolation_test.sh RUNNER TOUCHCAL PROBE STATIC_PROBE WATCH PRELOAD OUT
# Exit status 77 (a skip) where no mount namespace can be made.
set -eu

if [ -z "${TOUCHCAL_ISOLATION_INSIDE:-}" ]; then
    export TOUCHCAL_ISOLATION_INSIDE=1
    if unshare --mount --propagation private true 2>/dev/null; then
        exec unshare --mount --propagation private "$0" "$@"
    elif unshare --user --map-root-user --mount --propagation private true 2>/dev/null; then
        exec unshare --user --map-root-user --mount --propagation private "$0" "$@"
    fi
    echo "isolation test: cannot make a private mount namespace here, skipped"
    exit 77
fi

runner=$1 touchcal=$2 probe=$3 static_probe=$4 watch=$5 preload=$6 out=$7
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

failures=0
# watched NAME EXPECTED-STATUS WANT COMMAND...: runs the command under the
# watch; no marker may be touched, the status must be the expected one, and
# the transcript must hold WANT.
watched() {
    name=$1 expected=$2 want=$3
    shift 3
    # shellcheck disable=SC2086
    if "$watch" $markers -- "$@" > "$out/$name.watch" 2> "$out/$name.err"; then
        touched=no
    else
        touched=yes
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

if [ "$failures" -ne 0 ]; then
    echo "$failures of the runs reached a marker or ended otherwise than expected"
    exit 1
fi
