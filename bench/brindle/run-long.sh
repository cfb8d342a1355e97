#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Brindle on a program stream of minutes, whole processes alternating (bench/alternate.sh),
# warm page cache: SECONDS (300 by default) of noisy 720x576 MPEG-2 pictures near 0.8 MB a
# second with MPEG-1 Layer II audio, and a 60-second cut of it (`ffmpeg -ss 120 -t 60
# -c copy -f vob`, a DVD program stream: the movie scanner finds no packs in the MPEG-1 system
# stream ffmpeg writes by default). Short streams hide the cost of visiting every byte; these
# do not.
# - the index-mode open beside `ffprobe -count_packets` (target: at most 1.5 times its time);
# - the index files of an index-mode scan, saved, beside the movie scanner's full scan of the
#   same file (target: at most twice its time);
# - a thumbnail (quick open, seek to the middle frame, BGRA) of the stream and of the cut
#   beside `ffmpeg -ss T -frames:v 1`.
#
# Measured on 8 cores shared with other builds (load average near 19), 300 s (238 MB), 3 runs,
# before the start-code search went over whole chunks and since:
# - index-mode open 2.40 s, 2.58 times ffprobe (0.93 s); since 0.48 s, 0.52 times; the cut
#   (written as ffmpeg's MPEG-1 system stream) 0.62 s, 1.27 times ffprobe; since 0.19 s, 0.39;
# - index files saved 2.62 s, 26 times the scanner (0.10 s); since 0.45 s, 4.5 times: most of it
#   is the process loading the decoder plug-in and libavcodec's libraries (0.3 s for a 2 MB
#   stream). The scan alone, timed in the process by brindle_index_bench: 2.02 s before,
#   0.089 s since, 1.75 times the scanner's 0.051 s;
# - thumbnail 0.43 s, 0.38 times ffmpeg; the cut 0.31-0.49 s, 0.30-0.45 times, as before: its
#   quick open counts the frames from the time stamps, without a scan of every picture.
# The frame counts, sample counts and index files are the same bytes before and since.
#
# Where the index files' process spent its time before the decoder plug-in was loaded beside
# the scan (timestamps of its system calls, load average near 5): 12 ms to start and load the
# demultiplexer, 85 ms of scan (the video pass about 55 ms, the audio pass, which reads the
# whole file again, about 35 ms), 70 ms loading the plug-in with libavcodec's 96 libraries
# (mapping, relocation and their constructors; binding them lazily would save little, 53 of
# them ask to be bound at once), 5 ms saving (two fsyncs), 10 ms leaving (the libraries'
# destructors and unmapping). Of the processor time, a quarter went to copying the file out of
# the page cache twice, a quarter to the scan's own code, a quarter to the dynamic loader.
# Since the plug-in loads on a thread of its own from the moment the video's kind is known,
# the open waits for it no more (0 ms at the join: the decoders it then makes take 5-10 ms),
# and the open still makes its decoders and says there which stream they refuse. Alternating
# main, this and the scanner, 9 runs, load average 5.5 then 6.5 (the machine is shared):
# - index files saved: main 0.17 s / 0.33 s, since 0.15 s / 0.22 s, the scanner 0.05 s /
#   0.07 s: from 3.4-4.7 times the scanner to 2.8-3.1 times (run-long.sh: 0.14 s, 2.8 times),
#   the load overlapping the scan on another core. With more work than cores (load average
#   near 9) the gain shrinks: main 0.33 s, since 0.29 s, the scanner 0.08 s; processor time
#   then grows (0.31 s to 0.41 s), likely the loader's mappings and the scan's page faults
#   contending for the process's memory map. The cut's scan is shorter than the load, which
#   still sets its time (0.16 s, 8 times).
# - what is left beyond twice the scanner is the scan itself: in the process 0.10-0.11 s
#   against the scanner's 0.04-0.05 s (2.2-2.7 times under this load). The scanner reads the
#   file once and walks its packs; the index scan reads it twice (video, then audio) and looks
#   for start codes through every video byte. Twice the scanner needs a scan that reads the
#   file once.
# Since the index scan reads the file once: the video pass records where the audio's packets
# lie and the audio pass goes from one to the next (4,164 reads of 4 KB, 17 MB, in place of
# 236 MB read a second time), a demultiplexer read after a jump asks for 4 KB and twice as
# much each time after, and a jump no longer clears the parser's 75 KB of transport counters;
# the search for the headers around pictures also goes on through the slice start codes
# (36 a picture) instead of stopping at each. Alternating main, this and the scanner (perf
# stat, 6 rounds of 5 runs, load average 4.0-5.6), the index files the same bytes:
# - the scan in the process (brindle_index_bench, best of 5): main 0.078-0.099 s, since
#   0.056-0.061 s, the scanner's 0.035-0.037 s: from 2.2-2.7 times the scanner to 1.6-1.7;
# - index files saved: main 0.17-0.20 s, since 0.15-0.17 s, the scanner 0.06-0.075 s: from
#   2.8-2.9 times to 2.3-2.4 (run-long.sh, 5 runs, load average 4.5: 0.13 s, 2.6 times; the
#   index-mode open 0.14 s, 0.37 times ffprobe). The cut: 0.12 s both ways, its scan still
#   shorter than the plug-in load.
# - what is left beyond twice the scanner: in the process that saves the files the video pass
#   takes 85-95 ms, twice what it takes repeated in a warm process, while the plug-in's
#   libraries are mapped and relocated on the other thread (their mprotects flush the scan's
#   TLB); and the audio pass still costs 15 ms, a system call for each of its packets.
# Keeping the audio packets' bytes during the video pass, so that the audio pass reads no
# file at all, was tried and left out. The library takes all its memory from its caller's
# allocator, and there the kept bytes' pages, each faulted in at its first touch while the
# loader on the other thread changes the memory map, cost more than the reads they save
# (20 rounds under the same load: 2.62 times the scanner kept, 2.28 read); only blocks of the
# scan's own mapping in large pages gained a little (1.85 quiet), and that memory would not
# be the caller's. The demultiplexer's read buffers stay with the caller's allocator too.
# Alternating main (before the file was read once), this and the scanner, wall time by the
# shell's clock, the index files the same bytes as main's; median (quartiles) of each round's
# ratio to the scanner:
# - quiet (load average near 2, 40 rounds, pinned to processors 2-7): index files saved main
#   0.162 s, since 0.125 s, the scanner 0.065 s: main 2.43 (2.10-2.61) times the scanner,
#   since 1.88 (1.80-1.99); 20 rounds before that: 1.92 (1.70-1.98);
# - the other cores busy (processors 0, 1, 5, 6, 7 each running a busy loop, all three
#   pinned to processors 2-4, 40 rounds): main 0.206 s, since 0.177 s, the scanner 0.085 s:
#   main 2.41 (2.27-2.49), since 2.04 (1.73-2.35). Twice the scanner at the median quiet,
#   at the line with the other cores busy, not in every run.
# - where the rest goes, in the process that saves the files: 12 ms to start and load the
#   demultiplexer, 2-5 ms to open the input, the video pass 75-115 ms beside the plug-in load
#   (48-55 ms without it), 12-15 ms of audio (a read for each packet), 5 ms saving (two
#   fsyncs), 10 ms leaving. The video
#   pass's extra time is most likely the loader's: its 500-odd mmap and mprotect calls take
#   the memory map's lock and flush the TLB of every processor running the process (perf
#   shows the flushes), and the scan's remaining page faults (about 900: the index's growing
#   blocks, first touches of its records) wait for that lock (58 context switches a run beside
#   the load, 11 without), its pages then refilled after each flush.
#   Loading the plug-in first and scanning after would cost the whole 70 ms of the load; what
#   is left to take is the scan's own pages and the loader's count of mappings.
# Since the demultiplexer keeps the memory of the parser it released last for the next one
# (the open's probe hands its 1 MiB buffer and its record to the video parser, whose buffer
# was fresh memory faulted in beside the plug-in load), measured with the index save writing
# its entries through an 8 KB buffer instead of a block of a few hundred KB for each file
# (taken out again: the file's description writes each chunk's entries in one piece, and the
# rounds below cannot tell the two apart): 1,930 page faults a run in place of 2,430, the
# index files the same bytes. A page fault costs 13-25 us
# on this machine, 23-38 us while another thread of the process runs. Alternating main, this
# and the scanner, all three pinned to processors 0-1 (a shell's fork and exec of `taskset
# /bin/true` alone takes 19 ms by the same clock), median (quartiles) of each round's ratio:
# - quiet (load average near 3, 60 rounds): main 0.195 s, since 0.185 s, the scanner 0.096 s:
#   main 2.08 (1.86-2.31) times the scanner, since 1.91 (1.82-2.13); since over main 0.94
#   (0.87-1.06) a round; over twice the scanner in 26 rounds of 60 (main 33);
# - the other cores busy (processors 2, 3 and 4 each running a busy loop, 5-7 running other
#   benchmarks, 60 rounds): main 0.185 s, since 0.178 s, the scanner 0.088 s: main 1.99
#   (1.88-2.18), since 1.97 (1.90-2.17); since over main 1.00 (0.94-1.05) a round; over twice
#   the scanner in 29 rounds of 60 (main 28). Not reliably within twice the scanner, quiet
#   or loaded.
# - where the time goes (median of 21 runs, quiet, processors 0-1): 15 ms to main (mostly the
#   shell's fork and exec, as for the scanner), 4 ms to open the input, the plug-in load on
#   its thread 71 ms, the video pass 93 ms beside it, 13 ms of audio (4,164 reads, two thirds
#   of it in the system calls), 6 ms making the decoders (libavcodec's first allocations), 5
#   ms saving (two fsyncs), 2 ms freeing, 15 ms leaving (libraries' destructors, the kernel
#   tearing down a hundred libraries' mappings, the shell). Alone the video pass takes 65 ms,
#   its wall time its thread's processor time; beside the load its wall time is 96-110 ms
#   while its thread's processor time stays 65-75 ms, with no voluntary and at most a few
#   involuntary context switches: the time is lost outside the guest's accounting while the
#   loader changes the process's page tables on the other processor (its 1,100 page faults,
#   500 mmap and mprotect calls). Without the load beside the scan (loaded by the open after
#   it, 41 ms), 2.12 times the scanner quiet and 2.21 with the other cores busy (30 rounds
#   each), against 1.92 and 2.04 beside it: the load beside the scan still gains.
# - tried and left out, alternating with the build as it is: starting the load at the start
#   of the open rather than when the video's kind is known (1.89 times the scanner both ways,
#   25 rounds); refills of at most 256 KB into the 1 MiB buffer, so that a walk stays in the
#   processor's cache and leaves three quarters of the buffer untouched (190 faults fewer,
#   0.99 of the time a round over 50 rounds: more system calls take what the cache gives);
#   binding the plug-in's libraries lazily (no change: the load is mapping and relocation).
#   Not tried: making the frame index's first block and the audio packet log's storage before
#   the load starts (the scan's last 120 faults beside it, 2-4 ms at most), below what these
#   rounds resolve.
# A cut falls back to a scan of every picture when the packet of its first I picture carries
# no time stamp, as a stream copy writes some cuts (whether it does depends on how the encoder
# sliced the source, so on the encoding machine's processor count). Such a cut's quick open
# now times that picture from the next stamped one of its GOP. A 60 s cut of a 150 s stream
# of this kind (47 MB, its first video stamp taken away), thumbnail, 3 runs, load average
# near 6: 0.10-0.16 s before, 0.11-0.12 s since, ffmpeg 0.26-0.34 s; the scan the fallback
# cost had already become cheap with the start-code search over whole chunks. 1,501 frames
# both ways.
#
# Taken again on a calm machine (load average under 1 before the runs), RUNS=15, the same
# build: unpinned, index-mode open 0.10 s, 0.31 times ffprobe; index files saved 0.11 s
# against the scanner's 0.04 s, 2.75 times; thumbnail 0.43 times ffmpeg (the cut: 0.33,
# 4.0 and 0.38). Pinned to processors 0-1 with a busy loop on each of 2-7: 0.30, 3.0 (0.15 s
# against 0.05 s) and 0.54. With the machine calm the scanner's whole run is 40-50 ms, less
# than the decoder plug-in's load alone (about 60 ms of the loading thread's time, 96
# libraries), which the open must make its decoders from: the 1.9-2.0 times of the rounds
# above were taken while other work slowed the scanner's short run more than the index
# save's. In a process that has loaded the plug-in already, the index-mode open (both
# passes and the decoders) takes 53-56 ms (brindle_index_bench, best of 5), 1.5 times the
# scanner's own scan (36 ms, mpeg_scanner_bench, best of 5).
#
# Since the decoder plug-ins bind FFmpeg only when a decoder first decodes, an index-mode open
# maps none of libavcodec's libraries. Wall times since then by the shell's clock to the tenth
# of a millisecond (bench/alternate.sh; time's own hundredths hid the difference), RUNS=15,
# against the build before (1a134cc) measured the same way:
# - quiet, unpinned: index files saved 0.114 s before, 0.096 s since, the scanner 0.055-0.057
#   s: from 2.00 times the scanner to 1.75; the cut 2.66 to 1.63; processor time 0.14 s to
#   0.07 s, peak memory 22.7 MB to 6.5 MB; index-mode open 0.31 to 0.26 times ffprobe;
#   thumbnail 0.43 to 0.41 times ffmpeg (the first picture now loads the libraries);
# - processors 0-1, a busy loop on each of 2-7: index files saved 0.135 s against the
#   scanner's 0.090 s, 1.50 times (the cut 1.38); index-mode open 0.27 times ffprobe;
#   thumbnail 0.55 times ffmpeg.
#
# Since a quick open times the pictures a move of its reader meets without a stamp of their
# own ahead from the next stamped one of their GOP (a stream copy of elementary streams stamps
# its B pictures alone), and counts the sound from its own first frame, RUNS=5, unpinned, load
# average near 14, before (0f93b3d) and since: index-mode open 0.27 and 0.29 times ffprobe
# (the cut 0.28 and 0.25); index files saved 1.86 and 1.62 times the scanner (the cut 1.46 and
# 1.60); thumbnail 0.49 and 0.33 of ffmpeg (the cut 0.28 and 0.36). These streams stamp every
# picture. On a 60 s DVD cut of elementary streams (`ffmpeg -i v.m2v -i a.mp2 -t 60 -c copy
# -f vob`, 1,500 pictures, bare I and P pictures), 7 alternated runs: thumbnail 0.41 s before,
# 0.39 s since; index-mode open 0.19 s and 0.18 s (21 runs).
#
#   bench/brindle/run-long.sh [SECONDS]     RUNS=5 the number of timed runs of each
set -euo pipefail
. "$(dirname "$0")/../brindle_build.sh"
buildBrindleBench brindle_bench
cmake --build "$build" --target brindle_index_bench mpeg_scanner_bench -j "${JOBS:-4}" >/dev/null
seconds=${1:-300}
runs=${RUNS:-5}
. "$top/bench/alternate.sh"
requireTools ffmpeg ffprobe /usr/bin/time
export LC_ALL=C.UTF-8 TZ=UTC QUILLION_FRAMEWORK_PATH="$build/lib/quillion/frameworks"
brindle=$build/bench/brindle/brindle_bench
indexes=$build/bench/brindle_index/brindle_index_bench
scanner=$build/bench/mpeg_scanner/mpeg_scanner_bench

