#!/usr/bin/env bash
# The Windows packages that scripts/package-windows made:
# - the zip holds exactly the programs, README.txt and licence there are, in
#   one folder, each byte for byte the one built;
# - the MSI's tables: its files, the Start menu shortcut and what it opens,
#   the upgrade code every Pelodrix package carries, the version, per-machine
#   by default;
# - under Wine, in a prefix of its own made afresh: installed per machine and
#   then per user, its files and the one shortcut appear, and Windows
#   Installer keeps its records in that context; removed, it leaves no file
#   but Windows Installer's own folder, and nothing in the registry names it.
# Usage: windows_package_test.sh WINDOWS_BUILD_DIR VERSION
# PELODRIX_MSI_PREFIX_TEMPLATE names the prefix (mktemp; default
# /tmp/pelodrix-msi-prefix.XXXXXX); it is removed at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
name=pelodrix-$version-x64
msi=$build/$name.msi
zip=$build/$name.zip
# The upgrade code of every Pelodrix package, past and future: with another
# one, a new package would install beside the old Pelodrix instead of
# replacing it.
upgrade_code="{08BA2553-9658-4A45-8976-4DF8D4FFFC13}"

words() { tr '\n' ' ' <<<"$1" | sed 's/ $//'; }
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for tool in msiinfo cmake unshare; do
    command -v "$tool" >/dev/null || { echo "'$tool' is missing (scripts/deps.sh: msitools)" >&2; exit 1; }
done
wine=${PELODRIX_WINE:-/usr/lib/wine/wine64}
wineserver=${PELODRIX_WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$wine" ] || { echo "$wine is missing (scripts/deps.sh: wine64)" >&2; exit 1; }
for f in "$msi" "$zip"; do
    [ -f "$f" ] || { echo "$f is missing: run scripts/package-windows first" >&2; exit 1; }
done
# Nothing here sends anything; still, like every test, in a network namespace.
if [ -z "${PELODRIX_MSI_TEST_NETNS:-}" ]; then
    export PELODRIX_MSI_TEST_NETNS=1
    exec unshare --net "$0" "$@"
fi

# What the packages must hold: the window only where it was built, a licence
# only where the checkout has one.
files=(README.txt pelodrix-cli.exe)
shortcut="Pelodrix README"
target=README.txt
if [ -f "$build/src/win/pelodrix.exe" ]; then
    files+=(pelodrix.exe)
    shortcut=Pelodrix
    target=pelodrix.exe
fi
for f in LICENSE LICENSE.txt LICENSE.md COPYING; do
    [ -f "$source_dir/$f" ] && { files+=(LICENSE.txt); break; }
done
expected_files=$(printf '%s\n' "${files[@]}" | sort)

work=$(mktemp -d /tmp/pelodrix-msi-test.XXXXXX)
prefix=$(mktemp -d "${PELODRIX_MSI_PREFIX_TEMPLATE:-/tmp/pelodrix-msi-prefix.XXXXXX}")
export WINEPREFIX=$prefix WINEDEBUG=-all
# No Mono or Gecko installers, and no menu entries on this machine's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$work" "$prefix"
}
trap cleanup EXIT

# $work/expected: each file as it must arrive on the Windows machine.
expect_files() {
    mkdir -p "$work/expected"
    cp "$build/src/cli/pelodrix-cli.exe" "$work/expected/"
    [ "$target" = pelodrix.exe ] && cp "$build/src/win/pelodrix.exe" "$work/expected/"
    sed 's/$/\r/' "$source_dir/README.md" > "$work/expected/README.txt"
    local f
    for f in LICENSE LICENSE.txt LICENSE.md COPYING; do
        [ -f "$source_dir/$f" ] && { sed 's/$/\r/' "$source_dir/$f" > "$work/expected/LICENSE.txt"; break; }
    done
    [ "$(cd "$work/expected" && printf '%s\n' * | sort)" = "$expected_files" ] || fail "this test's own list of files is wrong"
}

