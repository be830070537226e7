#!/usr/bin/env bash
# Boots the emulated board for one case, runs the program there once, and
# judges what it did.
#
#   board/run-case.sh --case FILE --binary TOUCHCAL --cache DIR --tools DIR
#                     --work DIR [--cc CROSS_COMPILER] [--timeout SECONDS]
#
# --cache is the folder board/prepare.sh filled for the case's board (armhf
# or arm64); --cc is the cross compiler the binary was built with, which
# names the runtime to copy; --tools holds board_case;
# --work receives everything of this run (serial.log, share/out/, the
# screens as PNG). The guest is always ended: it powers itself off, or the
# QEMU process this script started is killed when the time-out passes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case_file= binary= cache= tools= work= cc=arm-linux-gnueabihf-gcc timeout=1800
while [ $# -gt 0 ]; do
    case "$1" in
    --case) case_file=$2 ;;
    --binary) binary=$2 ;;
    --cache) cache=$2 ;;
    --tools) tools=$2 ;;
    --work) work=$2 ;;
    --cc) cc=$2 ;;
    --timeout) timeout=$2 ;;
    *)
        echo "run-case: unknown argument $1" >&2
        exit 2
        ;;
    esac
    shift 2
done
for v in case_file binary cache tools work; do
    [ -n "${!v}" ] || {
        echo "run-case: --${v/_file/} is required" >&2
        exit 2
    }
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
case_file=$(absolute "$case_file")
binary=$(absolute "$binary")
cache=$(absolute "$cache")
tools=$(absolute "$tools")
name=$(basename "$case_file" .case)
say() { echo "board $name: $*"; }

[ -f "$cache/initramfs.cpio.gz" ] || {
    say "the board is not prepared in $cache (run board/prepare.sh $cache)"
    exit 2
}

rm -rf "$work"
mkdir -p "$work/share/lib"
work=$(cd "$work" && pwd)

"$tools/board_case" script "$case_file" "$work" "$cache/vexpress-v2p-ca9.dts"
# shellcheck source=/dev/null
source "$work/share/case.env"
if [ "$BOARD" = armhf ]; then
    dtc -q -i "$here/dts" -I dts -O dtb -o "$work/board.dtb" "$work/board.dts"
fi

# The program as shipped, with the runtime it is linked against.
if [ "$BOARD" = armhf ] && readelf -h "$binary" | grep 'Class:.*ELF64' >/dev/null; then
    say "the armhf board cannot run the 64-bit $binary"
    exit 2
