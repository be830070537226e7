#!/usr/bin/env bash
# Fetches the pinned Debian packages and builds everything an emulated board
# boots (kernel, device tree source, initramfs, our stand-in modules) into
# one cache folder. Each step is skipped when its inputs have not changed,
# so a second run fetches and builds nothing.
#
#   board/prepare.sh CACHE_DIR [armhf|arm64]     (armhf when left out)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
BOARD=${2:-armhf}
# shellcheck source=versions.sh
source "$here/versions.sh"
# shellcheck source=kernel-choice.sh
source "$here/kernel-choice.sh"

fail() {
    echo "board prepare: $*" >&2
    exit 1
}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    fail "usage: prepare.sh CACHE_DIR [armhf|arm64]"
fi
mkdir -p "$1"
cache=$(cd "$1" && pwd)

for tool in apt-get dpkg-deb dtc cpio gzip make sha256sum readelf "$BOARD_QEMU" \
    "${BOARD_CROSS_COMPILE}gcc-12"; do
    command -v "$tool" >/dev/null ||
        fail "'$tool' is missing (apt-get install qemu-system-arm device-tree-compiler cpio make gcc-${BOARD_CROSS_COMPILE%-})"
done

# A step is current when the digest of its inputs matches the one it left.
digest_of() {
    { printf '%s\n' "$@"; cat "${@/#/$here/}" 2>/dev/null; } | sha256sum | cut -d' ' -f1
}
step_current() { # name digest
    [ -f "$cache/$1.stamp" ] && [ "$(cat "$cache/$1.stamp")" = "$2" ]
}
step_done() { # name digest
    echo "$2" >"$cache/$1.stamp"
}

# --- fetch -------------------------------------------------------------------
# The pin, or (when the archive no longer serves it) the newest kernel of
# its series: a pin fetched before stays.
fetch_digest_of() { printf '%s\n' "${BOARD_PACKAGES[@]}" | sha256sum | cut -d' ' -f1; }
# One apt-get for all (each call costs seconds).
download_all() {
    rm -rf "$cache/debs.part"
    mkdir -p "$cache/debs.part"
    echo "board prepare: fetching ${BOARD_PACKAGES[*]}"
    (cd "$cache/debs.part" && apt-get download -q "${BOARD_PACKAGES[@]}" >/dev/null 2>"$cache/fetch.log")
}
fetch_digest=$(fetch_digest_of)
if ! step_current fetch "$fetch_digest"; then
    # grep reads to the end: with -q it may stop early and fail the pipe.
    dpkg --print-foreign-architectures | grep -x "$BOARD" >/dev/null ||
        fail "$BOARD packages are not enabled: run 'dpkg --add-architecture $BOARD && apt-get update' (as root)"
    board_choose_kernel || exit 1
    fetch_digest=$(fetch_digest_of)
fi
if ! step_current fetch "$fetch_digest"; then
    rm -rf "$cache/debs"
    if ! download_all; then
        # Listed, yet not to be had: the lists are older than the archive.
        cat "$cache/fetch.log" >&2
        board_choose_newest "cannot be fetched" || exit 1
        fetch_digest=$(fetch_digest_of)
        if ! download_all; then
            # One by one only to name the package that cannot be had.
            for package in "${BOARD_PACKAGES[@]}"; do
                if ! (cd "$cache/debs.part" && apt-get download -q "$package" >/dev/null 2>"$cache/fetch.log"); then
                    cat "$cache/fetch.log" >&2
                    fail "cannot fetch $package. Run 'apt-get update' first."
                fi
            done
            cat "$cache/fetch.log" >&2
            fail "cannot fetch the packages"
        fi
    fi
    mv "$cache/debs.part" "$cache/debs"
    step_done fetch "$fetch_digest"
fi

deb_of() { # package name (without arch) -> its .deb in the cache
    local found
    found=$(find "$cache/debs" -name "${1}_*.deb" | head -n 1)
    [ -n "$found" ] || fail "no .deb for $1 in $cache/debs (delete $cache and retry)"
    echo "$found"
}

