# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash
# Shared by run.sh scripts (sourced): the conditions a comparison runs under, the same for
# both commands of a turn.
#   PIN=0,1     every timed command runs on those processors alone (taskset -c)
#   LOAD=busy   and a busy loop runs on each of them meanwhile, so that the reading and
#               writing threads of a producer cannot overlap on idle cores (needs PIN; 0,1
#               when unset)
#   LOAD=others a busy loop runs on each processor the commands are not pinned to: the
#               machine's other cores busy (PIN 0,1 when unset; a list, not a range)
# `pinned CMD ...` runs a command so; `loadStart` starts the loops (stopped when the script
# exits) and says what the conditions are.
PIN=${PIN:-}
LOAD=${LOAD:-}
[ "$LOAD" = busy ] || [ "$LOAD" = others ] && PIN=${PIN:-0,1}
loadPids=()

pinned() {
  if [ -n "$PIN" ]; then taskset -c "$PIN" "$@"; else "$@"; fi
}

loadStop() {
  local pid
  for pid in "${loadPids[@]}"; do kill "$pid" 2>/dev/null || true; done
  loadPids=()
}

loadStart() {
  local cpu
  local loaded=()
  case $LOAD in
    busy) IFS=, read -ra loaded <<<"$PIN" ;;
    others)
      for cpu in $(seq 0 $(($(nproc) - 1))); do
        case ",$PIN," in *",$cpu,"*) ;; *) loaded+=("$cpu") ;; esac
      done
      ;;
  esac
  for cpu in "${loaded[@]}"; do
    taskset -c "$cpu" sh -c 'while :; do :; done' &
    loadPids+=($!)
  done
  local pinning="not pinned"
  [ -n "$PIN" ] && pinning="pinned to processors $PIN"
  [ "$LOAD" = busy ] && pinning+=", a busy loop on each"
  [ "$LOAD" = others ] && pinning+=", a busy loop on each other processor (${loaded[*]})"
  echo "conditions: $pinning; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
