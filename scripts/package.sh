#!/usr/bin/env bash
# Builds the Debian package of Mirel from the default build (the real program, with the pages
# compiled in), installed under /usr: build/packages/mirel_VERSION_ARCH.deb. Prints its path.
# Install it with: apt install ./build/packages/mirel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
out="$PWD/build/packages"
rm -rf "$out"
mkdir -p "$out"
(cd build && cpack --config CPackConfig.cmake -G DEB -B "$out" >"$out/cpack.log") || {
    cat "$out/cpack.log" >&2
    exit 1
}
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
