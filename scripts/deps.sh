# Sourced by the scripts: installs the Debian packages the build and the tests
# need, only those that are missing. Runs as root on Debian 12.

pelodrix_packages_build=(cmake ninja-build g++ pkg-config libmnl-dev libcli11-dev nlohmann-json3-dev
                         libgtest-dev libgmock-dev libbenchmark-dev iproute2 qt6-base-dev help2man)
pelodrix_packages_test=(ccache clang libclang-rt-14-dev tftpd-hpa tftp-hpa atftp curl xvfb xauth imagemagick
                        fonts-dejavu-core procps iptables dpkg-dev desktop-file-utils lintian man-db)
# The Windows build (scripts/build-windows) and its tests under Wine.
pelodrix_packages_windows=(cmake ninja-build mingw-w64 googletest libcli11-dev nlohmann-json3-dev)
# The window's tests also need a desktop: an X server, a window manager, key
# presses and clicks, screenshots and OCR.
pelodrix_packages_wine=(wine64 iproute2 xvfb xauth openbox xdotool imagemagick tesseract-ocr tesseract-ocr-eng)
# The Windows packages (scripts/package-windows): wixl makes the MSI, msitools
# reads it back in their test.
pelodrix_packages_msi=(wixl msitools)

pelodrix_install() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
        return 1
    fi
    # Package scripts must not start daemons here: a TFTP server listening on
    # the machine's own network is not what a test run should leave behind.
    local policy=/usr/sbin/policy-rc.d had_policy=0
    [ -e "$policy" ] && had_policy=1
    [ $had_policy -eq 1 ] || { printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod +x "$policy"; }
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq || true
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
    local rc=$?
    [ $had_policy -eq 1 ] || rm -f "$policy"
    return $rc
}
