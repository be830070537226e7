#!/usr/bin/env bash
# The kernel the boards take when the archive no longer serves the pin,
# against a stand-in archive: apt-cache answered from a fixed list of
# packages, so the verdict depends on neither the network nor the day.
#   kernel_choice_test.sh SCRATCH_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
# NAME ARCH VERSION, one package version a line.
cat >"$scratch/archive" <<'LIST'
linux-image-6.1.0-57-armmp armhf 6.1.190-1
linux-headers-6.1.0-57-armmp armhf 6.1.190-1
linux-headers-6.1.0-57-common all 6.1.190-1
linux-image-6.1.0-58-armmp armhf 6.1.194-1
linux-image-6.1.0-58-armmp armhf 6.1.195-1
linux-headers-6.1.0-58-armmp armhf 6.1.194-1
linux-headers-6.1.0-58-armmp armhf 6.1.195-1
linux-headers-6.1.0-58-common all 6.1.194-1
linux-headers-6.1.0-58-common all 6.1.195-1
linux-image-6.1.0-59-armmp armhf 6.1.199-1
linux-headers-6.1.0-59-armmp armhf 6.1.199-1
linux-headers-6.1.0-59-common all 6.1.198-1
linux-image-6.1.0-60-armmp armhf 6.1.200-1
linux-image-6.1.0-61-armmp armhf 6.1.205-1
linux-headers-6.1.0-61-armmp armhf 6.1.205-1
linux-headers-6.1.0-61-common all 6.1.205-1
linux-image-6.1.0-62-armmp-lpae armhf 6.1.210-1
linux-headers-6.1.0-62-armmp-lpae armhf 6.1.210-1
linux-headers-6.1.0-62-common all 6.1.210-1
linux-image-6.1.0-63-arm64 arm64 6.1.215-1
linux-headers-6.1.0-63-arm64 arm64 6.1.215-1
linux-headers-6.1.0-63-common all 6.1.215-1
linux-image-6.12.9-armmp armhf 6.12.9-1
linux-headers-6.12.9-armmp armhf 6.12.9-1
linux-headers-6.12.9-common all 6.12.9-1
linux-kbuild-6.12 amd64 6.12.9-1
linux-kbuild-6.1 amd64 6.1.190-1
linux-kbuild-6.1 amd64 6.1.194-1
linux-kbuild-6.1 amd64 6.1.199-1
linux-kbuild-6.1 amd64 6.1.210-1
linux-kbuild-6.1 amd64 6.1.215-1
busybox-static armhf 1:1.35.0-4+deb12u1+b1
busybox-static armhf 1:1.36.1-9
busybox-static armhf 1.37.0-1
busybox-static armhf 1:1.9.0-1
busybox-static arm64 1:1.35.0-4+deb12u1+b1
LIST
# Its apt-cache: "pkgnames PREFIX" and "show NAME[:ARCH][=VERSION]" as the
# real one answers them (status 100 for a package it does not have).
cat >"$scratch/apt-cache" <<'FAKE'
#!/usr/bin/env bash
archive=$(dirname "$0")/archive
case "$1" in
pkgnames) awk -v p="$2" 'index($1, p) == 1 { print $1 }' "$archive" | sort -u ;;
show)
    found=0
    for want in "${@:2}"; do
        name=${want%%=*} version=
        [ "$name" = "$want" ] || version=${want#*=}
        arch=${name#*:}
        [ "$arch" != "$name" ] || arch=
        name=${name%%:*}
        if awk -v n="$name" -v a="$arch" -v v="$version" '
            $1 == n && (a == "" || $2 == a || $2 == "all") && (v == "" || $3 == v) {
                printf "Package: %s\nArchitecture: %s\nVersion: %s\n\n", $1, $2, $3; hit = 1 }
            END { exit !hit }' "$archive"; then
            found=1
        fi
    done
    [ $found = 1 ] || { echo "E: No packages found" >&2; exit 100; }
    ;;
*) exit 100 ;;
esac
FAKE
chmod +x "$scratch/apt-cache"

# What board_choose_kernel leaves for a board and a pinned ABI: its status,
# what it printed, and the package list, one a line.
choose() { # board abi
    BOARD=$1 TOUCHCAL_BOARD_KERNEL_ABI=$2 BOARD_APT_CACHE="$scratch/apt-cache" bash -c '
        set -euo pipefail
        source "$1/versions.sh"
        source "$1/kernel-choice.sh"
        status=0
        board_choose_kernel >"$2/said" 2>&1 || status=$?
        echo "$status" >"$2/status"
        printf "%s\n" "${BOARD_PACKAGES[@]}" >"$2/packages"' _ "$here" "$scratch"
}

# The pin the archive serves stays, without a word.
choose armhf 6.1.0-58
[ "$(cat "$scratch/status")" = 0 ] || fail "a served pin: status $(cat "$scratch/status")"
[ -s "$scratch/said" ] && fail "a served pin was talked about: $(cat "$scratch/said")"
grep -qx 'linux-image-6.1.0-58-armmp:armhf=6.1.194-1' "$scratch/packages" ||
    fail "a served pin was not kept: $(cat "$scratch/packages")"

# A pin the archive lacks: the newest ABI of the series whose image, headers,
# common headers and kbuild it has at one version (-61 lacks the kbuild,
# -60 the headers, -59 the common headers at its version; -62 is another
# flavour, -63 another architecture, 6.12 another series), at the newest version all four share (6.1.195-1
# has no kbuild); busybox at its newest, epoch and numbers counted as dpkg
# counts them.
table=(
    "armhf 6.1.0-999 6.1.0-58-armmp 6.1.194-1 6.1.0-58 1:1.36.1-9"
    "arm64 6.1.0-999 6.1.0-63-arm64 6.1.215-1 6.1.0-63 1:1.35.0-4+deb12u1+b1"
)
for row in "${table[@]}"; do
    read -r board abi release version common busybox <<<"$row"
    choose "$board" "$abi"
    [ "$(cat "$scratch/status")" = 0 ] || fail "$board: status $(cat "$scratch/status"): $(cat "$scratch/said")"
    printf '%s\n' "linux-image-$release:$board=$version" "linux-headers-$release:$board=$version" \
        "linux-headers-$common-common=$version" "linux-kbuild-6.1=$version" \
        "busybox-static:$board=$busybox" >"$scratch/expected"
    cmp -s "$scratch/expected" "$scratch/packages" ||
        fail "$board: chose $(tr '\n' ' ' <"$scratch/packages"), not $(tr '\n' ' ' <"$scratch/expected")"
    [ "$(wc -l <"$scratch/said")" = 1 ] || fail "$board: not one line: $(cat "$scratch/said")"
    for told in "pinned kernel $abi" "$release ($version)" "busybox-static $busybox" "the $board board"; do
        grep -qF "$told" "$scratch/said" || fail "$board: the line lacks '$told': $(cat "$scratch/said")"
    done
done

# The kernel pin served, only busybox's gone: the kernel stays, busybox is
# the newest, and the line names busybox, not the kernel.
sed -i '/^busybox-static armhf 1:1.35.0-4+deb12u1+b1$/d' "$scratch/archive"
choose armhf 6.1.0-58
[ "$(cat "$scratch/status")" = 0 ] || fail "busybox gone: status $(cat "$scratch/status"): $(cat "$scratch/said")"
printf '%s\n' "linux-image-6.1.0-58-armmp:armhf=6.1.194-1" "linux-headers-6.1.0-58-armmp:armhf=6.1.194-1" \
    "linux-headers-6.1.0-58-common=6.1.194-1" "linux-kbuild-6.1=6.1.194-1" \
    "busybox-static:armhf=1:1.36.1-9" >"$scratch/expected"
cmp -s "$scratch/expected" "$scratch/packages" ||
    fail "busybox gone: chose $(tr '\n' ' ' <"$scratch/packages"), not $(tr '\n' ' ' <"$scratch/expected")"
[ "$(wc -l <"$scratch/said")" = 1 ] || fail "busybox gone: not one line: $(cat "$scratch/said")"
grep -qF 'the pinned busybox-static 1:1.35.0-4+deb12u1+b1 is not in the archive' "$scratch/said" ||
    fail "busybox gone: the line does not name busybox's pin: $(cat "$scratch/said")"
grep -qF 'busybox-static the archive serves: 1:1.36.1-9' "$scratch/said" ||
    fail "busybox gone: the line does not name the busybox taken: $(cat "$scratch/said")"
grep -q 'pinned kernel' "$scratch/said" && fail "busybox gone: the line blames the kernel: $(cat "$scratch/said")"
# And no busybox at all for the board: refused, naming busybox.
sed -i '/^busybox-static armhf /d' "$scratch/archive"
choose armhf 6.1.0-58
[ "$(cat "$scratch/status")" != 0 ] || fail "no busybox at all, yet status 0"
grep -qF 'serves no busybox-static for armhf' "$scratch/said" || fail "no busybox at all: $(cat "$scratch/said")"

# A series the archive has no whole kernel of: refused, saying so.
sed -i '/linux-kbuild-6.1 /d' "$scratch/archive"
choose armhf 6.1.0-999
[ "$(cat "$scratch/status")" != 0 ] || fail "no whole kernel, yet status 0: $(cat "$scratch/packages")"
grep -qF 'the archive serves no whole 6.1 kernel for armhf' "$scratch/said" ||
    fail "no whole kernel: $(cat "$scratch/said")"

exit $((failures > 0))