fi
cp "$binary" "$work/share/touchcal"
interpreter=$(readelf -l "$binary" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
if [ -n "$interpreter" ]; then
    libraries=("$(basename "$interpreter")")
    queue=("$binary")
    while [ ${#queue[@]} -gt 0 ]; do
        object=${queue[0]}
        queue=("${queue[@]:1}")
        for needed in $(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            [ -e "$work/share/lib/$needed" ] && continue
            found=$("$cc" -print-file-name="$needed")
            [ -e "$found" ] || {
                say "cannot find $needed for the target (asked $cc)"
                exit 2
            }
            cp -L "$found" "$work/share/lib/$needed"
            queue+=("$work/share/lib/$needed")
        done
    done
    found=$("$cc" -print-file-name="${libraries[0]}")
    cp -L "$found" "$work/share/lib/"
fi

if [ "$BOARD" = armhf ]; then
    # vexpress-a9: the device tree names the display; QEMU's EEPROM on the
    # modelled I2C controller plays the touch controller.
    machine=(qemu-system-arm -M vexpress-a9 -dtb "$work/board.dtb"
        -drive "if=none,id=touch,file=$work/eeprom.bin,format=raw,snapshot=on"
        -device at24c-eeprom,bus=i2c,address=0x26,rom-size=65536,drive=touch)
else
    # virt with a CPU that also runs 32-bit programs; the display is
    # virtio-gpu (a modern-only virtio device, hence modern virtio-mmio), and
    # our bus module plays the touch controller from the same answers, which
    # the guest loads as its firmware.
    cp "$work/eeprom.bin" "$work/share/touch-script.bin"
    machine=(qemu-system-aarch64 -M virt -cpu cortex-a57 -global virtio-mmio.force-legacy=false
        -device "virtio-gpu-device,xres=${BOARD_DISPLAY%x*},yres=${BOARD_DISPLAY#*x}")
fi

mkfifo "$work/monitor.in" "$work/monitor.out"
began=$(date +%s.%N)
"${machine[@]}" -smp 1 -m 256M \
    -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
    -append "console=ttyAMA0 panic=-1 rdinit=/init" \
    -display none -no-reboot -audiodev none,id=audio0 \
    -serial "file:$work/serial.log" \
    -chardev "pipe,id=monitor,path=$work/monitor" -mon chardev=monitor,mode=readline \
    -fsdev "local,id=case,path=$work/share,security_model=none" \
    -device virtio-9p-device,fsdev=case,mount_tag=case \
    >"$work/qemu.log" 2>&1 &
qemu=$!
cat "$work/monitor.out" >"$work/monitor.log" &
monitor_reader=$!

# A PNG is whole once its last chunk, IEND, is there.
png_complete() {
    [ -s "$1" ] && [ "$(tail -c 8 "$1" | head -c 4)" = IEND ]
}

deadline=$(($(date +%s) + timeout))
timed_out=0
dumped=0
while kill -0 $qemu 2>/dev/null; do
    if [ "$(date +%s)" -ge $deadline ]; then
        timed_out=1
        kill $qemu 2>/dev/null || true
        sleep 2
        kill -KILL $qemu 2>/dev/null || true
        break
    fi
    if [ "$BOARD_SCREENDUMP" = 1 ] && [ $dumped = 0 ] &&
        grep -q 'board: screendump please' "$work/serial.log" 2>/dev/null; then
        echo "screendump $work/screendump.png -f png" >"$work/monitor.in"
        # However long QEMU takes on a busy machine: only the case's own
        # time-out ends the wait.
        until png_complete "$work/screendump.png" || [ "$(date +%s)" -ge $deadline ]; do
            sleep 0.2
        done
        touch "$work/share/screendump.done"
        dumped=1
    fi
    sleep 0.2
done
qemu_status=0
wait $qemu || qemu_status=$?
kill $monitor_reader 2>/dev/null || true
wait $monitor_reader 2>/dev/null || true
ended=$(date +%s.%N)

guest_seconds=$(echo "$began $ended" | awk '{ printf "%.1f", $2 - $1 }')
program_seconds=?
if [ -f "$work/share/out/run-times" ]; then
    program_seconds=$(awk '{ printf "%.1f", $2 - $1 }' "$work/share/out/run-times")
fi
say "guest ran ${guest_seconds} s (boot, run, power-off), the program ${program_seconds} s;" \
    "$(cat "$work/share/out/reads" 2>/dev/null || echo '?') touch reports read"
echo "$name $guest_seconds $program_seconds" >"$work/times"

if [ $timed_out = 1 ]; then
    say "the guest did not power off within ${timeout} s and was killed; last console lines:"
    tail -n 15 "$work/serial.log" | sed 's/^/    /'
elif [ $qemu_status != 0 ]; then
    say "QEMU ended with status $qemu_status:"
    sed 's/^/    /' "$work/qemu.log"
fi
if [ $timed_out = 0 ] && ! grep -q 'board: done' "$work/serial.log" 2>/dev/null; then
    say "the guest did not finish its run; last console lines:"
    tail -n 15 "$work/serial.log" | sed 's/^/    /'
fi

if "$tools/board_case" check "$case_file" "$work" 2>"$work/check.log"; then
    say "passed (screens and logs in $work)"
    exit 0
fi
say "FAILED:"
cat "$work/check.log"
say "transcript: $work/share/out/transcript, kernel log: $work/share/out/dmesg"
exit 1
