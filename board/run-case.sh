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
#
# Keeping the calibration across a reboot, with the built package's files:
#   --package DIR   the folder holding the built touchcal_*_ARCH.deb of the
#                   board's architecture, unpacked into the guest
#   --keep          first boot: after the run, the README's save block keeps
#                   the calibration in WORK/keep, the guest's /etc
#   --second-boot udev-before|udev-after|busybox --first WORK_OF_FIRST_BOOT
#                   --name NAME [--kept first|none|malformed] [--driver load|refuse]
#                   [--coldplug all|i2c]
#                   the same board again with (a copy of) the first boot's
#                   /etc, no program run (no --case, --binary, --tools)
#
# The arm64 board booting the Debian root (prepare-root.sh) with systemd as
# PID 1, each boot on a copy-on-write layer over the disk it starts from:
#   --debian first --case FILE --tools DIR --package DIR
#                   dpkg -i of the package, a whole run of its touchcal with
#                   the case's script, the README's save (no --binary)
#   --debian boot|hand|purged --name NAME --first WORK_OF_FIRST [--disk-from WORK]
#                   a later boot of the disk that WORK (the first boot when
#                   left out) ended with: the driver loaded by systemd at boot,
#                   by hand after the boot (then the package purged), or the
#                   boot after the purge
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
case_file='' binary='' cache='' tools='' work='' cc=arm-linux-gnueabihf-gcc timeout=1800
package_dir='' keep=0 second_boot='' first='' kept=first name='' driver=load coldplug=all
debian='' disk_from=''
while [ $# -gt 0 ]; do
    case "$1" in
    --case) case_file=$2 ;;
    --binary) binary=$2 ;;
    --cache) cache=$2 ;;
    --tools) tools=$2 ;;
    --work) work=$2 ;;
    --cc) cc=$2 ;;
    --timeout) timeout=$2 ;;
    --package) package_dir=$2 ;;
    --keep)
        keep=1
        shift
        continue
        ;;
    --second-boot) second_boot=$2 ;;
    --debian) debian=$2 ;;
    --disk-from) disk_from=$2 ;;
    --name) name=$2 ;;
    --driver) driver=$2 ;;
    --coldplug) coldplug=$2 ;;
    --first) first=$2 ;;
    --kept) kept=$2 ;;
    *)
        echo "run-case: unknown argument $1" >&2
        exit 2
        ;;
    esac
    shift 2
done
required=(case_file binary cache tools work)
[ -z "$second_boot" ] || required=(name cache work)
case "$debian" in
"") ;;
first) required=(case_file cache tools work package_dir) ;;
boot | hand | purged) required=(name cache work first package_dir) ;;
*)
    echo "run-case: --debian is first, boot, hand or purged" >&2
    exit 2
    ;;
esac
# A boot that starts from an earlier one's board (no case file of its own).
later=0
[ -z "$second_boot" ] && { [ -z "$debian" ] || [ "$debian" = first ]; } || later=1
for v in "${required[@]}"; do
    [ -n "${!v}" ] || {
        echo "run-case: --${v/_file/} is required" >&2
        exit 2
    }
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
cache=$(absolute "$cache")
if [ $later = 0 ]; then
    # A program built elsewhere (CI: the package's) may be missing when
    # what builds it failed: one line, not the errors of the steps after.
    if [ -z "$debian" ] && [ ! -f "$binary" ]; then
        echo "board ${name:-$(basename "$case_file" .case)}: no program to run: $binary is missing (did the build or package that makes it fail?)"
        exit 1
    fi
    case_file=$(absolute "$case_file")
    [ -n "$debian" ] || binary=$(absolute "$binary")
    tools=$(absolute "$tools")
    [ -n "$name" ] || name=$(basename "$case_file" .case)
fi
say() { echo "board $name: $*"; }

[ -f "$cache/initramfs.cpio.gz" ] || {
    say "the board is not prepared in $cache (run board/prepare.sh $cache)"
    exit 2
}

rm -rf "$work"
mkdir -p "$work/share/lib"
work=$(cd "$work" && pwd)

if [ $later = 1 ]; then
    if [ -z "$first" ] || [ ! -f "$first/share/case.env" ]; then
        say "--second-boot and --debian $debian need --first, the work folder of a first boot that ran"
        exit 2
    fi
    first=$(cd "$first" && pwd)
    # The same board: its device tree, touch controller and settings.
    cp "$first/share/case.env" "$work/share/case.env"
    cp "$first/eeprom.bin" "$work/"
    [ ! -f "$first/board.dtb" ] || cp "$first/board.dtb" "$work/"
    [ ! -f "$first/share/touch-script.bin" ] || cp "$first/share/touch-script.bin" "$work/share/"
    if [ -n "$second_boot" ]; then
        printf 'BOARD_SECOND_BOOT=%s\nBOARD_MODULE=%s\nBOARD_COLDPLUG=%s\n' "$second_boot" "$driver" \
            "$coldplug" >>"$work/share/case.env"
    fi
