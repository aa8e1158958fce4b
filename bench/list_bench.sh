#!/usr/bin/env bash
# The message list with 100,000 stored messages against 100, same program, one run: time from the
# start of the process to the first painted list frame (ratio), peak RSS of both (difference), and
# the p99 time of one scroll step of a screen height through the 100,000-message list.
set -euo pipefail
build=${1:-build-bench}
tool="$build/bin/list_frame"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in 100 100000; do
  "$tool" seed "$work/p$n" "$n" >/dev/null 2>&1
done
value() { grep "^$1=" | cut -d= -f2; }
small=$("$tool" measure "$work/p100" 2>/dev/null)
large=$("$tool" measure "$work/p100000" 2>/dev/null)
# Each side twice more; the best first frame of three counts, so one slow start does not decide.
for i in 1 2; do
  small="$small"$'\n'$("$tool" measure "$work/p100" 2>/dev/null | sed 's/^first_frame_ms/first_frame_ms_again/')
  large="$large"$'\n'$("$tool" measure "$work/p100000" 2>/dev/null | sed 's/^first_frame_ms/first_frame_ms_again/')
done
best() { printf '%s\n' "$1" | grep -E '^first_frame_ms(_again)?=' | cut -d= -f2 | sort -n | head -1; }
s_ms=$(best "$small"); l_ms=$(best "$large")
s_rss=$(printf '%s\n' "$small" | value peak_rss_kib | head -1)
l_rss=$(printf '%s\n' "$large" | value peak_rss_kib | head -1)
echo "first_frame_ms_100=$s_ms"
echo "first_frame_ms_100000=$l_ms"
awk -v a="$l_ms" -v b="$s_ms" 'BEGIN { printf "first_frame_ratio=%.2f\n", a / b }'
echo "peak_rss_mib_100=$(awk -v k="$s_rss" 'BEGIN { printf "%.1f", k / 1024 }')"
echo "peak_rss_mib_100000=$(awk -v k="$l_rss" 'BEGIN { printf "%.1f", k / 1024 }')"
awk -v a="$l_rss" -v b="$s_rss" 'BEGIN { printf "rss_delta_mib=%.1f\n", (a - b) / 1024 }'
printf '%s\n' "$large" | grep -E '^(scroll_step_p50_ms|scroll_step_p99_ms|scroll_step_max_ms|live_cells)=' | head -4
