#!/usr/bin/env bash
# The Debian packages: builds them with CPack from this build tree (pelodrix
# for technicians, pelodrix-sim with the device simulator), checks their
# files and control fields, validates the desktop entry, runs lintian, then
# installs them with apt-get, runs what they installed and removes them again.
# The machine is left as it was, also when a check fails.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
ci=0
[ "${CI:-}" = true ] && ci=1

skip() {
    echo "package test: $*" >&2
    [ $ci -eq 1 ] && exit 1
    echo "SKIPPED" >&2
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
failures=0

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate man apt-get unshare; do
    command -v "$tool" >/dev/null || skip "'$tool' is missing (scripts/deps.sh installs it: dpkg-dev, desktop-file-utils, man-db)"
done
# Like every test, in a network namespace of its own: apt-get installs a file
# here and must not reach out for anything.
if [ -z "${PELODRIX_PACKAGE_TEST_NETNS:-}" ]; then
    export PELODRIX_PACKAGE_TEST_NETNS=1
    exec unshare --net "$0" "$@"
fi
ip link set lo up 2>/dev/null || true

for p in pelodrix pelodrix-sim; do
    if dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q 'install ok installed'; then
        skip "a $p package is installed on this machine already; this test would replace it"
    fi
done

work=$(mktemp -d /tmp/pelodrix-package-test.XXXXXX)
installed=0
cleanup() {
    if [ $installed -eq 1 ]; then
        for p in pelodrix-sim pelodrix; do
            if dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q installed; then
                echo "removing $p after a failure" >&2
                dpkg --purge $p >/dev/null 2>&1 || true
            fi
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack could not build the package" >&2
    exit 1
}
arch=$(dpkg --print-architecture)
deb=$work/pelodrix_${version}_${arch}.deb
sim_deb=$work/pelodrix-sim_${version}_${arch}.deb
for d in "$deb" "$sim_deb"; do
    [ -f "$d" ] || {
        ls "$work" >&2
        echo "FAIL: no $d" >&2
        exit 1
    }
    echo "built $(basename "$d")"
done

# --- the files: exactly these, owned by root, programs executable
# The simulator is not among a technician's programs: it has a package of
# its own.
expected="./usr/bin/pelodrix
./usr/bin/pelodrix-cli
./usr/share/applications/pelodrix.desktop
./usr/share/bash-completion/completions/pelodrix-cli
./usr/share/man/man1/pelodrix.1.gz
./usr/share/man/man1/pelodrix-cli.1.gz
./usr/share/icons/hicolor/scalable/apps/pelodrix.svg"
for s in 16 24 32 48 64 128 256; do
    expected+=$'\n'"./usr/share/icons/hicolor/${s}x${s}/apps/pelodrix.png"
done
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
if [ "$files" != "$(sort <<<"$expected")" ]; then
    fail "the package's files differ from those expected:"
    diff <(sort <<<"$expected") <(echo "$files") >&2 || true
fi
awk '$2 != "root/root" { print }' <<<"$listing" | grep . >&2 && fail "files not owned by root/root"
for p in pelodrix pelodrix-cli; do
    grep -q "^-rwxr-xr-x .* \./usr/bin/$p\$" <<<"$listing" || fail "/usr/bin/$p is not mode 0755"
done
sim_expected="./usr/bin/quorvatin-sim
./usr/share/man/man1/quorvatin-sim.1.gz"
sim_listing=$(dpkg-deb -c "$sim_deb")
sim_files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$sim_listing" | sort)
if [ "$sim_files" != "$(sort <<<"$sim_expected")" ]; then
    fail "the simulator package's files differ from those expected:"
    diff <(sort <<<"$sim_expected") <(echo "$sim_files") >&2 || true
fi
grep -q "^-rwxr-xr-x .* \./usr/bin/quorvatin-sim\$" <<<"$sim_listing" || fail "/usr/bin/quorvatin-sim is not mode 0755"

# --- the control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pelodrix ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
grep -q '<.*@.*>' <<<"$(field Maintainer)" || fail "Maintainer without an address: $(field Maintainer)"
depends=$(field Depends)
# What dpkg-shlibdeps found in the programs: the C and C++ runtimes, libmnl
# for the address table, Qt 6 for the window.
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for lib in libc6 libstdc++6 libgcc-s1 libmnl0 libqt6widgets6 libqt6gui6 libqt6core6; do
    grep -qxF -- "$lib" <<<"$depends_names" || fail "Depends lacks $lib: $depends"
done
description=$(field Description)
grep -q '^find Quorvatin devices' <<<"$description" || fail "Description: $description"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no long description: $description"
# (Output captured before grep -q: with pipefail, a writer cut short by grep fails.)
info=$(dpkg-deb -I "$deb")
grep -q ' md5sums ' <<<"$info" || fail "no md5sums in the control archive: $info"
sim_field() { dpkg-deb -f "$sim_deb" "$1"; }
[ "$(sim_field Package)" = pelodrix-sim ] || fail "Package: $(sim_field Package)"
[ "$(sim_field Version)" = "$version" ] || fail "pelodrix-sim Version: $(sim_field Version), not $version"
sim_depends_names=$(sim_field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for lib in libc6 libstdc++6 libmnl0; do
    grep -qxF -- "$lib" <<<"$sim_depends_names" || fail "pelodrix-sim Depends lacks $lib: $(sim_field Depends)"
done
grep -q '^simulated Quorvatin devices' <<<"$(sim_field Description)" ||
    fail "pelodrix-sim Description: $(sim_field Description)"

# --- the desktop entry and the manual pages as the package holds them
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -x "$sim_deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/pelodrix.desktop" || fail "desktop-file-validate"
for page in pelodrix pelodrix-cli quorvatin-sim; do
    text=$(MANWIDTH=100 man -l "$work/root/usr/share/man/man1/$page.1.gz" 2>&1)
    if ! grep -q "^NAME" <<<"$text" || ! grep -q "^ *$page - " <<<"$text"; then
        fail "the manual page of $page does not read as one: $text"
    fi
    # The two command-line programs' pages are made from their --help.
    [ "$page" = pelodrix ] || grep -q -- "--version" <<<"$text" || fail "$page's page lacks --version: $text"
done
grep -q "^COMMANDS" <<<"$(MANWIDTH=100 man -l "$work/root/usr/share/man/man1/pelodrix-cli.1.gz")" ||
    fail "pelodrix-cli's manual page has no COMMANDS section"

# --- lintian, where it is installed: no error and no warning but these two,
# which both come from how the package is made, not from what it holds:
#   no-copyright-file: the project has not chosen a licence yet, and the
#       package must not make one up;
#   no-changelog: CPack makes the package from the build tree, not from a
#       debian/ directory with a changelog.
# Informational tags (hardening-no-bindnow and the like) do not fail it.
if command -v lintian >/dev/null; then
    accepted=no-copyright-file,no-changelog
    if ! lintian --allow-root --tag-display-limit 0 --fail-on error,warning --suppress-tags "$accepted" "$deb" "$sim_deb" \
        >"$work/lintian.log" 2>&1; then
        cat "$work/lintian.log" >&2
        fail "lintian"
    else
        sed 's/^/lintian: /' "$work/lintian.log"
    fi
else
    echo "lintian is not installed: not run"
fi

# --- install, run, remove. Debian's container images may keep dpkg from
# unpacking /usr/share/man (path-exclude in /etc/dpkg/dpkg.cfg.d/); the
# package's own pages are let through for this install only, so that `man -w`
# answers as on a full system.
dpkg_opts=()
for page in pelodrix pelodrix-cli quorvatin-sim; do
    dpkg_opts+=(-o "DPkg::Options::=--path-include=/usr/share/man/man1/$page.1.gz")
done
installed=1
install_deb() {
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
        "${dpkg_opts[@]}" "$1" >"$work/install.log" 2>&1; then
        cat "$work/install.log" >&2
        echo "FAIL: apt-get install $(basename "$1")" >&2
        exit 1
    fi
    grep -Eq '^Need to get [1-9]|^Get:.*://' "$work/install.log" && fail "apt-get downloaded something: $(cat "$work/install.log")"
    return 0
}
# A technician's install: the window and the command-line tool, no simulator.
install_deb "$deb"
got=$(/usr/bin/pelodrix-cli --version) || fail "the installed pelodrix-cli --version exits $?"
[ "$got" = "pelodrix-cli $version" ] || fail "pelodrix-cli --version says '$got'"
[ ! -e /usr/bin/quorvatin-sim ] || fail "pelodrix installed /usr/bin/quorvatin-sim"
install_deb "$sim_deb"
got=$(/usr/bin/quorvatin-sim --version) || fail "the installed quorvatin-sim --version exits $?"
[ "$got" = "quorvatin-sim $version" ] || fail "quorvatin-sim --version says '$got'"
for page in pelodrix pelodrix-cli quorvatin-sim; do
    where=$(man -w "$page" 2>&1) || true
    [ "$where" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: $where"
done
# bash-completion loads the file by the command's name.
complete_line=$(bash -c 'source /usr/share/bash-completion/completions/pelodrix-cli && complete -p pelodrix-cli' 2>&1) ||
    fail "the installed completion does not load: $complete_line"
shown=$(MANPAGER=cat MANWIDTH=100 man pelodrix-cli 2>&1) || true
grep -q "pelodrix-cli - find and manage" <<<"$shown" || fail "man pelodrix-cli does not show the page: $shown"

if ! DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=600 pelodrix pelodrix-sim \
    >"$work/remove.log" 2>&1; then
    cat "$work/remove.log" >&2
    fail "apt-get purge"
fi
installed=0
for p in pelodrix pelodrix-sim; do
    dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q 'install ok installed' && fail "$p still installed"
done
for f in /usr/bin/pelodrix /usr/bin/pelodrix-cli /usr/bin/quorvatin-sim /usr/share/man/man1/pelodrix-cli.1.gz \
    /usr/share/applications/pelodrix.desktop /usr/share/bash-completion/completions/pelodrix-cli; do
    [ ! -e "$f" ] || fail "$f is left after removal"
done

if [ $failures -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package test passed"
