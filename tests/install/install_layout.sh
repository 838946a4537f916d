#!/usr/bin/env bash
# The install rules lay out what the Debian package holds: installs the build into a scratch
# root as the package build does (prefix /usr) and checks where each file went.
#   install_layout.sh BUILD_DIR WITH_GUI(0|1)
set -euo pipefail
build=$1 gui=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

failures=0
expect() {
    if [ "$1" "$root$2" ]; then return; fi
    echo "FAIL: expected $1 $2" >&2
    failures=$((failures + 1))
}
expect -x /usr/bin/OrvoUpdate
expect -x /usr/bin/orvo-unitsim
expect -f /etc/orvoupdate/OrvoUpdate.ini
expect -f /usr/share/man/man1/OrvoUpdate.1.gz
expect -f /usr/share/man/man1/orvo-unitsim.1.gz
expect -f /usr/share/doc/orvoupdate/copyright
expect -f /usr/share/doc/orvoupdate/changelog.gz
expect -f /usr/share/doc/orvoupdate/examples/OrvoUpdate.ini
if [ "$gui" = 1 ]; then
    # The window: a module OrvoUpdate loads from its package's folder when it opens the window.
    module=$(find "$root/usr/lib" -path '*/orvoupdate/orvoupdate-window.so' 2>/dev/null)
    if [ -z "$module" ] || [ -x "$module" ]; then
        echo "FAIL: expected the window module, not executable, under /usr/lib/.../orvoupdate/" >&2
        failures=$((failures + 1))
    fi
    expect -f /usr/share/applications/orvoupdate.desktop
    for size in 16 22 24 32 48 64 128 256; do
        expect -f "/usr/share/icons/hicolor/${size}x${size}/apps/orvoupdate.png"
    done
fi
# The executable's folder is /usr/bin: no configuration there, and nothing but programs.
others=$(find "$root/usr/bin" -mindepth 1 ! -name OrvoUpdate ! -name orvo-unitsim)
if [ -n "$others" ]; then
    echo "FAIL: not a program in /usr/bin: $others" >&2
    failures=$((failures + 1))
fi
# The programs carry no compiler version notes.
for program in "$root"/usr/bin/*; do
    if readelf -S "$program" | grep -q '\.comment'; then
        echo "FAIL: a .comment section in $program" >&2
        failures=$((failures + 1))
    fi
done
# The man pages are compressed without a name or time stamp, so builds are reproducible.
for page in "$root"/usr/share/man/man1/*.gz; do
    if [ "$(od -An -tu4 -j4 -N4 "$page" | tr -d ' ')" != 0 ]; then
        echo "FAIL: time stamp in $page" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "install layout as packaged"
exit "$failures"
