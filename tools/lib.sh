# shellcheck shell=bash
# What the tools/* scripts share; sourced by them, never run. It gives:
#   root                 the repository, whatever the caller's folder
#   JOBS                 parallel jobs for builds and tests (default: nproc)
#   handle_help ARGS     prints the script's header comment for --help / -h
#                        (arguments after -- belong to someone else)
#   usage_error TEXT     one line, a pointer to --help, exit status 2
#   check_count NAME VALUE                 VALUE must be a whole number above 0
#   check_words WHAT VALID... -- ARGS...   every ARG must be one of VALID
#   install_deps GROUP...                  tools/install-deps for those groups
#   run_step TITLE LOG COMMAND...          COMMAND's output into LOG, with
#                                          progress lines while it runs
#   run_step_in_file TITLE LOG COMMAND...  the same for a Wine start, whose
#                                          output must not go into a pipe
#   follow_lines ON_LINE ON_SILENCE        reads lines, with progress lines
#                                          in every silence
#   configure_and_build NAME DIR CMAKE-ARGS... [-- TARGETS...]
#   wine, wineserver     Wine's programs
#   require_windows_tools                  stops when mingw-w64 or Wine is missing
#   start_wine DIR       Wine for the Windows build in DIR: its prefix
#                        DIR/wineprefix (made once), a persistent wineserver
#                        ended when the script exits, logs in $wine_logs
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="tools/$(basename "$0")"

# The header comment of the script, from its second line to its first line
# that is not a comment, is its help text.
handle_help() {
  local arg
  for arg in "$@"; do
    [ "$arg" = -- ] && return
    if [ "$arg" = --help ] || [ "$arg" = -h ]; then
      sed -n '2,/^[^#]/{/^#/{s/^# \{0,1\}//;p}}' "$0"
      exit 0
    fi
  done
}

usage_error() {
  echo "$tool: $* (see $tool --help)" >&2
  exit 2
}

