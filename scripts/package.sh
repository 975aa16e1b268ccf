#!/usr/bin/env bash
# Builds Mirel's packages from the default build (the real program, with the pages compiled
# in), into build/packages/, and prints their paths:
#   mirel_VERSION_ARCH.deb          the Debian package, installed under /usr
#   Mirel-VERSION-ARCH.AppImage     the application image: the same files under usr/ in a
#                                   SquashFS image behind our runtime (data/appimage); it runs
#                                   with the system's GTK 3 and WebKitGTK 4.1 libraries
# Install the Debian package with: sudo apt install ./build/packages/mirel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh default
out="$PWD/build/packages"
rm -rf "$out"
mkdir -p "$out"
(cd build && cpack --config CPackConfig.cmake -G DEB -B "$out" >"$out/cpack.log" 2>&1) || {
    cat "$out/cpack.log" >&2
    exit 1
}
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb

runtime=build/bin/mirel-appimage-runtime
if [ ! -x "$runtime" ]; then
    echo "package: no application image: $runtime was not built (see scripts/setup.sh)" >&2
    exit 0
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
app_id=$(sed -n 's/^MIREL_APP_ID:STRING=//p' build/CMakeCache.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
appdir="$work/AppDir"
DESTDIR="$appdir" cmake --install build --prefix /usr --strip >/dev/null
ln -s usr/bin/mirel-app "$appdir/AppRun"
cp "$appdir/usr/share/applications/$app_id.desktop" "$appdir/"
cp "$appdir/usr/share/icons/hicolor/scalable/apps/$app_id.svg" "$appdir/"
ln -s "usr/share/icons/hicolor/256x256/apps/$app_id.png" "$appdir/.DirIcon"
mksquashfs "$appdir" "$work/image.squashfs" -quiet -noappend -all-root -comp zstd >/dev/null
# The runtime, stripped and marked as the head of a type 2 image ("AI" 2 in the ELF header's
# padding), followed by the SquashFS image.
cp "$runtime" "$work/runtime"
strip "$work/runtime"
printf 'AI\002' | dd of="$work/runtime" bs=1 seek=8 conv=notrunc status=none
image="$out/Mirel-$version-$(uname -m).AppImage"
cat "$work/runtime" "$work/image.squashfs" >"$image"
chmod 755 "$image"
echo "$image"
