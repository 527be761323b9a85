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