check_zip() {
    local listed
    listed=$(cmake -E tar tf "$zip" | sed 's|/$||' | sort)
    local want
    want=$( (echo "$name"; printf "$name/%s\n" "${files[@]}") | sort)
    [ "$listed" = "$want" ] || fail "the zip holds [$(words "$listed")], not [$(words "$want")]"
    (cd "$work" && cmake -E tar xf "$zip")
    diff -r "$work/expected" "$work/$name" >&2 || fail "the zip's files are not the ones built"
}

# Rows of an MSI table (msiinfo export: three lines of column names, types
# and keys first), tab-separated.
msi_rows() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
msi_property() { msi_rows Property | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }
long_name() { sed -E 's/^[^|]*\|//'; }

check_msi_tables() {
    local row key want got
    # property | value (empty: not set)
    local properties=("ProductName|Pelodrix" "ProductVersion|$version" "UpgradeCode|$upgrade_code"
                      "ALLUSERS|2" "MSIINSTALLPERUSER|")
    for row in "${properties[@]}"; do
        IFS='|' read -r key want <<<"$row"
        got=$(msi_property "$key")
        [ "$got" = "$want" ] || fail "MSI property $key is '$got', not '$want'"
    done
    # Program Files: the machine's, or the user's own in a per-user install.
    got=$(msi_rows Directory | awk -F'\t' '$1 == "INSTALLDIR" { sub(/^[^|]*\|/, "", $3); print $2 "|" $3 }')
    [ "$got" = "ProgramFiles64Folder|Pelodrix" ] || fail "the MSI installs into [$got], not ProgramFiles64Folder|Pelodrix"
    got=$(msi_rows File | cut -f3 | long_name | sort)
    [ "$got" = "$expected_files" ] || fail "the MSI's files are [$(words "$got")], not [$(words "$expected_files")]"
    # Shortcut, Directory_, Name, Component_, Target
    got=$(msi_rows Shortcut | cut -f2,3,5 | awk -F'\t' '{ sub(/^[^|]*\|/, "", $2); print $1 "|" $2 "|" $3 }')
    want="ProgramMenuFolder|$shortcut|[INSTALLDIR]$target"
    [ "$got" = "$want" ] || fail "the MSI's shortcuts are [$got], not [$want]"
    # UpgradeCode, VersionMin, VersionMax, Language, Attributes: each row is
    # this product's; one finds the older versions to remove (no OnlyDetect, 2).
    got=$(msi_rows Upgrade | cut -f1 | sort -u)
    [ "$got" = "$upgrade_code" ] || fail "the MSI's Upgrade table names [$(words "$got")], not $upgrade_code"
    msi_rows Upgrade | awk -F'\t' 'int($5 / 2) % 2 == 0 { found = 1 } END { exit !found }' ||
        fail "no row of the MSI's Upgrade table removes an older Pelodrix"
    msi_rows InstallExecuteSequence | cut -f1 | grep -qx RemoveExistingProducts ||
        fail "the MSI does not remove an older Pelodrix (no RemoveExistingProducts)"
}

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The whole registry of the prefix as text, into $work/registry, read
# through the running server (it writes its .reg files only when it ends, and
# a new server for every step would cost seconds each).
read_registry() {
    rm -f "$work/registry.reg"
    "$wine" regedit /E "$(windows_path "$work/registry.reg")" >/dev/null 2>&1 || true
    [ -s "$work/registry.reg" ] || { echo "regedit /E wrote nothing in the prefix $prefix" >&2; exit 1; }
    iconv -f UTF-16 -t UTF-8 "$work/registry.reg" | tr -d '\r' > "$work/registry"
}

