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

# Seconds between two progress lines of a step that is still running.
progress_interval=10

# Runs COMMAND with its output in LOG. While it runs, a line every
# $progress_interval seconds names the step, the time so far, the build's
# own percentage when it prints one, and the log. On failure the end of the
# log is shown. Returns COMMAND's status.
run_step() {
  local title=$1 log=$2 start=$SECONDS last=$SECONDS line percent status
  shift 2
  mkdir -p "$(dirname "$log")"
  : > "$log"
  echo "=== $title (log: ${log#"$root"/})"
  # read -t ends a wait with a status above 128 when no line came, and keeps
  # what part of a line it had; a status of 1 to 128 is the end of the output.
  { "$@" 2>&1 || echo "exit status $?" > "$log.status"; } | {
    while :; do
      line=
      if IFS= read -r -t "$progress_interval" line; then
        printf '%s\n' "$line" >> "$log"
      elif [ $? -gt 128 ]; then
        printf '%s' "$line" >> "$log"
      else
        printf '%s' "$line" >> "$log"
        break
      fi
      if [ $((SECONDS - last)) -ge "$progress_interval" ]; then
        last=$SECONDS
        percent=$(grep -o '^\[ *[0-9]*%\]' "$log" | tail -n 1 | tr -d ' ' || true)
        echo "    ... $title: $((SECONDS - start)) s ${percent:+$percent }(log: ${log#"$root"/})"
      fi
    done
  }
  if [ -e "$log.status" ]; then
    status=$(sed 's/^exit status //' "$log.status")
    rm -f "$log.status"
    tail -n 50 "$log"
    echo "$tool: $title failed after $((SECONDS - start)) s; the whole log is $log" >&2
    return "$status"
  fi
  echo "    $title: done in $((SECONDS - start)) s"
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
    echo "$tool: making the Wine prefix $WINEPREFIX (once)"
    rm -rf "$WINEPREFIX"
    "$wine" wineboot --init > "$wine_logs/wineboot.log" 2>&1
    "$wineserver" -w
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
  "$wine" cmd.exe /c exit 0 > "$wine_logs/warmup.log" 2>&1 || true
}
