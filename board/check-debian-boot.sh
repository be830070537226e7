# shellcheck shell=bash disable=SC2154,SC2015 # run-case.sh sets the names; "why" only records
# Judges a boot of the arm64 board's Debian root (run-case.sh --debian):
# what dpkg installed and removed, what the touch driver received, and,
# when it did not receive what it should have, which unit or step did not
# do its part. Sourced by run-case.sh with work, first and debian set; reads
# what guest/debian-step left in the case folder. Says what it found on
# success, why not otherwise.

check_debian_boot() {
    local out=$work/share/out failed=0 count received expected kept
    why() {
        echo "$*"
        failed=1
    }
    # The journal's lines that match, indented, for a message.
    journal_lines() {
        grep -h -E "$1" "$out/journal" 2>/dev/null | head -n 8 | sed 's/^/    journal: /'
    }
    has() { # file line
        grep -qxF "$2" "$out/$1" 2>/dev/null
    }
    if [ ! -f "$out/journal" ]; then
        why "the step did not finish (no journal kept); its steps: $(paste -sd';' "$out/steps" 2>/dev/null)"
        echo "last console lines:"
        tail -n 15 "$work/serial.log" 2>/dev/null
        return 1
    fi
    # The driver logs each line it takes; the restore logs each of its verdicts.
    count=$(grep -c ': calibration [0-9]' "$out/dmesg" || true)
    received=$(sed -n 's/.*: calibration \([0-9 ]*\)$/\1/p' "$out/dmesg" | paste -sd'|')

    case "$debian" in
    first)
        [ "$(cat "$out/dpkg-install.status" 2>/dev/null)" = 0 ] ||
            why "dpkg -i of the package failed: $(tail -n 3 "$out/dpkg-install.out" 2>/dev/null)"
        for file in /usr/bin/touchcal /usr/bin/touchcal-save /usr/libexec/touchcal/restore \
            /usr/lib/udev/rules.d/70-touchcal.rules; do
            has installed "$file" || why "dpkg -i did not install $file"
        done
        [ "$(cat "$out/stop" 2>/dev/null)" = reads ] ||
            why "touchcal 2>&1 | tee touchcal.log did not reach the end of the touch script (stopped: $(cat "$out/stop" 2>/dev/null))"
        grep -q '^calibration applied$' "$out/touchcal.log" 2>/dev/null ||
            why "the run did not say 'calibration applied' (touchcal.log: $(tail -n 2 "$out/touchcal.log" 2>/dev/null))"
        [ "$(cat "$out/keep-save.status" 2>/dev/null)" = 0 ] ||
            why "the README's save block failed: $(cat "$out/keep-save.out" 2>/dev/null)"
        kept=$(grep -v '^#' "$out/kept" 2>/dev/null || true)
        [ "$count" -eq 1 ] ||
            why "the driver received $count lines on the first boot ('$received'), the program's one expected"
        [ -n "$kept" ] && [ "$kept" = "$received" ] ||
            why "touchcal-save kept '$kept'; the driver received '$received'"
        [ $failed = 1 ] || echo "dpkg -i, the run and the save: kept '$kept', the line the driver received"
        ;;
    boot | hand)
        expected=$(grep -v '^#' "$first/share/out/kept" 2>/dev/null || true)
        [ -n "$expected" ] || why "the first boot kept no calibration"
        if [ "$count" -eq 0 ]; then
            # Which part did not do its part, in the order they act.
            has installed /usr/lib/udev/rules.d/70-touchcal.rules ||
                why "the package's rule /usr/lib/udev/rules.d/70-touchcal.rules is not installed"
            has installed /usr/libexec/touchcal/restore || why "the package's /usr/libexec/touchcal/restore is not installed"
            has installed /etc/touchcal/calibration || why "the kept /etc/touchcal/calibration is gone"
            if [ "$debian" = boot ]; then
                grep -q '^board_touch ' "$out/lsmod" ||
                    why "systemd-modules-load.service did not load board_touch (/etc/modules-load.d/board-touch.conf)"
                has units "systemd-udev-trigger active success" ||
                    why "systemd-udev-trigger.service did not finish the coldplug: $(grep trigger "$out/units")"
            else
                [ "$(cat "$out/modprobe.status" 2>/dev/null)" = 0 ] ||
                    why "modprobe board_touch failed: $(cat "$out/modprobe.out" 2>/dev/null)"
            fi
            grep -q 'calibration$' "$out/attributes" || why "the touch driver did not bind: no calibration attribute"
            grep -q '^systemd-udevd active' "$out/units" ||
                why "systemd-udevd.service is not running: $(grep udevd "$out/units")"
            if [ $failed = 0 ]; then
                if [ "$debian" = boot ]; then
                    why "the rule ran no restore, neither on the coldplug's add (systemd-udev-trigger.service) nor on the driver's bind (systemd-modules-load.service)"
                else
                    why "the rule ran no restore on the driver's bind (modprobe after the boot)"
                fi
            fi
        elif [ "$count" -gt 1 ]; then
            why "the driver received the kept line $count times ('$received'), once expected"
            journal_lines 'touchcal: |board_touch'
        elif [ "$received" != "$expected" ]; then
            why "the driver received '$received', the first boot kept '$expected'"
        fi
        [ "$(grep -c 'touchcal: the kept calibration .* went to the touch driver' "$out/dmesg")" -eq "$count" ] &&
            [ "$(grep -c 'touchcal: ' "$out/dmesg")" -eq "$count" ] ||
            why "the restore's own lines do not match: $(grep 'touchcal: ' "$out/dmesg" | paste -sd'|')"
        [ $failed = 1 ] && journal_lines 'touchcal|board_touch|modules-load|udev-trigger'
        if [ "$debian" = hand ]; then
            [ "$(cat "$out/dpkg-purge.status" 2>/dev/null)" = 0 ] ||
                why "dpkg --purge touchcal failed: $(tail -n 3 "$out/dpkg-purge.out" 2>/dev/null)"
            [ ! -s "$out/installed-after-purge" ] ||
                why "dpkg --purge touchcal left behind: $(paste -sd' ' "$out/installed-after-purge")"
        fi
        [ $failed = 1 ] || echo "the driver received '$received' once, as kept on the first boot$(
            [ "$debian" = boot ] && echo " (board_touch loaded at boot by systemd-modules-load)" ||
                echo " (board_touch loaded with modprobe after the boot); then purged, nothing left")"
        ;;
    purged)
        [ ! -s "$out/installed" ] || [ "$(cat "$out/installed")" = /etc/touchcal/calibration ] ||
            why "the purged package left behind: $(grep -vx /etc/touchcal/calibration "$out/installed" | paste -sd' ')"
        has installed /etc/touchcal/calibration || why "the kept file was not put back after the purge"
        grep -q '^board_touch ' "$out/lsmod" ||
            why "systemd-modules-load.service did not load board_touch, so the boot proves nothing"
        grep -q 'calibration$' "$out/attributes" || why "the touch driver did not bind: no calibration attribute"
        [ "$count" -eq 0 ] || why "after the purge the driver received '$received'"
        ! grep -q 'touchcal' "$out/dmesg" || why "after the purge the kernel log says: $(grep touchcal "$out/dmesg" | paste -sd'|')"
        [ $failed = 1 ] && journal_lines 'touchcal|board_touch'
        [ $failed = 1 ] || echo "after the purge nothing was written to the driver, nothing said"
        ;;
    esac
    return $failed
}
