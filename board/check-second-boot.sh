# shellcheck shell=bash disable=SC2154,SC2015 # run-case.sh sets the names; "why" only records
# Judges a second boot (run-case.sh --second-boot): what the touch driver
# received, what the restore said in the kernel log, and the kept file.
# Sourced by run-case.sh with work, first, second_boot, kept and the case's
# settings (BOARD_MODULE) set; says what it found on success, why not
# otherwise.

check_second_boot() {
    local dmesg=$work/share/out/dmesg failed=0 received count refused said expected before after
    why() {
        echo "$*"
        failed=1
    }
    if ! grep -q 'board: done' "$work/serial.log" 2>/dev/null; then
        why "the guest did not finish its boot; last console lines:"
        tail -n 15 "$work/serial.log" 2>/dev/null
        return 1
    fi
    case "$second_boot" in
    udev-*)
        # trigger and settle succeed without udevd: udevd must have answered.
        [ "$(cat "$work/share/out/udevd" 2>/dev/null)" = running ] ||
            why "systemd-udevd was not running after the boot's coldplug"
        ;;
    esac
    # The driver logs each line it takes, and each it refuses: every line
    # counts (a restore that writes twice is a fault).
    received=$(sed -n 's/.*: calibration \([0-9 ]*\)$/\1/p' "$dmesg" | paste -sd'|')
    count=$(grep -c ': calibration [0-9]' "$dmesg" || true)
    refused=$(grep -c ': calibration refused' "$dmesg")
    said=$(grep -c 'touchcal: ' "$dmesg")
    before=$(cat "$work/keep-before/touchcal/calibration" 2>/dev/null || echo '(none)')
    after=$(cat "$work/keep/touchcal/calibration" 2>/dev/null || echo '(none)')
    [ "$before" = "$after" ] || why "the kept file changed: '$before' became '$after'"

    if [ "$kept" = none ]; then
        [ -z "$received" ] && [ "$refused" -eq 0 ] ||
            why "with no kept calibration the driver was offered a line"
        ! grep -q 'touchcal' "$dmesg" "$work/serial.log" ||
            why "with no kept calibration something was said: $(grep -h 'touchcal' "$dmesg" "$work/serial.log")"
        [ $failed = 1 ] || echo "no kept calibration: nothing written, nothing said"
    elif [ "$kept" = malformed ]; then
        [ -z "$received" ] && [ "$refused" -eq 0 ] ||
            why "the malformed kept line reached the driver"
        [ "$said" -eq 1 ] && grep -q 'touchcal: .*holds no calibration line' "$dmesg" ||
            why "not one line about the malformed kept file in the kernel log: $(grep 'touchcal' "$dmesg")"
        [ $failed = 1 ] || echo "malformed kept line: nothing written; $(grep -o 'touchcal: .*' "$dmesg")"
    elif [ "$BOARD_MODULE" = refuse ]; then
        [ -z "$received" ] || why "the refusing driver took '$received'"
        [ "$refused" -ge 1 ] || why "the driver was never offered the kept line"
        [ "$refused" -le 1 ] || why "the driver was offered the kept line $refused times, once expected"
        [ "$said" -ge 1 ] && [ "$(grep -c 'touchcal: .*refused the kept calibration' "$dmesg")" -eq "$said" ] ||
            why "the refusal is not what the kernel log says: $(grep 'touchcal' "$dmesg")"
        [ $failed = 1 ] || echo "refused, file kept; $(grep -o 'touchcal: .*' "$dmesg" | head -n 1)"
    else
        # Exactly the numbers the program wrote on the first boot, every time
        # the driver was offered them.
        expected=$(sed -n 's/.*: calibration \([0-9 ]*\)$/\1/p' "$first/share/out/dmesg" | tail -n 1)
        [ -n "$expected" ] || why "the first boot's kernel log holds no calibration"
        [ -n "$received" ] || why "the driver received no calibration"
        [ "$count" -le 1 ] || why "the driver received the kept line $count times ('$received'), once expected"
        [ "$count" -ne 1 ] || [ "$received" = "$expected" ] ||
            why "the driver received '$received', the program wrote '$expected' on the first boot"
        [ "$refused" -eq 0 ] || why "the driver refused $refused lines"
        ! grep 'touchcal: ' "$dmesg" | grep -qv 'went to the touch driver' ||
            why "the restore complained: $(grep 'touchcal: ' "$dmesg")"
        [ $failed = 1 ] || echo "the driver received '$received' once, as on the first boot"
    fi
    return $failed
}