# Checked before any work, so that a typo costs nothing.
check_words() {
  local what=$1 valid=() bad=() word known candidate
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do valid+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for word in "$@"; do
    known=no
    for candidate in "${valid[@]}"; do [ "$word" = "$candidate" ] && known=yes; done
    [ $known = yes ] || bad+=("$word")
  done
  if [ ${#bad[@]} -ne 0 ]; then
    usage_error "unknown $what: ${bad[*]}; valid: ${valid[*]}"
  fi
}

check_count() {
  if ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
    usage_error "$1 must be a whole number above 0, not \"$2\""
  fi
}

JOBS="${JOBS:-$(nproc)}"
check_count JOBS "$JOBS"
export JOBS

install_deps() {
  "$root/tools/install-deps" "$@" || exit 1
}

# The longest silence of a step that is still running: when nothing has
# been shown for this many seconds, a progress line is.
progress_interval=10

# Reads standard input to its end and calls the function ON_LINE with each
# whole line; ON_LINE answers 0 when it showed something. Whenever nothing
# has been shown for $progress_interval seconds, the function ON_SILENCE
# shows a line. The clock counts from what was shown last, never from the
# last line read: a build that prints a line every 9 s still gets its
# progress line every 10 s.
follow_lines() {
  local on_line=$1 on_silence=$2 line pending='' now deadline left fraction status
  local interval_us=$((progress_interval * 1000000))
  deadline=$((${EPOCHREALTIME/./} + interval_us))
  while :; do
    now=${EPOCHREALTIME/./}
    if ((now >= deadline)); then
      "$on_silence"
      deadline=$((now + interval_us))
      continue
    fi
    left=$((deadline - now))
    printf -v fraction '%06d' $((left % 1000000))
    # read -t ends a wait with a status above 128 when no whole line came,
    # and keeps the part of a line that it had; a status of 1 to 128 is the
    # end of the input.
    if IFS= read -r -t "$((left / 1000000)).$fraction" line; then
      if "$on_line" "$pending$line"; then
        deadline=$((${EPOCHREALTIME/./} + interval_us))
      fi
      pending=
    else
      status=$?
      pending+=$line
      if ((status <= 128)); then
        if [ -n "$pending" ]; then "$on_line" "$pending" || true; fi
        return 0
      fi
    fi
  done
}

# What run_step's and run_step_in_file's helpers share: the step being run.
step_title=
step_log=
step_start=0

step_log_line() {
  printf '%s\n' "$1" >> "$step_log"
  return 1
}

step_progress() {
  local percent
  percent=$(grep -o '^\[ *[0-9]*%\]' "$step_log" | tail -n 1 | tr -d ' ' || true)
  echo "    ... $step_title: $((SECONDS - step_start)) s ${percent:+$percent }(log: ${step_log#"$root"/})"
}

ignore_line() {
  return 1
}

step_begin() {
  step_title=$1
  step_log=$2
  step_start=$SECONDS
  mkdir -p "$(dirname "$step_log")"
  : > "$step_log"
  echo "=== $step_title (log: ${step_log#"$root"/})"
}

# Ends the step with its status: on failure the end of the log is shown.
step_end() {
  local status=$1
  if [ "$status" -ne 0 ]; then
    tail -n 50 "$step_log"
    echo "$tool: $step_title failed after $((SECONDS - step_start)) s; the whole log is $step_log" >&2
    return "$status"
  fi
  echo "    $step_title: done in $((SECONDS - step_start)) s"
}

# Runs COMMAND with its output in LOG. While it runs, a progress line names
# the step, the time so far, the build's own percentage when it prints one,
# and the log. On failure the end of the log is shown. Returns COMMAND's
# status.
run_step() {
  local status=0
  step_begin "$1" "$2"
  shift 2
  { "$@" 2>&1 || echo "exit status $?" > "$step_log.status"; } | follow_lines step_log_line step_progress
  if [ -e "$step_log.status" ]; then
    status=$(sed 's/^exit status //' "$step_log.status")
    rm -f "$step_log.status"
  fi
  step_end "$status"
}

# As run_step, for a COMMAND (a program or a function) whose output must go
# straight into a file: a Wine start leaves helpers behind that would hold
# a pipe open. tail's end, once COMMAND has ended, ends the progress lines.
run_step_in_file() {
  local pid status=0
  step_begin "$1" "$2"
  shift 2
  "$@" > "$step_log" 2>&1 &
  pid=$!
  tail -s 0.2 -f --pid="$pid" /dev/null | follow_lines ignore_line step_progress
  wait "$pid" || status=$?
  step_end "$status"
}

# Configures DIR from the repository with the given CMake arguments and
# builds it (only TARGETS, when given after --) with $JOBS jobs.
configure_and_build() {
  local name=$1 dir=$2 configure=() targets=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  run_step "$name: configure" "$dir/configure.log" cmake -S "$root" -B "$dir" "${configure[@]}" || return
  run_step "$name: build with $JOBS jobs" "$dir/build.log" \
    cmake --build "$dir" -j "$JOBS" ${targets[@]+--target "${targets[@]}"} || return
}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

require_windows_tools() {
  local program
  for program in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump "$wine" "$wineserver" cmake ctest \
    clang++ lld-link llvm-dlltool; do
    if ! command -v "$program" > /dev/null; then
      echo "$tool: $program is missing (packages g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, wine64, cmake, clang, lld, llvm)" >&2
      exit 2
    fi
  done
}

# Wine's helper processes inherit the standard output of whoever starts them,
# so no Wine start here writes into a pipe: everything goes to files.
start_wine() {
  export WINEPREFIX=$1/wineprefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wine_logs=$1/wine-logs
  mkdir -p "$wine_logs"
  if [[ ! -f $WINEPREFIX/.mirel-rdp-ready ]]; then
    rm -rf "$WINEPREFIX"
    run_step_in_file "making the Wine prefix ${WINEPREFIX#"$root"/} (once)" "$wine_logs/wineboot.log" \
      make_wine_prefix || exit 1
    touch "$WINEPREFIX/.mirel-rdp-ready"
  fi
  # A persistent server for the prefix makes each Wine start fast. It puts
  # itself in the background once it accepts clients, so no Wine start after
  # it can race it and start a server of its own that would hold a program's
  # output. A server left by an interrupted run of this folder is ended first.
  "$wineserver" -k > /dev/null 2>&1 || true
  "$wineserver" -w > /dev/null 2>&1 || true
  "$wineserver" -p > "$wine_logs/wineserver.log" 2>&1
  trap '"$wineserver" -k > /dev/null 2>&1 || true' EXIT
  # The first program of a session starts Wine's system processes; this one
  # does it with its output in a file.
  run_step_in_file "starting Wine's system processes" "$wine_logs/warmup.log" "$wine" cmd.exe /c exit 0 || true
}

make_wine_prefix() {
  "$wine" wineboot --init && "$wineserver" -w
}
