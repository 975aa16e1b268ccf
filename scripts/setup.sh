#!/usr/bin/env bash
# Installs everything Mirel needs to build, run and test, on a fresh Debian machine.
# Idempotent: installs only what is missing; `apt-get update` runs at most once.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

DEBIAN_PACKAGES=(
    # build
    build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev clang-format
    # tests and benchmarks
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # engine
    libfmt-dev libboost-dev libicu-dev nlohmann-json3-dev
    # application
    libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev libasio-dev
    libayatana-appindicator3-dev libx11-dev libxi-dev libdbus-1-dev
    libcurl4-openssl-dev libsodium-dev ca-certificates
    # end-to-end tests: a real X server, session bus and WebDriver
    xvfb xauth dbus dbus-x11 webkit2gtk-driver fonts-dejavu-core imagemagick xclip
    openbox xdotool x11-utils
    # the Wayland tests: a headless compositor with XWayland
    weston xwayland
    # a compositor and an XEmbed tray panel, for the windows under the desktops users have
    xcompmgr tint2
    # the desktop effects: a tray watcher of the tests' own, native dialogs read over AT-SPI
    python3-dbus python3-gi at-spi2-core gir1.2-atspi-2.0
    minisign openssl e2fsprogs python3
    # icons rendered at build time; the Debian package and its checks
    librsvg2-bin dpkg-dev desktop-file-utils appstream lintian
    # the application image: its runtime's libraries (linked statically), mksquashfs, FUSE 3
    libsquashfuse-dev libfuse3-dev libzstd-dev liblz4-dev liblzo2-dev liblzma-dev zlib1g-dev
    squashfs-tools fuse3
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "setup: installing Node.js"
    if [ ${#missing[@]} -eq 0 ]; then $SUDO apt-get update -q; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q nodejs npm
fi

# The pages' packages, exactly as the lock file pins them.
if [ -f app/pages/package-lock.json ]; then
    stamp=app/pages/node_modules/.mirel-lock
    if [ ! -f "$stamp" ] || ! cmp -s app/pages/package-lock.json "$stamp"; then
        (cd app/pages && npm ci --no-audit --no-fund)
        cp app/pages/package-lock.json "$stamp"
    fi
fi
