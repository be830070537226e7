# shellcheck shell=bash
# The kernel a board boots: the pin of versions.sh while the archive serves
# it, else the newest kernel of the same series that the archive serves
# whole (image and headers of the board's flavour, the common headers and
# kbuild, all of one version) with the newest busybox of the board's
# architecture. A busybox pin the archive lacks is replaced by the newest
# busybox alone. Sourced after versions.sh; asks apt-cache, or
# BOARD_APT_CACHE when set (a stand-in archive for the test).

board_apt_cache() {
    "${BOARD_APT_CACHE:-apt-cache}" "$@"
}

# The newest of the Debian versions given.
board_newest_version() {
    local best='' v
    for v in "$@"; do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then
            best=$v
        fi
    done
    printf '%s\n' "$best"
}

# The versions the archive has of PACKAGE[:ARCH], one a line.
board_versions_of() {
    board_apt_cache show "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u
}

# True when the archive has every package=version of BOARD_PACKAGES.
board_packages_served() {
    local p
    for p in "${BOARD_PACKAGES[@]}"; do
        board_apt_cache show "$p" >/dev/null 2>&1 || return 1
    done
}

# Sets BOARD_KERNEL_ABI, BOARD_KERNEL_VERSION, BOARD_BUSYBOX_VERSION and
# BOARD_PACKAGES to the newest whole kernel of BOARD_KBUILD_SERIES for
# BOARD and says so in one line, naming the pin and WHY it was left;
# false, saying why, when the archive has none.
board_choose_newest() { # why
    local why=$1 pinned="$BOARD_KERNEL_ABI ($BOARD_KERNEL_VERSION)"
    local series=${BOARD_KBUILD_SERIES//./\\.} abi version='' busybox abis versions package
    local -a common
    # The series' ABIs with an image of the board's flavour, newest first.
    abis=$(board_apt_cache pkgnames "linux-image-$BOARD_KBUILD_SERIES." |
        sed -n "s/^linux-image-\\($series\\.[0-9]*-[0-9]*\\)-$BOARD_KERNEL_FLAVOUR\\(:$BOARD\\)\\{0,1\\}\$/\\1/p" |
        sort -u | sort -t- -k2,2nr)
    for abi in $abis; do
        # The versions all four packages have.
        versions=$(board_versions_of "linux-image-$abi-$BOARD_KERNEL_FLAVOUR:$BOARD")
        for package in "linux-headers-$abi-$BOARD_KERNEL_FLAVOUR:$BOARD" "linux-headers-$abi-common" \
            "linux-kbuild-$BOARD_KBUILD_SERIES"; do
            versions=$(comm -12 <(printf '%s\n' "$versions") <(board_versions_of "$package"))
        done
        # shellcheck disable=SC2206 # versions hold no blanks
        common=($versions)
        if [ ${#common[@]} -gt 0 ]; then
            version=$(board_newest_version "${common[@]}")
            break
        fi
    done
    if [ -z "$version" ]; then
        echo "board prepare: the pinned kernel $pinned $why, and the archive serves no whole" \
            "$BOARD_KBUILD_SERIES kernel for $BOARD (image, headers and kbuild of one version)." \
            "Run 'apt-get update' first, or update board/versions.sh." >&2
        return 1
    fi
    # shellcheck disable=SC2046 # versions hold no blanks
    busybox=$(board_newest_version $(board_versions_of "busybox-static:$BOARD"))
    if [ -z "$busybox" ]; then
        echo "board prepare: the archive serves no busybox-static for $BOARD" >&2
        return 1
    fi
    # shellcheck disable=SC2034 # board_packages reads them
    BOARD_KERNEL_ABI=$abi BOARD_KERNEL_VERSION=$version BOARD_BUSYBOX_VERSION=$busybox
    board_packages
    echo "board prepare: the pinned kernel $pinned $why; the $BOARD board takes the newest" \
        "$BOARD_KBUILD_SERIES kernel the archive serves: $BOARD_KERNEL_RELEASE ($version)," \
        "busybox-static $busybox"
}

# Keeps the kernel pin while the archive has all of it, and chooses the
# newest whole kernel when it does not. Busybox alone gone: the kernel
# stays, with the newest busybox of the board's architecture, said in one
# line naming busybox.
board_choose_kernel() {
    board_packages_served && return 0
    local kernel_gone=0 p busybox pinned=$BOARD_BUSYBOX_VERSION
    for p in "${BOARD_PACKAGES[@]}"; do
        case $p in
        busybox-static:*) ;;
        *) board_apt_cache show "$p" >/dev/null 2>&1 || kernel_gone=1 ;;
        esac
    done
    if [ "$kernel_gone" -eq 1 ]; then
        board_choose_newest "is not in the archive"
        return
    fi
    # shellcheck disable=SC2046 # versions hold no blanks
    busybox=$(board_newest_version $(board_versions_of "busybox-static:$BOARD"))
    if [ -z "$busybox" ]; then
        echo "board prepare: the pinned busybox-static $pinned is not in the archive, and it" \
            "serves no busybox-static for $BOARD. Run 'apt-get update' first, or update board/versions.sh." >&2
        return 1
    fi
    # shellcheck disable=SC2034 # board_packages reads it
    BOARD_BUSYBOX_VERSION=$busybox
    board_packages
    echo "board prepare: the pinned busybox-static $pinned is not in the archive; the $BOARD board" \
        "keeps its kernel $BOARD_KERNEL_RELEASE ($BOARD_KERNEL_VERSION) and takes the newest" \
        "busybox-static the archive serves: $busybox"
}
