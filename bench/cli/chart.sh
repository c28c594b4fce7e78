#!/usr/bin/env bash
# Draws one figure of a benchmark's table as a PNG with ImageMagick: a line per series over
# x values set at equal steps (the tables double x from one row to the next).
#   chart.sh OUT.png TITLE X_LABEL Y_LABEL TABLE
# TABLE: a header line "x<TAB>series...", then one row per x value.
set -euo pipefail
out=$1 title=$2 xlabel=$3 ylabel=$4 table=$5
[ -s "$table" ] || { echo "chart: no table $table" >&2; exit 1; }

width=720 height=440 left=80 right=170 top=50 bottom=60
plot_w=$((width - left - right)) plot_h=$((height - top - bottom))
colours=('#1f77b4' '#d62728' '#2ca02c' '#9467bd')

# The drawing commands, computed from the table: the y axis runs from 0 to a round value
# above the largest.
draw=$(awk -F'\t' -v l="$left" -v t="$top" -v w="$plot_w" -v h="$plot_h" -v cs="${colours[*]}" '
  NR == 1 { for (c = 2; c <= NF; c++) name[c] = $c; cols = NF; next }
  { n++; x[n] = $1; for (c = 2; c <= NF; c++) { v[n, c] = $c; if ($c + 0 > max) max = $c + 0 } }
  END {
    if (max <= 0) max = 1
    step = 10 ^ int(log(max) / log(10)); top_v = step * (int(max / step) + 1)
    if (top_v / step > 5) step *= 2
    split(cs, colour, " ")
    # the grid and the y labels
    for (g = 0; g <= top_v + step / 1000; g += step) {
      y = t + h - g / top_v * h
      printf "stroke #dddddd line %d,%.1f %d,%.1f\n", l, y, l + w, y
      printf "stroke none fill #333333 text %d,%.1f \"%g\"\n", l - 50, y + 4, g
    }
    for (i = 1; i <= n; i++) {
      px[i] = n == 1 ? l + w / 2 : l + (i - 1) * w / (n - 1)
      printf "stroke none fill #333333 text %.1f,%d \"%s\"\n", px[i] - 8, t + h + 18, x[i]
    }
    for (c = 2; c <= cols; c++) {
      k = (c - 2) % 4 + 1
      line = ""
      for (i = 1; i <= n; i++) {
        py = t + h - v[i, c] / top_v * h
        line = line sprintf(" %.1f,%.1f", px[i], py)
        printf "stroke %s fill %s circle %.1f,%.1f %.1f,%.1f\n", colour[k], colour[k], px[i], py, px[i] + 3, py
      }
      if (n > 1) printf "stroke %s stroke-width 2 fill none polyline%s\nstroke-width 1\n", colour[k], line
      ly = t + 10 + (c - 2) * 20
      printf "stroke %s stroke-width 3 line %d,%d %d,%d\nstroke-width 1\n", colour[k], l + w + 14, ly, l + w + 34, ly
      printf "stroke none fill #333333 text %d,%d \"%s\"\n", l + w + 40, ly + 4, name[c]
    }
    printf "stroke #333333 fill none line %d,%d %d,%d\n", l, t, l, t + h
    printf "stroke #333333 fill none line %d,%d %d,%d\n", l, t + h, l + w, t + h
  }' "$table")

convert -size "${width}x${height}" xc:white -font DejaVu-Sans -pointsize 12 \
  -draw "$draw" \
  -pointsize 15 -fill '#222222' -annotate "+${left}+30" "$title" \
  -pointsize 12 -annotate "+$((left + plot_w / 2 - 40))+$((height - 18))" "$xlabel" \
  -annotate "270x270+22+$((top + plot_h / 2 + 40))" "$ylabel" \
  "$out"
