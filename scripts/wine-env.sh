# Sourced by the scripts that run Windows programs under Wine (Debian's wine64,
# whose programs are not on PATH). One Wine prefix per checkout, made by its
# first use inside a network namespace; Wine's own messages are off.
export PELODRIX_WINE=${PELODRIX_WINE:-/usr/lib/wine/wine64}
export PELODRIX_WINESERVER=${PELODRIX_WINESERVER:-/usr/lib/wine/wineserver64}
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