else
    "$tools/board_case" script "$case_file" "$work" "$cache/vexpress-v2p-ca9.dts"
fi
if [ -n "$debian" ]; then
    # systemd loads the touch driver at boot, except on the boot that loads
    # it by hand; the first boot's run needs it loaded.
    driver_at=boot
    [ "$debian" != hand ] || driver_at=hand
    printf 'BOARD_DEBIAN=%s\nBOARD_DRIVER_AT=%s\n' "$debian" "$driver_at" >>"$work/share/case.env"
    cp "$here/guest/debian-step" "$work/share/debian-step"
fi
# shellcheck source=/dev/null
source "$work/share/case.env"
if [ "$BOARD" = armhf ] && [ $later = 0 ]; then
    dtc -q -i "$here/dts" -I dts -O dtb -o "$work/board.dtb" "$work/board.dts"
fi

# The package's files as dpkg installs them, for the guest to put in place.
deb=
if [ $keep = 1 ] || [ -n "$second_boot" ] || [ -n "$debian" ]; then
    [ -n "$package_dir" ] || {
        say "keeping the calibration needs --package, the folder of the built packages"
        exit 2
    }
    deb_arch=$BOARD
    debs=("$package_dir"/touchcal_*_"$deb_arch".deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        say "no single built touchcal package for $deb_arch in $package_dir (${debs[*]})"
        exit 2
    fi
    deb=${debs[0]}
    if [ -n "$debian" ]; then
        # Installed with dpkg -i in the guest.
        mkdir -p "$work/share/pkg"
        cp "$deb" "$work/share/pkg/"
    else
        dpkg-deb -x "$deb" "$work/share/pkg"
        mkdir -p "$work/keep"
    fi
fi
# The README's blocks that the guest runs: the save on a first boot, the
# busybox boot script's installation on a second.
readme_block() { # the marker's text, the file to write it to
    awk -v marker="<!-- board/run-case.sh runs the next block $1 -->" '
        $0 == marker { found = 1; next }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$here/../README.md" >"$2"
    [ -s "$2" ] || {
        say "README.md has no block marked $1"
        exit 2
    }
}
if [ $keep = 1 ]; then
    readme_block "on the first boot" "$work/share/keep-save.sh"
    echo "BOARD_KEEP=1" >>"$work/share/case.env"
fi
[ "$debian" != first ] || readme_block "on the first boot" "$work/share/keep-save.sh"
if [ "$debian" = hand ]; then
    # Put back after the purge (see guest/debian-step).
    cp "$first/share/out/kept" "$work/share/kept-first" 2>/dev/null || {
        say "the first boot ($first) kept no calibration"
        exit 2
    }
fi
if [ -n "$second_boot" ]; then
    case "$kept" in
    first) cp -a "$first/keep/." "$work/keep/" ;;
    none) ;;
    malformed)
        # Looks kept, but holds a number the driver cannot take.
        mkdir -p "$work/keep/touchcal"
        printf '# kept by hand\n363 343 3745 531 217 3577 3789 4096\n' >"$work/keep/touchcal/calibration"
        ;;
    *)
        say "--kept is first, none or malformed"
        exit 2
        ;;
    esac
    cp -a "$work/keep" "$work/keep-before"
    if [ "$second_boot" = busybox ]; then
        readme_block "on a busybox board" "$work/share/keep-boot.sh"
    fi
fi

# The program as shipped, with the runtime it is linked against.
# No program runs on a second boot; the Debian root runs the package's.
if [ -z "$second_boot" ] && [ -z "$debian" ]; then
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
fi

if [ "$BOARD" = armhf ]; then
    # vexpress-a9: the device tree names the display; QEMU's EEPROM on the
    # modelled I2C controller plays the touch controller.
    # shellcheck disable=SC2054 # QEMU's own options hold the commas
    machine=(qemu-system-arm -M vexpress-a9 -dtb "$work/board.dtb"
        -drive "if=none,id=touch,file=$work/eeprom.bin,format=raw,snapshot=on"
        -device at24c-eeprom,bus=i2c,address=0x26,rom-size=65536,drive=touch)
else
    # virt with a CPU that also runs 32-bit programs; the display is
    # virtio-gpu (a modern-only virtio device, hence modern virtio-mmio), and
    # our bus module plays the touch controller from the same answers, which
    # the guest loads as its firmware.
    [ -n "$second_boot" ] || cp "$work/eeprom.bin" "$work/share/touch-script.bin"
    machine=(qemu-system-aarch64 -M virt -cpu cortex-a57 -global virtio-mmio.force-legacy=false
        -device "virtio-gpu-device,xres=${BOARD_DISPLAY%x*},yres=${BOARD_DISPLAY#*x}")
fi

