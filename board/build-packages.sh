#!/usr/bin/env bash
# Builds the armhf and arm64 Debian packages of this tree, as
# .ci/debian-packages cross-builds them, for the boards' second boots to
# install from (dpkg-deb -x). Skipped when the tracked files are as they
# were at the last build.
#
#   board/build-packages.sh OUT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in git dpkg-buildpackage dh; do
    command -v "$tool" >/dev/null || {
        echo "board packages: '$tool' is missing (apt-get install git dpkg-dev debhelper)" >&2
        exit 1
    }
done

cd "$source_dir"
digest=$(git ls-files -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
if [ -f "$out/packages.stamp" ] && [ "$(cat "$out/packages.stamp")" = "$digest" ]; then
    exit 0
fi
rm -rf "$out/touchcal" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/touchcal"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$out/touchcal"
for arch in armhf arm64; do
    echo "board packages: building the $arch package"
    if ! (cd "$out/touchcal" && DEB_BUILD_OPTIONS="nocheck parallel=2" \
        dpkg-buildpackage -us -uc -b -a "$arch" -Pcross,nocheck) >"$out/build-$arch.log" 2>&1; then
        tail -n 40 "$out/build-$arch.log" >&2
        echo "board packages: the $arch package did not build (log: $out/build-$arch.log)" >&2
        exit 1
    fi
done
echo "$digest" >"$out/packages.stamp"
echo "board packages: built in $out"
