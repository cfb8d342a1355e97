# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# Shared by run.sh scripts (sourced): whole-process timing of commands side by side. Each
# command is one string run by sh -c, its output thrown away; the commands run in turn, A B
# C A B C ..., $runs times, after one warm-up round, so that a drift in the machine's speed
# falls on all of them alike. Processor seconds (user + system) and peak resident memory come
# from /usr/bin/time; wall seconds from the shell's clock around it, to a tenth of a
# millisecond (time's own are in hundredths, too coarse for runs of a few hundredths), time's
# own start and exit, about a millisecond, included alike.
#
#   alternate NAME1 'CMD1' NAME2 'CMD2' ...
#
# Prints one line per command: its name, the median wall seconds, the median processor
# seconds, the median peak memory in MB, and the first command's medians over its own (the
# first one's wall and processor time as multiples of this one's). Needs $runs.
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
      local line start end
      start=$EPOCHREALTIME
      line=$(/usr/bin/time -f "%M %U %S" sh -c "${cmds[$i]}" 2>&1 >/dev/null | tail -1)
      end=$EPOCHREALTIME
      # Microseconds, whatever the locale's decimal mark.
      local us=$((${end//[!0-9]/} - ${start//[!0-9]/}))
      [ "$r" -gt 0 ] && printf '%s %d.%06d %s\n' "$i" $((us / 1000000)) $((us % 1000000)) "$line" >>"$out"
    done
  done
  local first="" firstCpu=""
  alternateMedian() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
  for i in "${!cmds[@]}"; do
    local wall mem cpu
    wall=$(awk -v i="$i" '$1 == i { print $2 }' "$out" | alternateMedian)
    mem=$(awk -v i="$i" '$1 == i { print $3 / 1024 }' "$out" | alternateMedian)
    cpu=$(awk -v i="$i" '$1 == i { print $4 + $5 }' "$out" | alternateMedian)
    [ -z "$first" ] && first=$wall && firstCpu=$cpu
    printf '%-28s %8s s %8s s cpu %8.1f MB %8s %8s\n' "${names[$i]}" "$wall" "$cpu" "$mem" \
      "$(awk "BEGIN { printf \"%.2f\", $first / ($wall > 0 ? $wall : 0.001) }")" \
      "$(awk "BEGIN { printf \"%.2f\", $firstCpu / ($cpu > 0 ? $cpu : 0.001) }")"
  done
  rm -f "$out"
}

# Stops the script that sources this when a tool it runs is missing.
requireTools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
  done
}
