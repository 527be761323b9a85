# The relay chart: throughput of the library beside its limits, per
# message shape, on a logarithmic scale. tools/bench runs it as
#   gnuplot -e "data='relay.csv'; output='relay_throughput.png'" bench/relay_chart.gp
set terminal pngcairo size 1100,600 noenhanced font "DejaVu Sans,11"
set output output
set datafile separator "\t"
set datafile missing "-"
set title "Relay through two clients: library against the limits it cannot beat"
set ylabel "MB/s (10^6 bytes per second), logarithmic"
set logscale y
set yrange [1:5000]
set grid ytics mytics
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border rgb "black"
set boxwidth 0.9
set key top right
set xtics nomirror
set bmargin 5
plot data using 2:xtic(sprintf("%s\n%s", strcol(1), strcol(5))) title "library (generator -> A -> host -> B -> consumer)" lc rgb "#1f77b4", \
     '' using 3 title "raw relay (same two pipe hops, no library, one write per message)" lc rgb "#2ca02c", \
     '' using 6 title "pipe bandwidth (one write per read, for information)" lc rgb "#9467bd", \
     '' using 4 title "zlib: deflate level 9 + inflate, one thread" lc rgb "#ff7f0e"
