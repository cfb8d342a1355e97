#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Ferrule (layer II, stereo) beside twolame (`twolame -b N -m s`) and ffmpeg's mp2 encoder
# (`ffmpeg -c:a mp2 -b:a Nk`) at 224 kbit/s and 128 kbit/s. Prints per row the real-time factor
# (median wall time of whole encoder processes, run in turn on one pinned core), the SNR and
# the SNR below 15 kHz of the `mpg123 -w` decode (aligned with the input by cross-correlation,
# which takes up each encoder's delay), and for Ferrule the medians of its time over each
# peer's, run by run. Every stream is checked first by ffmpeg with CRC checks and by
# `mpg123 -t`. Then callgrind's instruction count of one short encode per model.
# The input is 5 minutes of stereo at 44.1 kHz: MUSIC=/path/to/music.wav, else a music-like
# mix made by ffmpeg (a chord with vibrato and a beating envelope, a bass line and bright
# partials, different in each channel, over pink noise).
#
# Earlier, on 8 cores shared with other builds (load average near 19), whole processes
# alternating unpinned, 3 runs: model 2 0.52 times ffmpeg's time at 224 kbit/s and 0.55 at 128,
# model 1 0.62 and 0.70; the SNR 38.85, 37.50, 33.96, 29.09 dB.
# Then the filter bank, transform, both models, allocation and frame packing were made faster
# with every stream the same bytes (so the SNR the same). No quiet machine: 8 cores shared with
# other builds, load average 8-12. The build before and this one alternating with ffmpeg run by
# run, medians of 7 whole-process runs, in CPU seconds (user + system), before -> after:
#   model 2, 224 kbit/s: 0.63 -> 0.42 s, 0.69 -> 0.45 of ffmpeg's; 128: 0.55 -> 0.36 s, 0.66 -> 0.41
#   model 1, 224 kbit/s: 0.83 -> 0.61 s, 0.92 -> 0.68 of ffmpeg's; 128: 0.82 -> 0.49 s, 1.02 -> 0.59
# (ffmpeg 0.88 and 0.82 s). Under this load the build before came out at 0.69-1.02 of ffmpeg
# against 0.52-0.70 above: the factor over it, 0.59-0.73, is the steadier figure. This script
# then (core 3, 5 runs): model 2 0.36 and 0.39 of ffmpeg's wall time, model 1 0.49 and 0.61.
# callgrind, 10 s at 224 kbit/s: model 2 182.2 -> 122.8 million instructions, model 1
# 242.1 -> 165.6 million.
# Then model 1 added the maskers' thresholds eight lines at a time where the processor has
# AVX2 (no FMA), all four pieces of the masking function in one pass over the lines a masker
# reaches, every stream the same bytes. This script (core 6, 5 runs, load average 6-12), the
# build before, then this one: model 1 0.74 -> 0.49 of ffmpeg's wall time at 224 kbit/s,
# 0.78 -> 0.60 at 128; model 2, unchanged, came out at 0.46-0.54 in the three runs, which
# shows how far the load moves these. callgrind, 10 s of music-like stereo, model 1:
# 224 kbit/s 164.2 -> 149.1 million instructions, 128 kbit/s 154.2 -> 139.1 million.
# Then the filter bank and the models' transform worked eight values at a time with AVX2;
# model 1 took its lines' levels and powers eight at a time with AVX2 (both ends of each
# table interpolation in one 64-bit gather), summed its critical bands over ranges found
# once, weighed each peak against its strongest neighbour without a branch (rounding is
# monotonic: the same verdicts), found the lines each masker reaches when prepared, and added
# the maskers' thresholds sixteen lines at a time with AVX-512; every stream the same bytes
# (the pinned ones and 1666 more: both layers, every mode, 32/44.1/48 kHz, 14 bit rates, CRC
# on and off, both models). Load average 3-9. This script (core 5, 5 runs), the build before
# and this one in turn, three times each (twice before its last small step): model 1
# 0.53-0.66 -> 0.53-0.57 of ffmpeg's wall time at 224 kbit/s, 0.61-0.65 -> 0.53-0.55 at 128;
# model 2 0.44-0.52 -> 0.43-0.47 and 0.47-0.50 -> 0.46. ffmpeg's own speed moved by up to 1.6
# times between those runs; the two builds alternating with ffmpeg run by run (11 runs,
# medians): model 1 0.66 -> 0.54 at 224 kbit/s, 0.66 -> 0.56 at 128, model 2 0.50 -> 0.47 and
# 0.50 -> 0.46; the encoder's own seconds, model 1 0.421 -> 0.358 and 0.367 -> 0.308, model 2
# 0.326 -> 0.294 and 0.273 -> 0.253. callgrind, 10 s (valgrind offers no AVX-512: the
# eight-lane paths), model 1 224 kbit/s 149.8 -> 109.7 million instructions, 128 kbit/s
# 140.1 -> 100.1; model 2 122.8 -> 105.1 and 110.5 -> 92.9. Still above half of ffmpeg's
# time: a write system call for every frame (the file stream's chunk is its whole buffer, and
# each frame ends a chunk) costs about a twentieth of the wall time.
# A bit writer that borrowed only what the stream takes without a flush, when that holds the
# next frame, wrote the file out when full (11,486 write calls for five minutes at 224
# kbit/s -> 131, the same bytes) and took model 1 from 0.62 to 0.57 of ffmpeg's time at 224
# kbit/s and from 0.59 to 0.55 at 128 (music-like input, core 5, 11 runs alternating, load
# average near 1). It was taken out again: the encoders' bit writer asks its stream for a
# whole chunk of the stream's chunk size at every frame's end, and a file stream hands one out
# by writing its buffer. This script at the code that stands (core 5, 7 runs): model 1 0.57
# and 0.55 of ffmpeg's time, model 2 0.47 and 0.47. What is left costs, in shares of model
# 1's time at 128 kbit/s: the filter bank 12 %, the bit allocation 11-13 % (a chain of
# dependent steps), frame packing 10 %, the level pass 9-11 %, the write per frame 5-8 %.
# Then the bit allocation's tournament decided each match by selects the compiler keeps (it
# had made a branch of them, mispredicted about every other match), carried the winning ratio
# up the path by minimums, had each candidate's next step worked out ahead, and once a step
# no longer fits found the few steps still taken by one search instead of a round for every
# candidate it drops; layer II was quantised block by block across the subbands on vectors
# (four values at a time with AVX2), a granule's three codes of a subband sent in one piece;
# the encoder took its samples on vectors, straight from the caller's bytes when a whole
# frame is at hand. Every stream the same bytes (the pinned ones and 7,137 more: both layers,
# every mode, 32/44.1/48 kHz, every bit rate, CRC on and off, both models, music-like, noise,
# near-silence, a sweep and clicks, handed over in pieces of many sizes, the stream's
# requests, confirms and notices too; and these five minutes at 64 to 384 kbit/s). This
# script (core 5, 7 runs), main's build and this one in turn, twice, in two sittings (load
# average 2-4, then 1-2.5): model 1 0.51-0.62 -> 0.45-0.50 of ffmpeg's wall time at 224
# kbit/s, 0.56-0.59 -> 0.51-0.53 at 128; model 2 0.44-0.51 -> 0.39-0.43 and 0.48-0.50 ->
# 0.41-0.46. callgrind, 10 s: model 1 224 kbit/s 109.7 -> 102.7 million instructions, 128
# kbit/s 100.1 -> 95.3; model 2 105.1 -> 98.3 and 92.9 -> 89.8 (most of the allocation's gain
# was mispredicted branches, which these do not count). Model 1 is still above half of
# ffmpeg's time at 128 kbit/s. What is left costs, in shares of its time there: its analysis
# 15 %, the filter bank 14 %, the level pass 11 %, the transform 9 %, the maskers' thresholds
# 8 %, frame packing with quantisation 10 %, the write per frame 9 %, reading the input 6 %,
# the bit allocation 5 %.
# Alongside, on the models' side: the filter bank matrixed one pair of terms a step from its
# sums in memory (unrolled, the compiler had spilled all 32 broadcasts); model 1 took its
# levels and powers sixteen lines at a time with AVX-512, the tables read by permutations
# instead of gathers, listed its local maxima sixteen lines at a time, weighed every peak
# against its neighbourhood before making the tonal ones maskers, and ended each masker's
# reach with one more vector of its widest width; the transform read its input eight values
# at a time into its first two stages, put in bit-reversed place by a transposition, and
# combined its halves eight lines at a time. Every stream the same bytes (the pinned ones and
# 1,666 more, with the machine's widest lanes, with eight forced and with the portable four;
# these five minutes at 64 to 384 kbit/s). This script, main's build and this one in turn
# (core 6, 7 runs, load average 1-4, three times): model 1 0.53-0.61 -> 0.49-0.50 at 224
# kbit/s, 0.55-0.59 -> 0.47-0.51 at 128; callgrind (eight lanes), model 1 224 kbit/s 109.7 ->
# 104.0 million instructions, model 2 105.1 -> 100.3.
# Both together, the build before either and the one with both (core 5, 7 runs): quiet (load
# average near 1) model 1 0.60 -> 0.44 of ffmpeg's wall time at 224 kbit/s and 0.59 -> 0.44
# at 128, model 2 0.52 -> 0.41 and 0.51 -> 0.40; the other cores each running a busy loop
# (processors 0-4, 6 and 7; load average near 8), the build with both: model 1 0.41 and 0.40,
# model 2 0.37 and 0.38. The SNRs are those above.
#
#   bench/ferrule/run.sh [BUILD_DIR]      (configured with -DQUILLION_BUILD_BENCH=ON, Release)
#   CPU=3 RUNS=5 to choose the core (from 2-7) and the number of timed runs;
#   RATES="224 128" the bit rates; CALLGRIND=0 skips the instruction counts.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
bench=$build/bench/ferrule/ferrule_bench
snr=$build/bench/support/audio_snr
cpu=${CPU:-3}
runs=${RUNS:-5}
rates=${RATES:-224 128}
for exe in "$bench" "$snr"; do
  [ -x "$exe" ] || { echo "build $exe first (-DQUILLION_BUILD_BENCH=ON)"; exit 1; }