long=$scratch/long.mpg
cut=$scratch/cut.vob
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=720x576:rate=25:duration=$seconds,noise=alls=12:allf=t" \
  -f lavfi -i "sine=r=48000:d=$seconds" -target pal-dvd -c:a mp2 -b:a 224k "$long"
ffmpeg -nostdin -v error -y -ss 120 -i "$long" -t 60 -c copy -f vob "$cut"
echo "columns: median wall seconds, median processor seconds, peak MB, the first row's wall and"
echo "processor time over the row's; $runs runs each"

for file in "$long" "$cut"; do
  cat "$file" >/dev/null  # warm the page cache
  echo
  echo "== $(basename "$file"): $(stat -c %s "$file") bytes; $("$brindle" --once index "$file")"
  alternate "index-mode open" "exec $brindle --once index $file" \
    "ffprobe -count_packets" "exec ffprobe -v error -select_streams v:0 -count_packets \
-show_entries stream=nb_read_packets -of csv=p=0 $file"
  alternate "index files saved" "exec $indexes --save $file" \
    "movie scanner" "RUNS=1 exec $scanner $file"
  middle=$("$brindle" --once thumbnail "$file" |
    awk '{ for (i = 1; i <= NF; ++i) if ($i == "frames") { printf "%.3f", int($(i - 1) / 2) / $(i + 2) } }')
  alternate "thumbnail" "exec $brindle --once thumbnail $file" \
    "ffmpeg -ss $middle" "exec ffmpeg -nostdin -v error -ss $middle -i $file -frames:v 1 \
-pix_fmt bgra -f rawvideo -y /dev/null"
done
