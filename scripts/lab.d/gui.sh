# shellcheck shell=bash
# scripts/lab gui: the window (pelodrix) inside the lab's computer, so that
# its scans and commands reach the simulated devices and nothing else. With
# no display to show it on, it runs on a virtual one (Xvfb).
#
#   scripts/lab gui            start the lab and the window; closing the
#                              window tears the lab down
#   LAB_GUI_DISPLAY=:N         the virtual display's number (default: the
#                              first free one from :99)

lab_gui_xvfb=""

lab_gui_stop_xvfb() {
    if [ -n "$lab_gui_xvfb" ]; then
        kill -TERM "$lab_gui_xvfb" 2>/dev/null || true
        wait "$lab_gui_xvfb" 2>/dev/null || true
        lab_gui_xvfb=""
    fi
}

# Starts Xvfb on a free display and exports DISPLAY.
lab_gui_start_xvfb() {
    if ! command -v Xvfb >/dev/null; then
        # shellcheck source=../deps.sh
        source "$here/deps.sh"
        pelodrix_install xvfb || die "no display, and Xvfb cannot be installed"
    fi
    local n=${LAB_GUI_DISPLAY:-}
    n=${n#:}
    if [ -z "$n" ]; then
        n=99
        while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    fi
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    lab_gui_xvfb=$!
    local i
    for i in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$lab_gui_xvfb" 2>/dev/null || die "Xvfb did not start on :$n"
        sleep 0.1
    done
    export DISPLAY=":$n"
    note "no display here: the window is on the virtual display $DISPLAY (Xvfb)."
    note "a picture of it: DISPLAY=$DISPLAY import -window root window.png"
}

lab_cmd_gui() {
    lab_need_root gui
    lab_prepare
    [ -x "$lab_build/src/ui/pelodrix" ] || die "no pelodrix in $lab_build (configure with -DPELODRIX_GUI=ON)"
    trap 'lab_gui_stop_xvfb; lab_teardown' EXIT
    lab_up
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        lab_gui_start_xvfb
    fi
    note "the window runs inside the lab's computer: press Scan to find the devices."
    note "closing the window (or Ctrl-C) ends the lab."
    local status=0
    # The display's socket is a file under /tmp, which the namespace shares.
    lab_foreground "$lab_build/src/ui/pelodrix" || status=$?
    lab_gui_stop_xvfb
    return "$status"
}
