#!/usr/bin/env bash
# mrdp-demo as two processes over loopback TCP: the listening side shares
# the sample files, the connecting side receives them and compares its copy
# byte for byte; the copy is compared once more here. Then the failures
# that a user meets: a port in use, and the other side going away.
#
#   demo_tcp_test.sh <mrdp-demo> <work folder>
set -u

demo=$1
work=$2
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

echo "== the transfer over TCP"
timeout 200 "$demo" --listen 127.0.0.1:0 --port-file "$work/port" --make-samples --work "$work/a" \
  --timeout 150 "$work/samples" > "$work/listen.out" 2> "$work/listen.err" &
listener=$!
started+=("$listener")
wait_for_file "$work/port"
port=$(cat "$work/port")
timeout 200 "$demo" --connect "127.0.0.1:$port" --verify "$work/samples" --work "$work/b" --timeout 150 \
  --verbose > "$work/connect.out" 2> "$work/connect.err"
connect_status=$?
wait "$listener"
listen_status=$?
[ "$listen_status" -eq 0 ] || fail "the listening side ended with $listen_status"
[ "$connect_status" -eq 0 ] || fail "the connecting side ended with $connect_status"
grep -q "listening on 127.0.0.1:$port" "$work/listen.out" || fail "no listening line"
for line in 'A < afterCreateDisk("samples", 0)' 'A < onLog [sample_server] ping 1 round trip' \
            'A < afterDestoryDisks()' 'A < onStop' 'mrdp-demo: passed. copy ok: 11 files'; do
  grep -qF -- "$line" "$work/listen.out" || fail "the listening side lacks: $line"
done
for line in 'B < onStart' 'B < onCreateRemoteDisk("samples", ' 'B < onLog progress [#####' \
            'byte for byte the same as the original' 'B < onLog [sample_server] ping 1 round trip' \
            'B < onDestoryRemoteDisk("samples", ' 'B < onDestoryRemoteDisks()' 'B < onStop' 'mrdp-demo: passed.'; do
  grep -qF -- "$line" "$work/connect.out" || fail "the connecting side lacks: $line"
done
# The library's own lines come with --verbose only.
grep -qF ' . <mirel_rdp>' "$work/connect.out" || fail "--verbose shows no library log lines"
! grep -qF '<mirel_rdp>' "$work/listen.out" || fail "the library's log lines are shown without --verbose"
diff -r "$work/samples" "$work/b/b-received/samples" > "$work/diff.out" || fail "the copy differs"

echo "== a port in use"
timeout 100 "$demo" --listen 127.0.0.1:0 --port-file "$work/busy-port" --timeout 60 "$work/samples" \
  > "$work/busy.out" 2> "$work/busy.err" &
busy=$!
started+=("$busy")
wait_for_file "$work/busy-port"
busy_port=$(cat "$work/busy-port")
timeout 60 "$demo" --listen "127.0.0.1:$busy_port" "$work/samples" > "$work/second.out" 2> "$work/second.err"
status=$?
[ "$status" -eq 2 ] || fail "a second listener on port $busy_port ended with $status"
one_error_line "$work/second.err" "cannot listen on 127.0.0.1:$busy_port: Address already in use"
kill "$busy"
wait "$busy" 2>/dev/null

# A peer of our own making, through bash's /dev/tcp: it connects, and then
# closes the connection or sends what no client sends.
fake_peer() {
  local name=$1
  timeout 100 "$demo" --listen 127.0.0.1:0 --port-file "$work/$name-port" --work "$work/$name" --timeout 60 \
    "$work/samples" > "$work/$name.out" 2> "$work/$name.err" &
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
timeout 100 "$demo" --connect "127.0.0.1:$busy_port" --timeout 2 "$work/samples" \
  > "$work/nobody.out" 2> "$work/nobody.err"
status=$?
[ "$status" -eq 1 ] || fail "connecting to nobody ended with $status"
one_error_line "$work/nobody.err" "cannot connect to 127.0.0.1:$busy_port: Connection refused"
grep -qE "^mrdp-demo: nobody listens on 127.0.0.1:$busy_port yet; trying again for up to [0-9]+ s$" \
  "$work/nobody.out" || fail "connecting to nobody does not say what it waits for"
echo "all passed"
