# shellcheck shell=bash disable=SC2034 # sourced: its settings are read by the scripts that source it
# Pinned Debian packages for the emulated boards. Debian replaces kernel
# packages over time (the ABI number moves); when the pin can no longer be
# fetched, prepare.sh takes the newest kernel of the same series instead
# (kernel-choice.sh) and says so. To move the pin, update all kernel lines
# together. TOUCHCAL_BOARD_KERNEL_ABI names another ABI for a try (one the
# archive lacks, to see that choice).
# Sourced with BOARD set to armhf (the default) or arm64.
BOARD=${BOARD:-armhf}
BOARD_KERNEL_ABI=${TOUCHCAL_BOARD_KERNEL_ABI:-6.1.0-58}
BOARD_KERNEL_VERSION=6.1.194-1
BOARD_BUSYBOX_VERSION=1:1.35.0-4+deb12u1+b1
BOARD_KBUILD_SERIES=6.1

case "$BOARD" in
armhf)
    BOARD_KERNEL_FLAVOUR=armmp
    BOARD_KERNEL_ARCH=arm # ARCH= for kbuild
    BOARD_CROSS_COMPILE=arm-linux-gnueabihf-
    BOARD_QEMU=qemu-system-arm
    BOARD_DTB=vexpress-v2p-ca9.dtb # the machine's device tree in the kernel package
    ;;
arm64)
    BOARD_KERNEL_FLAVOUR=arm64
    BOARD_KERNEL_ARCH=arm64
    BOARD_CROSS_COMPILE=aarch64-linux-gnu-
    BOARD_QEMU=qemu-system-aarch64
    BOARD_DTB= # QEMU's virt machine makes its own
    ;;
*)
    echo "versions.sh: BOARD is armhf or arm64, not '$BOARD'" >&2
    return 1
    ;;
esac

# The release and the package=version pairs (as apt-get download takes
# them) of the kernel ABI, kernel version and busybox version set above;
# called again when another kernel is chosen.
board_packages() {
    BOARD_KERNEL_RELEASE=${BOARD_KERNEL_ABI}-${BOARD_KERNEL_FLAVOUR}
    BOARD_PACKAGES=(
        "linux-image-${BOARD_KERNEL_RELEASE}:${BOARD}=${BOARD_KERNEL_VERSION}"
        "linux-headers-${BOARD_KERNEL_RELEASE}:${BOARD}=${BOARD_KERNEL_VERSION}"
        "linux-headers-${BOARD_KERNEL_ABI}-common=${BOARD_KERNEL_VERSION}"
        "linux-kbuild-${BOARD_KBUILD_SERIES}=${BOARD_KERNEL_VERSION}"
        "busybox-static:${BOARD}=${BOARD_BUSYBOX_VERSION}"
    )
}
board_packages
# Debian's own udev for the boards' second boots (the kept calibration
# written back by the package's rule), with the libraries its programs
# need, of the board's architecture: udev at its pinned version (the
# archive's own when the pin is gone, said in one line), the libraries as
# the archive serves them.
BOARD_UDEV_VERSION=252.39-1~deb12u2
BOARD_UDEV_LIBRARIES=(libc6 libkmod2 libacl1 libblkid1 libcap2 libselinux1 libpcre2-8-0 liblzma5
    libzstd1 libssl3)
# Kernel modules the guest loads, in load order, relative to the kernel's
# module tree: the shared case folder (9p over virtio), i2c-dev, and the
# board's bus and display drivers where they are not built in.
BOARD_GUEST_MODULES=(
    drivers/virtio/virtio_mmio.ko
    fs/netfs/netfs.ko
    fs/fscache/fscache.ko
    net/9p/9pnet.ko
    net/9p/9pnet_virtio.ko
    fs/9p/9p.ko
    drivers/i2c/i2c-dev.ko
)
# Our own modules (board/module) the guest gets.
BOARD_OUR_MODULES=(board_touch.ko)
case "$BOARD" in
armhf)
    BOARD_GUEST_MODULES+=(drivers/i2c/busses/i2c-versatile.ko)
    ;;
arm64)
    # virtio-gpu and the DRM core and helpers it needs, for /dev/fb0.
    BOARD_GUEST_MODULES+=(
        drivers/gpu/drm/drm.ko
        drivers/gpu/drm/drm_kms_helper.ko
        drivers/gpu/drm/drm_shmem_helper.ko
        drivers/virtio/virtio_dma_buf.ko
        drivers/gpu/drm/virtio/virtio-gpu.ko
    )
    # No I2C controller on virt: our bus stands in for one.
    BOARD_OUR_MODULES+=(board_bus.ko)
    ;;
esac
# The Debian root of the arm64 board's systemd boots (prepare-root.sh): its
# suite, and what the initramfs loads to mount it (a virtio disk holding
# ext4), in load order; only those boots load them.
BOARD_ROOT_SUITE=bookworm
BOARD_ROOT_MODULES=()
if [ "$BOARD" = arm64 ]; then
    BOARD_ROOT_MODULES=(
        drivers/block/virtio_blk.ko
        lib/crc16.ko
        crypto/crc32c_generic.ko
        fs/mbcache.ko
        fs/jbd2/jbd2.ko
        fs/ext4/ext4.ko
    )
fi
