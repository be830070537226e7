#!/usr/bin/env bash
# Makes the arm64 board's Debian root for the systemd boots: Debian 12
# (bookworm) for arm64 from the archive's own packages (the essential set,
# systemd, udev, kmod and what they need; no apt), made by mmdebstrap and
# configured here by the root's own maintainer scripts under qemu-user,
# then packed into an ext4 disk image (debian-root.img) that every case
# boots through a copy-on-write layer of its own. Our board modules go to
# /lib/modules/RELEASE/updates (the board's kernel is ours to give, as a
# kernel package would), nothing else of ours.
#
# The arm64 maintainer scripts run through qemu-aarch64-static registered
# with binfmt_misc in a user namespace of this run only (the kernel gives
# each user namespace its own binfmt_misc since 6.7): the machine's own
# binfmt_misc stays untouched (it is not even mounted on the development
# machine).
#
# Kept while the host's package lists name the same versions of every
# package in the root (and this script, the kernel and our modules are the
# same); made again otherwise.
#
#   board/prepare-root.sh CACHE   (the arm64 board's cache, after prepare.sh)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
BOARD=arm64
# shellcheck source=versions.sh
source "$here/versions.sh"

fail() {
    echo "board prepare: $*" >&2
    exit 1
}

[ $# -eq 1 ] || fail "usage: prepare-root.sh CACHE_DIR"
cache=$(cd "$1" && pwd)
[ -f "$cache/module.stamp" ] || fail "the arm64 board is not prepared in $cache (run prepare.sh first)"
release=$(basename "$(readlink "$cache/vmlinuz")")
release=${release#vmlinuz-}
for tool in mmdebstrap qemu-aarch64-static mke2fs unshare apt-cache; do
    command -v "$tool" >/dev/null ||
        fail "'$tool' is missing (apt-get install mmdebstrap qemu-user-static e2fsprogs util-linux apt)"
done

image=$cache/debian-root.img
versions=$cache/debian-root.versions
inputs=$( (cat "$here/prepare-root.sh" "$cache/module.stamp" && echo "$release") | sha256sum | cut -d' ' -f1)

# What the host's package lists name now for each package of the root made
# before (name:arch version), to compare with what it holds.
candidates() {
    local queries=() name arch
    while read -r name arch _; do
        if [ "$arch" = all ]; then queries+=("$name"); else queries+=("$name:$arch"); fi
    done <"$versions"
    apt-cache policy "${queries[@]}" 2>/dev/null | awk -v arch=arm64 '
        /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1); sub(":" arch "$", "", name) }
        /^  Candidate: / { print name, $2 }'
}
held() { awk '{ print $1, $3 }' "$versions"; }
if [ -f "$image" ] && [ -f "$cache/debian-root.stamp" ] && [ "$(cat "$cache/debian-root.stamp")" = "$inputs" ] &&
    [ "$(candidates)" = "$(held)" ]; then
    exit 0
fi

# systemd and udev at the version the initramfs-style boots pin; the
# archive's own when it is gone (said in one line), a clear failure when
# there is none.
systemd_version=$BOARD_UDEV_VERSION
if ! apt-cache show "systemd:arm64=$systemd_version" >/dev/null 2>&1; then
    systemd_version=$(apt-cache policy systemd:arm64 2>/dev/null | sed -n 's/^ *Candidate: //p')
    case "$systemd_version" in
    "" | "(none)")
        fail "the archive serves no systemd for arm64 (pinned $BOARD_UDEV_VERSION). Run 'apt-get update' first, or update board/versions.sh."
        ;;
    esac
    echo "board prepare: systemd $BOARD_UDEV_VERSION is not in the archive; the Debian root takes systemd $systemd_version"
fi

# The archive as this machine's apt sees it, so that the root comes from
# where apt-get download fetches the kernels.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$file" ] && grep -q '^[^#]' "$file" && sources+=("$file")
done
[ ${#sources[@]} -gt 0 ] || fail "this machine's apt has no sources to make the Debian root from"

started=$SECONDS
echo "board prepare: making the Debian $BOARD_ROOT_SUITE arm64 root (systemd $systemd_version) with mmdebstrap"
root=$cache/debian-root.d
rm -rf "$root" "$image" "$image.part" "$cache/debian-root.stamp"
modules=("$cache"/module/*.ko)
# In a user namespace of its own (identity-mapped, so files keep their
# owners) with a private mount namespace: binfmt_misc mounted and
# qemu-aarch64-static registered there only ("F": the emulator is opened
# now, so the root needs no copy of it).
inner=$(
    cat <<'EOF'
set -eu
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc ||
    { echo "board prepare: this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)" >&2; exit 1; }
printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-aarch64-static:F' \
    >/proc/sys/fs/binfmt_misc/register
exec "$@"
EOF
)
gate=$(mktemp -u "$cache/userns.XXXXXX")
mkfifo "$gate"
# shellcheck disable=SC2016 # expanded by the inner shells
TMPDIR=$cache unshare --user --mount --propagation private sh -c 'read -r go <"$0" && rm -f "$0" && exec sh -c "$@"' \
    "$gate" "$inner" sh \
    mmdebstrap --mode=root --architectures=arm64 --variant=essential \
    --include="systemd=$systemd_version,udev=$systemd_version,kmod" \
    --customize-hook="mkdir -p \"\$1/lib/modules/$release/updates\"" \
    --customize-hook="copy-in ${modules[*]} /lib/modules/$release/updates" \
    --customize-hook="chroot \"\$1\" depmod $release" \
    "$BOARD_ROOT_SUITE" "$root" "${sources[@]}" >"$cache/mmdebstrap.log" 2>&1 &
namespace=$!
# Once it is in its own user namespace (unshare has run).
while [ "$(readlink "/proc/$namespace/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do
    kill -0 $namespace 2>/dev/null || break
    sleep 0.1
done
# The user namespace's root is this machine's root, and so are the other
# ids: written by its parent before it goes on.
printf '0 0 65536\n' >"/proc/$namespace/uid_map"
printf '0 0 65536\n' >"/proc/$namespace/gid_map"
echo go >"$gate"
if ! wait $namespace; then
    tail -n 30 "$cache/mmdebstrap.log" >&2
    fail "mmdebstrap could not make the Debian root (log: $cache/mmdebstrap.log)"
fi

awk '/^Package: / { p = $2 } /^Architecture: / { a = $2 } /^Version: / { v = $2 }
     /^$/ { if (p != "") print p, a, v; p = "" } END { if (p != "") print p, a, v }' \
    "$root/var/lib/dpkg/status" | sort >"$versions"
size=$(du -sm "$root" | cut -f1)
mke2fs -q -t ext4 -L debian-root -d "$root" "$image.part" 1G
mv "$image.part" "$image"
rm -rf "$root"
echo "$inputs" >"$cache/debian-root.stamp"
echo "board prepare: the Debian root is ready: $(wc -l <"$versions") packages, $size MB," \
    "made in $((SECONDS - started)) s ($image)"