# --- unpack --------------------------------------------------------------------
kroot=$cache/kernel
# The modules taken from the kernel package are part of what is unpacked.
unpack_digest=$fetch_digest-$(printf '%s\n' "${BOARD_GUEST_MODULES[@]}" "${BOARD_ROOT_MODULES[@]}" | sha256sum | cut -d' ' -f1)
if ! step_current unpack "$unpack_digest"; then
    rm -rf "$kroot" "$cache/headers"
    mkdir -p "$kroot" "$cache/headers"
    # Only the boot image, the board's device tree and the modules the guest loads.
    dpkg-deb --fsys-tarfile "$(deb_of "linux-image-$BOARD_KERNEL_RELEASE")" |
        tar -x -C "$kroot" --wildcards \
            "./boot/vmlinuz-*" \
            ${BOARD_DTB:+"./usr/lib/linux-image-*/$BOARD_DTB"} \
            "${BOARD_GUEST_MODULES[@]/#/./lib/modules/$BOARD_KERNEL_RELEASE/kernel/}" \
            ${BOARD_ROOT_MODULES[@]+"${BOARD_ROOT_MODULES[@]/#/./lib/modules/$BOARD_KERNEL_RELEASE/kernel/}"}
    dpkg-deb --fsys-tarfile "$(deb_of busybox-static)" | tar -x -C "$kroot" ./bin/busybox
    # The header packages' relative links assume they sit side by side under usr/.
    for package in "linux-headers-$BOARD_KERNEL_RELEASE" "linux-headers-$BOARD_KERNEL_ABI-common" \
        "linux-kbuild-$BOARD_KBUILD_SERIES"; do
        dpkg-deb -x "$(deb_of "$package")" "$cache/headers"
    done
    # The flavour's Makefile includes the common tree by absolute path.
    sed -i "s#^include /usr/src/#include $cache/headers/usr/src/#" \
        "$cache/headers/usr/src/linux-headers-$BOARD_KERNEL_RELEASE/Makefile"
    step_done unpack "$unpack_digest"
fi
[ -f "$kroot/boot/vmlinuz-$BOARD_KERNEL_RELEASE" ] || fail "kernel image missing after unpacking"
ln -sf "kernel/boot/vmlinuz-$BOARD_KERNEL_RELEASE" "$cache/vmlinuz"

# --- device tree source --------------------------------------------------------
if [ -n "$BOARD_DTB" ] && ! step_current dts "$fetch_digest"; then
    dtc -q -I dtb -O dts -o "$cache/${BOARD_DTB%.dtb}.dts" \
        "$kroot/usr/lib/linux-image-$BOARD_KERNEL_RELEASE/$BOARD_DTB"
    step_done dts "$fetch_digest"
fi

# --- our stand-in modules ----------------------------------------------------------
module_digest=$(digest_of module/board_touch.c module/board_bus.c module/Kbuild)-$fetch_digest
if ! step_current module "$module_digest"; then
    rm -rf "$cache/module"
    mkdir -p "$cache/module"
    cp "$here/module/board_touch.c" "$here/module/board_bus.c" "$here/module/Kbuild" "$cache/module/"
    if ! make -s -C "$cache/headers/usr/src/linux-headers-$BOARD_KERNEL_RELEASE" \
        ARCH="$BOARD_KERNEL_ARCH" CROSS_COMPILE="$BOARD_CROSS_COMPILE" M="$cache/module" modules \
        >"$cache/module/build.log" 2>&1; then
        cat "$cache/module/build.log" >&2
        fail "building the stand-in modules failed"
    fi
    step_done module "$module_digest"
fi

# --- initramfs -----------------------------------------------------------------
initramfs_digest=$(digest_of guest/init guest/second-boot guest/debian-boot versions.sh)-$module_digest-$unpack_digest
if ! step_current initramfs "$initramfs_digest"; then
    stage=$cache/initramfs.d
    rm -rf "$stage"
    mkdir -p "$stage"/{bin,dev,proc,sys,tmp,lib,case,modules}
    cp "$kroot/bin/busybox" "$stage/bin/busybox"
    cp "$here/guest/init" "$stage/init"
    cp "$here/guest/second-boot" "$stage/second-boot"
    cp "$here/guest/debian-boot" "$stage/debian-boot"
    chmod 755 "$stage/init" "$stage/bin/busybox"
    for module in "${BOARD_GUEST_MODULES[@]}"; do
        cp "$kroot/lib/modules/$BOARD_KERNEL_RELEASE/kernel/$module" "$stage/modules/"
        basename "$module" >>"$stage/modules/order"
    done
    for module in "${BOARD_OUR_MODULES[@]}"; do
        cp "$cache/module/$module" "$stage/modules/"
    done
    : >"$stage/modules/root-order"
    for module in ${BOARD_ROOT_MODULES[@]+"${BOARD_ROOT_MODULES[@]}"}; do
        cp "$kroot/lib/modules/$BOARD_KERNEL_RELEASE/kernel/$module" "$stage/modules/"
        basename "$module" >>"$stage/modules/root-order"
    done
    # The kernel opens the console before /init runs; without the node the
    # init script reopens it itself once devtmpfs is mounted.
    mknod -m 600 "$stage/dev/console" c 5 1 2>/dev/null || true
    (cd "$stage" && find . -print0 | sort -z | cpio --null -o -H newc --quiet) |
        gzip -9n >"$cache/initramfs.cpio.gz.part"
    mv "$cache/initramfs.cpio.gz.part" "$cache/initramfs.cpio.gz"
    step_done initramfs "$initramfs_digest"