done
for tool in twolame mpg123 ffmpeg taskset bc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 1; }
done
work=$(mktemp -d /tmp/quillion-ferrulebench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 TZ=UTC

input=${MUSIC:-}
if [ -z "$input" ]; then
  input=$work/input.wav
  tones="0.22*sin(2*PI*220*t+0.5*sin(2*PI*5*t))*(0.6+0.4*sin(2*PI*1.5*t))+0.14*sin(2*PI*277.2*t)\
+0.12*sin(2*PI*329.6*t)+0.1*sin(2*PI*(55+10*floor(mod(t,8)))*t)+0.04*sin(2*PI*1760*t)\
+0.03*sin(2*PI*5274*t)*(0.5+0.5*sin(2*PI*0.3*t))|\
0.2*sin(2*PI*220*t)+0.16*sin(2*PI*329.6*t)*(0.5+0.5*sin(2*PI*0.7*t))\
+0.1*sin(2*PI*(55+10*floor(mod(t,8)))*t)+0.06*sin(2*PI*880*t)+0.04*sin(2*PI*3520*t)"
  ffmpeg -nostdin -v error -y -filter_complex "aevalsrc=exprs='$tones':s=44100:d=300[a];\
anoisesrc=color=pink:amplitude=0.04:seed=1:r=44100:d=300[n1];\
anoisesrc=color=pink:amplitude=0.04:seed=2:r=44100:d=300[n2];\
[n1][n2]amerge=inputs=2[n];[a][n]amix=inputs=2:normalize=0" -c:a pcm_s16le "$input"
fi
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$input")
printf 'input %s, %.1f s; core %s, %s runs each\n\n' "$input" "$seconds" "$cpu" "$runs"
printf '%-6s %-18s %10s %8s %8s %12s %12s\n' kbit/s encoder "x realtime" "SNR dB" "<15k dB" \
  "time/ffmpeg" "time/twolame"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Wall seconds of one run of a command on the chosen core, its output thrown away.
wall() {
  local start=$EPOCHREALTIME
  taskset -c "$cpu" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  echo "$EPOCHREALTIME - $start" | bc -l
}

# The decoders' verdict on a stream: silent when both are content.
checkStream() {
  local complaints
  complaints=$(ffmpeg -nostdin -v error -err_detect crccheck+explode -i "$1" -f null - 2>&1 || echo failed)
  complaints+=$(mpg123 -q -t "$1" 2>&1 || echo failed)
  [ -z "$complaints" ] || echo "$(basename "$1"): $complaints" >&2
}

# "SNR SNR-below-15k" of a stream's mpg123 decode against the input.
snrOf() {
  mpg123 -q -w "$work/dec.wav" "$1"
  "$snr" "$input" "$work/dec.wav" | awk '{ print $4, $6 }'
}

row() {  # rate, encoder, seconds, file, [ratio to ffmpeg, ratio to twolame]
  local -a q
  read -r -a q <<<"$(snrOf "$4")"
  printf '%-6s %-18s %10.1f %8s %8s %12s %12s\n' "$1" "$2" "$(echo "$seconds / $3" | bc -l)" \
    "${q[0]}" "${q[1]}" "${5:-}" "${6:-}"
}

for rate in $rates; do
  ours=(ours2 "$bench" "$input" "$work/ours2-$rate.mp2" "$rate" 2)
  model1=(ours1 "$bench" "$input" "$work/ours1-$rate.mp2" "$rate" 1)
  ff=(ffmpeg ffmpeg -nostdin -v error -y -i "$input" -c:a mp2 -b:a "${rate}k" "$work/ffmpeg-$rate.mp2")
  two=(twolame twolame --quiet -b "$rate" -m s "$input" "$work/twolame-$rate.mp2")
  for job in ours model1 ff two; do  # one warm-up run each
    declare -n cmd=$job
    wall "${cmd[@]:1}" >/dev/null
  done
  for job in ours model1 ff two; do : >"$work/t-$job"; done
  : >"$work/r-ff"
  : >"$work/r-two"
  : >"$work/r1-ff"
  : >"$work/r1-two"
  for ((i = 0; i < runs; ++i)); do
    declare -A t=()
    for job in ours model1 ff two; do
      declare -n cmd=$job
      t[$job]=$(wall "${cmd[@]:1}")
      echo "${t[$job]}" >>"$work/t-$job"
    done
    echo "${t[ours]} / ${t[ff]}" | bc -l >>"$work/r-ff"
    echo "${t[ours]} / ${t[two]}" | bc -l >>"$work/r-two"
    echo "${t[model1]} / ${t[ff]}" | bc -l >>"$work/r1-ff"
    echo "${t[model1]} / ${t[two]}" | bc -l >>"$work/r1-two"
  done
  for f in "$work"/*-"$rate".mp2; do checkStream "$f"; done
  row "$rate" "Ferrule, model 2" "$(median <"$work/t-ours")" "$work/ours2-$rate.mp2" \
    "$(median <"$work/r-ff" | xargs printf '%.3f')" "$(median <"$work/r-two" | xargs printf '%.3f')"
  row "$rate" "Ferrule, model 1" "$(median <"$work/t-model1")" "$work/ours1-$rate.mp2" \
    "$(median <"$work/r1-ff" | xargs printf '%.3f')" "$(median <"$work/r1-two" | xargs printf '%.3f')"
  row "$rate" "ffmpeg -c:a mp2" "$(median <"$work/t-ff")" "$work/ffmpeg-$rate.mp2"
  row "$rate" "twolame" "$(median <"$work/t-two")" "$work/twolame-$rate.mp2"
done

[ "${CALLGRIND:-1}" = 1 ] && command -v valgrind >/dev/null || exit 0
# Instructions of one short encode (10 s of the input) per model.
ffmpeg -nostdin -v error -y -i "$input" -t 10 -c:a pcm_s16le "$work/short.wav"
printf '\ncallgrind, 10 s encode at 224 kbit/s: instructions\n'
for model in 2 1; do
  taskset -c "$cpu" valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" \
    "$bench" "$work/short.wav" "$work/cg.mp2" 224 "$model" >/dev/null 2>&1
  printf 'model %s %14s\n' "$model" "$(awk '/^summary:/ { print $2 }' "$work/cg.out")"
done
