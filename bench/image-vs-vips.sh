#!/usr/bin/env bash
# Image jobs against libvips, ImageMagick and libjpeg-turbo's own tools, on one generated
# 12-megapixel camera-like JPEG (4000 × 3000 stored, EXIF orientation 6, so 3000 × 4000 shown):
#   rendition  960 wide, proportional (ours: fit 960 × 0)          vs vipsthumbnail / convert, quality 100
#   thumb      300 × 200 filled and cut in the middle (ours: fill)  vs vipsthumbnail / convert, quality 100
#   reencode   the whole picture at quality 95 (ours: upright)      vs djpeg | cjpeg -quality 95
# djpeg | cjpeg leaves the pixels as stored; ours also turns them upright (orientation 6).
# Every program runs as its own process, alternating, and the ratios compare median wall times.
# peak_rss_mib is the largest peak resident set of our three jobs.
# Usage: bench/image-vs-vips.sh BUILD_DIR   (BUILD_DIR/bin/image_job must exist)
set -euo pipefail
build=${1:-build-bench}
tool="$build/bin/image_job"
runs=${IMAGE_BENCH_RUNS:-7}
magick=/usr/bin/convert   # by path: another `convert` may come first on the PATH
. "$(dirname "$0")/lib.sh"
for need in "$tool" /usr/bin/vipsthumbnail "$magick" /usr/bin/djpeg /usr/bin/cjpeg /usr/bin/vipsheader; do
  [ -x "$need" ] || { echo "image-vs-vips: missing $need" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo="$work/photo.jpg"
"$tool" make-photo "$photo" 6

# Wall time of one command in microseconds; its output is kept for inspection.
run_us() {
  local out=$1; shift
  local start end
  start=$(date +%s%N)
  "$@" >"$out" 2>&1 || { echo "image-vs-vips: failed: $*" >&2; cat "$out" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

ours_rendition() { "$tool" rendition "$photo" "$work/ours-rendition.jpg"; }
ours_thumb() { "$tool" thumb "$photo" "$work/ours-thumb.jpg"; }
ours_reencode() { "$tool" reencode "$photo" "$work/ours-reencode.jpg"; }
vips_rendition() { vipsthumbnail "$photo" --size 960x -o "$work/vips-rendition.jpg[Q=100]"; }
vips_thumb() { vipsthumbnail "$photo" --size 300x200 --smartcrop centre -o "$work/vips-thumb.jpg[Q=100]"; }
magick_rendition() { "$magick" "$photo" -auto-orient -resize 960x -quality 100 "$work/magick-rendition.jpg"; }
magick_thumb() {
  "$magick" "$photo" -auto-orient -resize '300x200^' -gravity center -extent 300x200 -quality 100 "$work/magick-thumb.jpg"
}
cjpeg_reencode() { djpeg "$photo" | cjpeg -quality 95 >"$work/cjpeg-reencode.jpg"; }

cases=(ours_rendition vips_rendition magick_rendition ours_thumb vips_thumb magick_thumb ours_reencode cjpeg_reencode)
for c in "${cases[@]}"; do run_us "$work/$c.out" "$c" >/dev/null; done   # warm the page cache
peak_kib=0
for ((i = 0; i < runs; i++)); do
  for c in "${cases[@]}"; do
    run_us "$work/$c.out" "$c" >>"$work/$c.us"
    if [[ $c == ours_* ]]; then
      kib=$(sed -n 's/^peak_rss_kib=//p' "$work/$c.out")
      ((kib > peak_kib)) && peak_kib=$kib
    fi
  done
done

# The outputs must be what the comparison claims they are.
check_size() {
  local file=$1 want=$2 got
  got="$(vipsheader -f width "$file")x$(vipsheader -f height "$file")"
  [ "$got" = "$want" ] || { echo "image-vs-vips: $file is $got, expected $want" >&2; exit 1; }
}
check_size "$work/ours-rendition.jpg" 960x1280
check_size "$work/vips-rendition.jpg" 960x1280
check_size "$work/ours-thumb.jpg" 300x200
check_size "$work/vips-thumb.jpg" 300x200
check_size "$work/ours-reencode.jpg" 3000x4000

declare -A med
for c in "${cases[@]}"; do med[$c]=$(median <"$work/$c.us"); done
for c in "${cases[@]}"; do printf '%s_ms=%s\n' "$c" "$(awk -v u="${med[$c]}" 'BEGIN {printf "%.1f", u / 1000}')"; done
echo "rendition_vs_vips=$(ratio "${med[ours_rendition]}" "${med[vips_rendition]}")"
echo "thumb_vs_vips=$(ratio "${med[ours_thumb]}" "${med[vips_thumb]}")"
echo "rendition_vs_magick=$(ratio "${med[ours_rendition]}" "${med[magick_rendition]}")"
echo "thumb_vs_magick=$(ratio "${med[ours_thumb]}" "${med[magick_thumb]}")"
echo "reencode_vs_cjpeg=$(ratio "${med[ours_reencode]}" "${med[cjpeg_reencode]}")"
echo "peak_rss_mib=$(awk -v k="$peak_kib" 'BEGIN {printf "%.1f", k / 1024}')"