# The prefix's files, less Wine's temporary ones.
snapshot() {
    (cd "$prefix/drive_c" && find . -ipath './windows/temp' -prune -o -ipath './users/*/temp' -prune -o -print | sort)
}
# A code as Windows Installer's registry records name it: the first three
# groups reversed, each later byte's two digits swapped.
packed_code() {
    local g=${1//[\{\}-]/}
    printf '%s%s%s%s\n' "$(rev <<<"${g:0:8}")" "$(rev <<<"${g:8:4}")" "$(rev <<<"${g:12:4}")" \
                        "$(sed -E 's/(.)(.)/\2\1/g' <<<"${g:16}")"
}
# Every name by which the registry could still hold this package: its name,
# its product, upgrade and component codes, plain and packed.
package_names() {
    local code
    echo Pelodrix
    for code in "$(msi_property ProductCode)" "$upgrade_code" $(msi_rows Component | cut -f2); do
        echo "${code//[\{\}]/}"
        packed_code "$code"
    done
}

# After an install: $1 the kind of install, $2 and $3 where the program
# folder and the shortcut must be, under drive_c, $4 the start of the security
# id under which Windows Installer keeps the product's records.
check_installed() {
    local kind=$1 program_dir=$2 menu_dir=$3 context=$4
    local added
    added=$(comm -13 "$work/before" "$work/installed")
    diff -r "$work/expected" "$prefix/drive_c/$program_dir" >&2 ||
        fail "$kind: the files in $program_dir are not the package's"
    local links
    links=$(grep -i '\.lnk$' <<<"$added" || true)
    if [ "$links" != "./$menu_dir/$shortcut.lnk" ]; then
        fail "$kind: the shortcuts made are [$(words "$links")], not ./$menu_dir/$shortcut.lnk"
    else
        # The target's path, in the link's ANSI or UTF-16 strings.
        tr -d '\0' < "$prefix/drive_c/$links" | grep -qaiF "Pelodrix\\$target" ||
            fail "$kind: the shortcut does not open $target"
    fi
    grep -F "Installer\\UserData\\$context" "$work/registry" | grep -qF "Products\\$product\\InstallProperties]" ||
        fail "$kind: the product's records are not under the security id $context..."
    grep -qF '"DisplayName"="Pelodrix"' "$work/registry" || fail "$kind: Pelodrix is not among the installed programs"
}

# $1 the kind of install, $2 msiexec's properties, then check_installed's $2 to $4.
check_install_and_removal() {
    local kind=$1 props=$2
    local msi_windows
    msi_windows=$(windows_path "$msi")
    snapshot > "$work/before"
    "$wine" msiexec /i "$msi_windows" /qn ${props:+"$props"} || fail "$kind: msiexec /i exited $?"
    snapshot > "$work/installed"
    read_registry
    check_installed "$kind" "$3" "$4" "$5"
    "$wine" msiexec /x "$msi_windows" /qn || fail "$kind: msiexec /x exited $?"
    snapshot > "$work/after"
    read_registry
    # Files: none but Windows Installer's own folder, which it keeps.
    local left
    left=$(comm -13 "$work/before" "$work/after" | grep -vx './windows/Installer' || true)
    [ -z "$left" ] || fail "$kind: the removal left behind:
$left"
    # The registry: Wine changes keys of its own as it runs (its display and
    # network adapters), so what is judged is what names this package.
    left=$(grep -iF -f "$work/names" "$work/registry" || true)
    [ -z "$left" ] || fail "$kind: the registry still names the package:
$left"
}

expect_files
check_zip
check_msi_tables
package_names > "$work/names"
product=$(packed_code "$(msi_property ProductCode)")
# One server for the whole test, kept running between the steps.
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1 || { echo "wineboot could not make the prefix $prefix" >&2; exit 1; }
# Wine names the prefix's user after this one.
start_menu="users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
# Wine 8 differs from Windows in three ways here: it installs a package with
# ALLUSERS=2 per machine whatever MSIINSTALLPERUSER says (so the per-user row
# asks for the per-user context by ALLUSERS=""), it does not move Program
# Files to the user's own folder in that context, and it puts the shortcut of
# either context in the user's Start menu. What the MSI's tables ask for is
# checked above; here, what Windows Installer does with them.
# name | msiexec properties | program folder | Start menu folder | security id
installs=(
    "per machine||Program Files/Pelodrix|$start_menu|S-1-5-18"
    "per user|ALLUSERS=\"\"|Program Files/Pelodrix|$start_menu|S-1-5-21-"
)
for row in "${installs[@]}"; do
    IFS='|' read -r kind props program_dir menu_dir context <<<"$row"
    check_install_and_removal "$kind" "$props" "$program_dir" "$menu_dir" "$context"
done

if [ $failures -gt 0 ]; then
    echo "windows package test: $failures failed checks" >&2
    exit 1
fi
echo "windows package test: passed ($name: ${files[*]}; shortcut \"$shortcut\" to $target)"
