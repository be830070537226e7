# Pinned Debian packages for the emulated board. Debian replaces kernel
# packages over time (the ABI number moves); when one of these can no longer
# be fetched, pick the current ones and update all kernel lines together.
BOARD_KERNEL_ABI=6.1.0-58
BOARD_KERNEL_FLAVOUR=armmp
BOARD_KERNEL_VERSION=6.1.194-1
BOARD_BUSYBOX_VERSION=1:1.35.0-4+deb12u1+b1
BOARD_KBUILD_SERIES=6.1

BOARD_KERNEL_RELEASE=${BOARD_KERNEL_ABI}-${BOARD_KERNEL_FLAVOUR}
# package=version pairs, as apt-get download takes them
BOARD_PACKAGES=(
    "linux-image-${BOARD_KERNEL_RELEASE}:armhf=${BOARD_KERNEL_VERSION}"
    "linux-headers-${BOARD_KERNEL_RELEASE}:armhf=${BOARD_KERNEL_VERSION}"
    "linux-headers-${BOARD_KERNEL_ABI}-common=${BOARD_KERNEL_VERSION}"
    "linux-kbuild-${BOARD_KBUILD_SERIES}=${BOARD_KERNEL_VERSION}"
    "busybox-static:armhf=${BOARD_BUSYBOX_VERSION}"
)
# Kernel modules the guest loads, in load order, relative to the kernel's module tree.
BOARD_GUEST_MODULES=(
    drivers/virtio/virtio_mmio.ko
    fs/netfs/netfs.ko
    fs/fscache/fscache.ko
    net/9p/9pnet.ko
    net/9p/9pnet_virtio.ko
    fs/9p/9p.ko
    drivers/i2c/i2c-dev.ko
    drivers/i2c/busses/i2c-versatile.ko
)