# The folder kept between the boots, /etc in the guest; udev in the
# initramfs of a second boot that starts it.
initramfs=$cache/initramfs.cpio.gz
if [ -d "$work/keep" ]; then
    # shellcheck disable=SC2054 # QEMU's own commas
    machine+=(-fsdev "local,id=keep,path=$work/keep,security_model=none"
        -device virtio-9p-device,fsdev=keep,mount_tag=keep)
fi
if [ -n "$debian" ]; then
    # The disk this boot starts from, under a layer of its own.
    base=$cache/debian-root.img base_format=raw
    if [ "$debian" != first ]; then
        base=$(cd "${disk_from:-$first}" && pwd)/root.qcow2 base_format=qcow2
    fi
    [ -f "$base" ] || {
        say "no disk to start from: $base (run board/prepare-root.sh $cache, or the boot before this one)"
        exit 2
    }
    qemu-img create -q -f qcow2 -b "$base" -F $base_format "$work/root.qcow2"
    # shellcheck disable=SC2054 # QEMU's own commas
    machine+=(-drive "if=none,id=root,file=$work/root.qcow2,format=qcow2"
        -device virtio-blk-device,drive=root)
fi
case "$second_boot" in
udev-*)
    initramfs=$cache/initramfs-udev.cpio.gz
    [ -f "$initramfs" ] || {
        say "the board has no udev in $cache (run board/prepare.sh $cache)"
        exit 2
    }
    ;;
esac

mkfifo "$work/monitor.in" "$work/monitor.out"
began=$(date +%s.%N)
# systemd and dpkg want more than the busybox boots.
memory=256M
[ -z "$debian" ] || memory=512M
"${machine[@]}" -smp 1 -m $memory \
    -kernel "$cache/vmlinuz" -initrd "$initramfs" \
    -append "console=ttyAMA0 panic=-1 rdinit=/init${debian:+ systemd.firstboot=off}" \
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
if [ -n "$debian" ]; then
    program_seconds=-
    if [ "$debian" = first ]; then
        program_seconds=$(awk '{ printf "%.1f", $2 - $1 }' "$work/share/out/run-times" 2>/dev/null || echo '?')
    fi
    say "guest ran ${guest_seconds} s (boot with systemd, the step '$debian', power-off)"
elif [ -n "$second_boot" ]; then
    # A second boot runs no program: only the kept calibration's restore.
    program_seconds=-
    say "guest ran ${guest_seconds} s (boot, restore, power-off); no program run on this boot"
else
    program_seconds='?'
    if [ -f "$work/share/out/run-times" ]; then
        program_seconds=$(awk '{ printf "%.1f", $2 - $1 }' "$work/share/out/run-times")
    fi
    say "guest ran ${guest_seconds} s (boot, run, power-off), the program ${program_seconds} s;" \
        "$(cat "$work/share/out/reads" 2>/dev/null || echo '?') touch reports read"
fi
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

if [ -n "$debian" ]; then
    # shellcheck source=board/check-debian-boot.sh
    source "$here/check-debian-boot.sh"
    if check_debian_boot >"$work/check.log" 2>&1; then
        say "passed ($(cat "$work/check.log"); journal and logs in $work/share/out)"
        exit 0
    fi
    say "FAILED:"
    sed 's/^/    /' "$work/check.log"
    say "journal: $work/share/out/journal, console: $work/serial.log"
    exit 1
fi
if [ -n "$second_boot" ]; then
    # shellcheck source=board/check-second-boot.sh
    source "$here/check-second-boot.sh"
    if check_second_boot >"$work/check.log" 2>&1; then
        say "passed ($(cat "$work/check.log"); logs in $work)"
        exit 0
    fi
    say "FAILED:"
    sed 's/^/    /' "$work/check.log"
    say "kernel log: $work/share/out/dmesg, console: $work/serial.log"
    exit 1
fi

if "$tools/board_case" check "$case_file" "$work" 2>"$work/check.log"; then
    if [ $keep = 1 ]; then
        # The README's save kept exactly the line the driver received.
        status=$(cat "$work/share/out/keep-save.status" 2>/dev/null || echo none)
        given=$(sed -n 's/.*: calibration \([0-9 ]*\)$/\1/p' "$work/share/out/dmesg" | tail -n 1)
        kept_line=$(grep -v '^#' "$work/keep/touchcal/calibration" 2>/dev/null || true)
        if [ "$status" != 0 ] || [ -z "$given" ] || [ "$kept_line" != "$given" ]; then
            say "FAILED: the README's save (status $status) kept '$kept_line'; the driver received '$given':"
            sed 's/^/    /' "$work/share/out/keep-save.out" 2>/dev/null || true
            exit 1
        fi
        say "kept '$kept_line' in /etc/touchcal/calibration with the package's touchcal-save ($(basename "$deb"))"
    fi
    say "passed (screens and logs in $work)"
    exit 0
fi
say "FAILED:"
cat "$work/check.log"
say "transcript: $work/share/out/transcript, kernel log: $work/share/out/dmesg"
exit 1
