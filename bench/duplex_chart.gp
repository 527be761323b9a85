# The two-way relay chart: one direction against both at once, library and
# raw relay, per message shape, on a logarithmic scale, each bar with its
# value. tools/bench runs it as
#   gnuplot -e "data='duplex.csv'; output='duplex_throughput.png'; stamp='machine; date; commit'" bench/duplex_chart.gp
# The csv's columns: message, library one way, library both ways, raw one
# way, raw both ways (MB/s, both ways counting both directions), and the
# library's time ratio as text.
if (!exists("stamp")) stamp = ""
set datafile separator "\t"
set datafile missing "-"

top = 0
bottom = 1e30
do for [column in "2 3 4 5"] {
    stats data using int(column) nooutput
    top = STATS_max > top ? STATS_max : top
    bottom = STATS_min < bottom ? STATS_min : bottom
}
set yrange [10 ** floor(log10(bottom)) : top * 2.5]

set terminal pngcairo size 1200,650 noenhanced font "DejaVu Sans,11"
set output output
set title "Both directions at once against one: library (A and B calling each other's RecvPacket) and raw relay"
set ylabel "MB/s (10^6 bytes per second), logarithmic"
set xlabel "message size and content; below it, the library's time for both directions over its time for one" offset 0, -1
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
set label 2 "Both ways counts the bytes of both directions; each direction carries the same messages in both kinds of round.\nThe goal: both directions take at most twice the time of one." \
    at screen 0.01, 0.045 left font ",9"

# Four bars per cluster with a gap of one bar's width (see relay_chart.gp).
bar(n) = $0 + (n - 1.5) / 5.0
shown(v) = v >= 100 ? sprintf("%.0f", v) : v >= 10 ? sprintf("%.1f", v) : sprintf("%.2f", v)
plot data using 2:xtic(sprintf("%s\n%s", strcol(1), strcol(6))) title "library, one way" lc rgb "#1f77b4", \
     '' using 3 title "library, both ways at once" lc rgb "#aec7e8", \
     '' using 4 title "raw relay (a reader and a writer thread per direction), one way" lc rgb "#2ca02c", \
     '' using 5 title "raw relay, both ways at once" lc rgb "#98df8a", \
     '' using (bar(0)):2:(shown($2)) with labels offset 0, 0.6 font ",8" notitle, \
     '' using (bar(1)):3:(shown($3)) with labels offset 0, 0.6 font ",8" notitle, \
     '' using (bar(2)):4:(shown($4)) with labels offset 0, 0.6 font ",8" notitle, \
     '' using (bar(3)):5:(shown($5)) with labels offset 0, 0.6 font ",8" notitle
