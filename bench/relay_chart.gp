# The relay chart: throughput of the library beside its limits, per
# message shape, on a logarithmic scale, each bar with its value. tools/bench
# runs it as
#   gnuplot -e "data='relay.csv'; output='relay_throughput.png'; stamp='machine; date; commit'" bench/relay_chart.gp
# The csv's columns: message, library, raw relay, zlib, ratio, pipe (MB/s;
# "-" where a limit was not measured).
if (!exists("stamp")) stamp = ""
set datafile separator "\t"
set datafile missing "-"

# The axis ends a little above the highest bar, with room for its value,
# instead of at the next power of ten; it starts at the power of ten below
# the lowest bar.
top = 0
bottom = 1e30
do for [column in "2 3 4 6"] {
    stats data using int(column) nooutput
    top = STATS_max > top ? STATS_max : top
    bottom = STATS_min < bottom ? STATS_min : bottom
}
set yrange [10 ** floor(log10(bottom)) : top * 2.5]

set terminal pngcairo size 1200,650 noenhanced font "DejaVu Sans,11"
set output output
set title "Relay through two clients: library against the limits it cannot beat"
set ylabel "MB/s (10^6 bytes per second), logarithmic"
set xlabel "message size and content; below it, the library's rate as a share of its lower limit" offset 0, -1
set logscale y
set grid ytics mytics
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border rgb "black"
set boxwidth 0.9
set key outside top center horizontal maxcols 2 font ",10"
set xtics nomirror
set bmargin 8
set label 1 stamp at screen 0.99, 0.015 right font ",9" textcolor rgb "#555555"
set label 2 "No zlib bar for 64 B and 1,000 B: a message that fits in one packet is sent uncompressed;\nnor for 1 MiB random, which goes out uncompressed once its first block does not shrink." \
    at screen 0.01, 0.045 left font ",9"

# Four bars per cluster with a gap of one bar's width: each bar is a fifth
# of a cluster wide, and the n-th sits (n - 1.5) fifths from its centre.
bar(n) = $0 + (n - 1.5) / 5.0
shown(v) = v >= 100 ? sprintf("%.0f", v) : v >= 10 ? sprintf("%.1f", v) : sprintf("%.2f", v)
plot data using 2:xtic(sprintf("%s\n%s", strcol(1), strcol(5))) title "library (generator -> A -> host -> B -> consumer)" lc rgb "#1f77b4", \
     '' using 3 title "raw relay (same two pipe hops, no library, one write per message)" lc rgb "#2ca02c", \
     '' using 6 title "pipe bandwidth (one write per read, for information)" lc rgb "#9467bd", \
     '' using 4 title "zlib: deflate level 9 + inflate, one thread" lc rgb "#ff7f0e", \
     '' using (bar(0)):2:(shown($2)) with labels offset 0, 0.6 font ",8" notitle, \
     '' using (bar(1)):3:(shown($3)) with labels offset 0, 0.6 font ",8" notitle, \
     '' using (bar(2)):6:(shown($6)) with labels offset 0, 0.6 font ",8" notitle, \
     '' using (bar(3)):4:(shown($4)) with labels offset 0, 0.6 font ",8" notitle
