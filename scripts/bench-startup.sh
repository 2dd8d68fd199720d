#!/usr/bin/env bash
# Start-up and memory of the app against a minimal Qt Widgets window, both
# started the same way and measured by the same probe (benchmarks/startup/):
#  - the minimal window, offscreen, until its first frame;
#  - the app in the headless demo (scripts/run-demo.sh without a display):
#    the first frame of the sign-in screen and of the home screen, and the
#    peak resident memory of the whole run.
# Each is run several times; the script prints min/median/max and the ratios
# of the medians with their goals.
# Usage: scripts/bench-startup.sh [runs]   (default 5)
# NVX_JOBS sets the number of build jobs (default 4).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
cd "$here"

cmake --preset default >/dev/null
cmake --build --preset default -j "${NVX_JOBS:-4}" \
    --target NVXMID nvxmid-demo nvx_minimal_window nvx_startup_probe >/dev/null

build="$here/build/default"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
report="$work/report.txt"

# The launcher both programs go through: it notes the wall clock and starts
# the program under the probe.
cat >"$work/probed" <<WRAP
#!/bin/sh
export NVX_PROBE_OUT="$report"
export LD_PRELOAD="$build/benchmarks/libnvx_startup_probe.so"
export NVX_PROBE_T0=\$(date +%s%N)
exec "\$NVX_PROBED_PROGRAM" "\$@"
WRAP
chmod +x "$work/probed"

export QT_QPA_PLATFORM=offscreen
for i in $(seq "$runs"); do
    NVX_PROBED_PROGRAM="$build/benchmarks/minimal_window" NVX_PROBE_SCREENS=QWidget \
        NVX_PROBE_QUIT_AFTER=QWidget "$work/probed"
    NVX_PROBED_PROGRAM="$build/NVXMID/NVXMID" NVX_PROBE_SCREENS=nvxmid::ViewController,nvxmid::MainController \
        "$build/sandbox/demo/nvxmid-demo" --headless --out "$work/demo-$i" --app "$work/probed" \
        --bundle "$build/NVXMID/bundle" >"$work/demo-$i.log" 2>&1 \
        || { echo "demo run $i failed; its output:" >&2; cat "$work/demo-$i.log" >&2; exit 1; }
done

# Values of one field of one program's lines, one per line.
values() { awk -v prog="$1" -v key="$2" '$1 == prog { for (i = 2; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) print kv[2] } }' "$report"; }
# min median max of the values on stdin.
stats() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - -"; exit } m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print v[1], m, v[NR] }'; }

window_frame=$(values minimal_window QWidget | stats)
signin_frame=$(values NVXMID nvxmid::ViewController | stats)
home_frame=$(values NVXMID nvxmid::MainController | stats)
window_rss=$(values minimal_window peak_rss_kib | stats)
app_rss=$(values NVXMID peak_rss_kib | stats)

printf '\n%-44s %10s %10s %10s\n' "measure ($runs runs)" min median max
printf '%-44s %10s %10s %10s\n' "minimal window: first frame (ms)" $window_frame
printf '%-44s %10s %10s %10s\n' "app: sign-in screen's first frame (ms)" $signin_frame
printf '%-44s %10s %10s %10s\n' "app: home screen's first frame (ms)" $home_frame
printf '%-44s %10s %10s %10s\n' "minimal window: peak resident (KiB)" $window_rss
printf '%-44s %10s %10s %10s\n' "app in the demo: peak resident (KiB)" $app_rss

median() { echo "$1" | awk '{ print $2 }'; }
ratio() {
    awk -v a="$(median "$2")" -v b="$(median "$3")" -v goal="$4" -v what="$1" \
        'BEGIN { r = a / b; printf "%-44s %9.2fx  goal <= %.1fx  %s\n", what, r, goal, (r <= goal ? "met" : "NOT MET") }'
}
echo
ratio "sign-in first frame / minimal window" "$signin_frame" "$window_frame" 2
ratio "home first frame / minimal window" "$home_frame" "$window_frame" 3
ratio "app peak resident / minimal window" "$app_rss" "$window_rss" 1.5
