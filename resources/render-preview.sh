#!/bin/sh
# Renders every image of the window client to PNG at 1x and 2x, and three contact sheets (screens,
# wide pieces, icons) on a mid grey-blue backdrop so that white and dark artwork both show.
# Usage: resources/render-preview.sh [output folder, default /tmp/art-preview]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-/tmp/art-preview}
rm -rf "$out"
mkdir -p "$out/1x" "$out/2x" "$out/sheet-screens" "$out/sheet-wide" "$out/sheet-icons"

render() { # svg, zoom, png
  if command -v rsvg-convert >/dev/null 2>&1; then
    rsvg-convert -z "$2" -o "$3" "$1"
  else
    convert -background none -density "$((72 * $2))" "$1" "$3"
  fi
}

for f in "$here"/images/*.svg; do
  stem=$(basename "$f" .svg)
  render "$f" 1 "$out/1x/$stem.png"
  render "$f" 2 "$out/2x/$stem.png"
  w=$(identify -format '%w' "$out/1x/$stem.png")
  h=$(identify -format '%h' "$out/1x/$stem.png")
  if [ "$h" -ge 500 ]; then
    sheet=screens
  elif [ "$w" -ge 200 ]; then
    sheet=wide
  else
    sheet=icons
  fi
  ln -s "$out/2x/$stem.png" "$out/sheet-$sheet/$stem.png"
done

for sheet in screens wide icons; do
  case $sheet in
    screens) tile=4x geometry='+16+10' ;;
    wide) tile=2x geometry='+16+10' ;;
    icons) tile=7x geometry='150x110>+4+10' ;;
  esac
  if ls "$out/sheet-$sheet"/*.png >/dev/null 2>&1; then
    montage -label '%t' -background '#8C99A8' -font DejaVu-Sans -fill white -pointsize 11 -geometry "$geometry" \
      -tile "$tile" "$out/sheet-$sheet"/*.png "$out/contact-$sheet.png"
  fi
done
echo "rendered into $out (contact-screens.png, contact-wide.png, contact-icons.png)"
