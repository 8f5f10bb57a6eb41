#!/usr/bin/env bash
# Draws the window's tool-bar, menu and tray images (our own simple drawings,
# released with the program) into resources/icons. Run again after editing;
# the PNG files are committed, so building never needs ImageMagick.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/icons"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# name colour glyph-text
draw_text() {
  local name=$1 colour=$2 text=$3
  for size in 16 32; do
    local r=$((size / 8)) p=$((size * 7 / 10))
    convert -size ${size}x${size} xc:none -fill "$colour" \
      -draw "roundrectangle 0,0 $((size - 1)),$((size - 1)) $r,$r" \
      -fill white -font "$font" -pointsize $p -gravity center -annotate +0+0 "$text" \
      "${name}_${size}.png"
  done
}

# name colour draw-commands (in a 32 x 32 frame, scaled for 16)
draw_shape() {
  local name=$1 colour=$2 shape=$3
  convert -size 32x32 xc:none -fill "$colour" -stroke none -draw "$shape" "${name}_32.png"
  convert "${name}_32.png" -resize 16x16 "${name}_16.png"
}

draw_text P_HELP  '#2a6fb5' '?'
draw_text P_MAIL  '#5a7d2a' '@'
draw_text P_INFO  '#2a8fb5' 'i'
draw_text P_TELL  '#b5772a' '!'
draw_text P_NEW   '#3b8f4a' '+'
draw_text P_LOCK  '#6b6b6b' 'L'
draw_text P_SETTINGS '#59606b' '*'
draw_text P_HOME  '#8a4fb5' 'H'
draw_text P_AUTO  '#b53a5a' 'A'
draw_text P_QUICK '#c08a1e' 'Q'
draw_shape P_OPEN   '#d9a520' 'polygon 2,8 12,8 15,11 30,11 30,28 2,28'
draw_shape P_SAVE   '#2f5d9e' 'roundrectangle 3,3 29,29 3,3 fill white rectangle 9,5 23,13 rectangle 8,19 24,27'
draw_shape P_STOP   '#c0392b' 'roundrectangle 5,5 27,27 3,3'
draw_shape P_PLAY   '#27ae60' 'polygon 7,4 28,16 7,28'
draw_shape P_PAUSE  '#d68910' 'rectangle 7,5 13,27 rectangle 19,5 25,27'
draw_shape P_ADD_FOLDER '#d9a520' 'polygon 2,8 12,8 15,11 30,11 30,28 2,28 fill #3b8f4a rectangle 19,15 23,27 rectangle 15,19 27,23'
draw_shape P_FILTER '#4a6fa5' 'polygon 3,4 29,4 19,16 19,28 13,24 13,16'

# Header glyphs of the folder list's two flag columns: the auto-check plate
# struck through (the folder's files are never auto-checked), and two files
# kept apart (no comparison inside the folder).
draw_shape HDR_NOAUTO '#b53a5a' 'roundrectangle 2,2 29,29 4,4 fill white polygon 9,25 14,7 18,7 23,25 19,25 16,13 13,25 fill #202020 polygon 3,27 27,3 30,6 6,30'
draw_shape HDR_NOSELF '#2f5d9e' 'rectangle 2,6 12,26 rectangle 20,6 30,26 fill #c0392b polygon 13,12 19,18 13,24 fill #c0392b polygon 19,12 13,18 19,24'

# The program icon and the About box picture: a note on a round plate.
convert -size 64x64 xc:none -fill '#1f7a6b' -draw 'circle 32,32 32,2' \
  -fill white -draw 'ellipse 24,44 8,6 0,360' -draw 'rectangle 29,14 33,44' \
  -draw 'polygon 33,14 46,20 46,26 33,20' P_ABOUT_BIG.png
convert P_ABOUT_BIG.png -resize 32x32 APP_ICON.png

# Tray animation during a scan: the plate with a turning dot.
for i in 0 1 2 3; do
  angle=$((i * 90))
  x=$(awk -v a=$angle 'BEGIN{printf "%d", 16 + 11 * cos(a * 3.14159 / 180)}')
  y=$(awk -v a=$angle 'BEGIN{printf "%d", 16 + 11 * sin(a * 3.14159 / 180)}')
  convert APP_ICON.png -fill '#f1c40f' -draw "circle $x,$y $((x + 3)),$y" TRAY_$i.png
done

# The grip of the vertical splitter: a 3 x 3 dot.
convert -size 5x4 xc:none -fill '#808080' -draw 'rectangle 1,0 3,2' WSPLITTER.png