fi

# --- udev, for the second boots --------------------------------------------------
# Debian's own systemd-udevd and udevadm with the libraries they load, at
# their Debian paths, as a second archive that the kernel unpacks over the
# initramfs (initramfs-udev.cpio.gz: the two concatenated).
udev_package="udev:$BOARD=$BOARD_UDEV_VERSION"
udev_digest=$(printf '%s\n' "$udev_package" "${BOARD_UDEV_LIBRARIES[@]}" | sha256sum | cut -d' ' -f1)
if ! step_current udev-fetch "$udev_digest"; then
    rm -rf "$cache/udev-debs"
    mkdir -p "$cache/udev-debs"
    if ! apt-cache show "$udev_package" >/dev/null 2>&1; then
        candidate=$(apt-cache policy "udev:$BOARD" 2>/dev/null | sed -n 's/^ *Candidate: //p')
        case "$candidate" in
        "" | "(none)")
            fail "the archive serves no udev for $BOARD (pinned $BOARD_UDEV_VERSION). Run 'apt-get update' first, or update board/versions.sh."
            ;;
        esac
        echo "board prepare: udev $BOARD_UDEV_VERSION is not in the archive; the $BOARD board takes udev $candidate"
        udev_package="udev:$BOARD=$candidate"
    fi
    echo "board prepare: fetching $udev_package and its libraries"
    for package in "$udev_package" "${BOARD_UDEV_LIBRARIES[@]/%/:$BOARD}"; do
        if ! (cd "$cache/udev-debs" && apt-get download -q "$package" >/dev/null 2>"$cache/fetch.log"); then
            cat "$cache/fetch.log" >&2
            fail "cannot fetch $package for the second boots' udev. Run 'apt-get update' first."
        fi
    done
    step_done udev-fetch "$udev_digest"
fi
udev_image_digest=$udev_digest-$initramfs_digest
if ! step_current udev "$udev_image_digest"; then
    unpacked=$cache/udev-unpacked
    root=$cache/udev-root
    rm -rf "$unpacked" "$root"
    mkdir -p "$unpacked" "$root/bin" "$root/lib/systemd" "$root/run"
    for deb in "$cache"/udev-debs/*.deb; do
        dpkg-deb -x "$deb" "$unpacked"
    done
    cp "$unpacked/bin/udevadm" "$root/bin/udevadm"
    # systemd-udevd is udevadm under another name.
    ln -s /bin/udevadm "$root/lib/systemd/systemd-udevd"
    triplet=$(basename "$(dirname "$(find "$unpacked/lib" -name 'libc.so.6' | head -n 1)")")
    # The interpreter, then every library needed, found where the packages put them.
    interpreter=$(readelf -l "$root/bin/udevadm" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    mkdir -p "$root$(dirname "$interpreter")" "$root/lib/$triplet"
    cp -L "$unpacked$interpreter" "$root$interpreter"
    queue=("$root/bin/udevadm")
    while [ ${#queue[@]} -gt 0 ]; do
        object=${queue[0]}
        queue=("${queue[@]:1}")
        for needed in $(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            [ -e "$root/lib/$triplet/$needed" ] && continue
            found=
            for folder in "lib/$triplet" "usr/lib/$triplet" "usr/lib/$triplet/systemd"; do
                if [ -e "$unpacked/$folder/$needed" ]; then
                    found=$unpacked/$folder/$needed
                    break
                fi
            done
            [ -n "$found" ] || fail "udevadm needs $needed, which none of the fetched packages holds"
            cp -L "$found" "$root/lib/$triplet/$needed"
            queue+=("$root/lib/$triplet/$needed")
        done
    done
    (cd "$root" && find . -print0 | sort -z | cpio --null -o -H newc --quiet) | gzip -9n >"$cache/udev.cpio.gz"
    cat "$cache/initramfs.cpio.gz" "$cache/udev.cpio.gz" >"$cache/initramfs-udev.cpio.gz.part"
    mv "$cache/initramfs-udev.cpio.gz.part" "$cache/initramfs-udev.cpio.gz"
    rm -rf "$unpacked"
    step_done udev "$udev_image_digest"
fi

echo "board prepare: the $BOARD board is ready in $cache"
