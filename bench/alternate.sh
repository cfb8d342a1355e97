# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# Shared by run.sh scripts (sourced): whole-process timing of commands side by side. Each
# command is one string run by sh -c, its output thrown away; the commands run in turn, A B
# C A B C ..., $runs times, after one warm-up round, so that a drift in the machine's speed
# falls on all of them alike. Wall seconds and peak resident memory come from /usr/bin/time.
#
#   alternate NAME1 'CMD1' NAME2 'CMD2' ...
#
# Prints one line per command: its name, the median wall seconds, the median peak memory in
# MB, and the first command's median over its own (the first one's time as a multiple of
# this one's). Needs $runs.
alternate() {
  local names=() cmds=() i r
  while [ $# -ge 2 ]; do
    names+=("$1")
    cmds+=("$2")
    shift 2
  done
  local out
  out=$(mktemp)
  # shellcheck disable=SC2154 # runs is set by the script that sources this
  for r in $(seq 0 "$runs"); do
    for i in "${!cmds[@]}"; do
      local line
      line=$(/usr/bin/time -f "%e %M" sh -c "${cmds[$i]}" 2>&1 >/dev/null | tail -1)
      [ "$r" -gt 0 ] && echo "$i $line" >>"$out"
    done
  done
  local first=""
  for i in "${!cmds[@]}"; do
    local wall mem
    wall=$(awk -v i="$i" '$1 == i { print $2 }' "$out" | sort -g |
      awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }')
    mem=$(awk -v i="$i" '$1 == i { print $3 }' "$out" | sort -g |
      awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1024 }')
    [ -z "$first" ] && first=$wall
    printf '%-28s %8s s %8s MB %8s\n' "${names[$i]}" "$wall" "$mem" \
      "$(awk "BEGIN { printf \"%.2f\", $first / ($wall > 0 ? $wall : 0.001) }")"
  done
  rm -f "$out"
}
