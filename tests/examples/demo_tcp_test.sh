#!/usr/bin/env bash
# mrdp-demo as two processes over loopback TCP: each side shares its own
# sample files with the other at the same time and compares its copy of
# the other's byte for byte; both copies are compared once more here, and
# the two sides' peak resident sizes together must stay within PAIR_MIB
# (0: not checked). Then one side sharing alone, and the failures that a
# user meets: a port in use, and the other side going away.
#
#   demo_tcp_test.sh <mrdp-demo> <work folder> <SAMPLE_MB> <PAIR_MIB>
set -u

demo=$1
work=$2
sample_mb=$3
pair_mib=$4
rm -rf "$work"
mkdir -p "$work"
started=()

fail() {
  echo "FAIL: $*"
  for log in "$work"/*.out "$work"/*.err; do
    [ -s "$log" ] && { echo "== $log"; cat "$log"; }
  done
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  exit 1
}

# Waits until the file exists and is not empty; 60 s at most.
wait_for_file() {
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no $1 after 60 s"
}

wait_for_line() {
  for _ in $(seq 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no line \"$2\" in $1 after 60 s"
}

one_error_line() {
  local file=$1 expected=$2
  [ "$(wc -l < "$file")" -eq 1 ] || fail "$file: not one line"
  grep -qE -- "^mrdp-demo: .*$expected" "$file" || fail "$file: no \"$expected\""
}

# Starts the listening side A in the background, sharing the folder given
# after the name if any, and waits for its port file.
listen_side() {
  local name=$1
  shift
  timeout 200 "$demo" --listen 127.0.0.1:0 --port-file "$work/$name-port" --work "$work/$name-a" --timeout 150 \
    "$@" > "$work/$name-listen.out" 2> "$work/$name-listen.err" &
  listener=$!
  started+=("$listener")
  wait_for_file "$work/$name-port"
  port=$(cat "$work/$name-port")
}

# The peak that a side reports, in whole MiB rounded up.
peak_mib() {
  local peak
  peak=$(sed -n 's/.* peak resident size \([0-9.]*\) MiB$/\1/p' "$1")
  [ -n "$peak" ] || fail "$1 gives no peak resident size"
  echo $((${peak%.*} + 1))
}

echo "== both sides share $sample_mb MB at once over TCP"
listen_side both --make-samples --sample-size "$sample_mb" --verify "$work/b-samples" "$work/a-samples"
timeout 200 "$demo" --connect "127.0.0.1:$port" --make-samples --sample-size "$sample_mb" \
  --verify "$work/a-samples" --work "$work/both-b" --timeout 150 --verbose "$work/b-samples" \
  > "$work/both-connect.out" 2> "$work/both-connect.err"
connect_status=$?
wait "$listener"
listen_status=$?
[ "$listen_status" -eq 0 ] || fail "the listening side ended with $listen_status"
[ "$connect_status" -eq 0 ] || fail "the connecting side ended with $connect_status"
grep -q "^mrdp-demo: A: listening on 127.0.0.1:$port$" "$work/both-listen.out" || fail "no listening line"
for side in A B; do
  [ $side = A ] && out="$work/both-listen.out" || out="$work/both-connect.out"
  for line in "$side < onStart" "$side < afterCreateDisk(\"samples\", 0)" "$side < onLog progress [#####" \
              "$side < onCreateRemoteDisk(\"samples\", " "$side < onLog [sample_server] ping 1 round trip" \
              "$side < onDestoryRemoteDisk(\"samples\", " "$side < afterDestoryDisks()" \
              "$side < onDestoryRemoteDisks()" "$side < onStop"; do
    grep -qF -- "$line" "$out" || fail "side $side lacks: $line"
  done
  grep -qE "^mrdp-demo: $side: passed\. A to B: copy ok: [0-9]+ files, [0-9.]+ MB, byte for byte the same as the original; B to A: copy ok: [0-9]+ files, [0-9.]+ MB, byte for byte the same as the original; ping round trip " \
    "$out" || fail "side $side does not end with both copies in its last line"
done
# The library's own lines come with --verbose only.
grep -qF ' . <mirel_rdp>' "$work/both-connect.out" || fail "--verbose shows no library log lines"
! grep -qF '<mirel_rdp>' "$work/both-listen.out" || fail "the library's log lines are shown without --verbose"
diff -r "$work/a-samples" "$work/both-b/b-received/samples" > "$work/diff.out" || fail "B's copy differs"
diff -r "$work/b-samples" "$work/both-a/a-received/samples" > "$work/diff.out" || fail "A's copy differs"
! cmp -s "$work/a-samples/logs/server.log" "$work/b-samples/logs/server.log" || fail "both sides shared the same bytes"
# One client pair in two processes: their peaks together.
if [ "$pair_mib" -gt 0 ]; then
  total=$(($(peak_mib "$work/both-listen.out") + $(peak_mib "$work/both-connect.out")))
  [ "$total" -le "$pair_mib" ] || fail "the two sides' peak resident sizes come to $total MiB, beyond $pair_mib MiB"
fi

echo "== only A shares"
listen_side one "$work/a-samples"
timeout 200 "$demo" --connect "127.0.0.1:$port" --verify "$work/a-samples" --work "$work/one-b" --timeout 150 \
  > "$work/one-connect.out" 2> "$work/one-connect.err" || fail "the receiving side failed"
wait "$listener" || fail "the sharing side failed"
grep -qE '^mrdp-demo: B: passed\. A to B: copy ok: .*; B to A: nothing shared; ' "$work/one-connect.out" ||
  fail "the receiving side's last line"
grep -qE '^mrdp-demo: A: passed\. A to B: copy ok: .*; B to A: nothing shared; ' "$work/one-listen.out" ||
  fail "the sharing side's last line"

echo "== a port in use"
timeout 100 "$demo" --listen 127.0.0.1:0 --port-file "$work/busy-port" --timeout 60 "$work/a-samples" \
  > "$work/busy.out" 2> "$work/busy.err" &
busy=$!
started+=("$busy")
wait_for_file "$work/busy-port"
busy_port=$(cat "$work/busy-port")
timeout 60 "$demo" --listen "127.0.0.1:$busy_port" "$work/a-samples" > "$work/second.out" 2> "$work/second.err"
status=$?
[ "$status" -eq 2 ] || fail "a second listener on port $busy_port ended with $status"
one_error_line "$work/second.err" "A: cannot listen on 127.0.0.1:$busy_port: Address already in use"
kill "$busy"
wait "$busy" 2>/dev/null

# A peer of our own making, through bash's /dev/tcp: it connects, and then
# closes the connection or sends what no client sends.
fake_peer() {
  local name=$1
  timeout 100 "$demo" --listen 127.0.0.1:0 --port-file "$work/$name-port" --work "$work/$name" --timeout 60 \
    "$work/a-samples" > "$work/$name.out" 2> "$work/$name.err" &
  sharer=$!
  started+=("$sharer")
  wait_for_file "$work/$name-port"
  exec 3<> "/dev/tcp/127.0.0.1/$(cat "$work/$name-port")" || fail "cannot connect to the $name listener"
  wait_for_line "$work/$name.out" "A < onStart"
}

echo "== the other side goes away"
fake_peer gone
exec 3<&-
wait "$sharer"
status=$?
[ "$status" -eq 1 ] || fail "the side left alone ended with $status"
one_error_line "$work/gone.err" "A: the connection (was closed by the other side|failed: Connection reset by peer), while waiting for the other side to start"
grep -qF 'A < onStop' "$work/gone.out" || fail "the side left alone did not stop its server program"

echo "== the other side sends garbage"
fake_peer garbage
printf '\377\377\000\000' >&3
wait "$sharer"
status=$?
exec 3<&-
[ "$status" -eq 1 ] || fail "the side that got garbage ended with $status"
one_error_line "$work/garbage.err" "A: the other side sent a packet of 65535 bytes, which no client makes, while waiting"
grep -qF 'A < onStop' "$work/garbage.out" || fail "the side that got garbage did not stop its server program"

echo "== nobody listening"
timeout 100 "$demo" --connect "127.0.0.1:$busy_port" --timeout 2 "$work/b-samples" \
  > "$work/nobody.out" 2> "$work/nobody.err"
status=$?
[ "$status" -eq 1 ] || fail "connecting to nobody ended with $status"
one_error_line "$work/nobody.err" "B: cannot connect to 127.0.0.1:$busy_port: Connection refused"
grep -qE "^mrdp-demo: B: nobody listens on 127.0.0.1:$busy_port yet; trying again for up to [0-9]+ s$" \
  "$work/nobody.out" || fail "connecting to nobody does not say what it waits for"
echo "all passed"
