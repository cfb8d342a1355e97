# SPDX-License-Identifier: GPL-2.0-or-later
# How many processes CTest splits each test program into (GoogleTest's sharding). A sanitized
# test program takes about half a second to start and some suites build their fixtures once
# per process, so a shard only pays where the suite runs long enough to hold a core: the long
# suites take four, short ones run whole. A program not named here takes two. Keep the
# figures in step with scripts/test-report's per-program totals.
set(QUILLION_TEST_SHARDS
  # about a minute or more of test time: four
  brindle_internal_tests=4 burn_tests=4 corvel_tests=4 daskin_tests=4 device_tests=4
  dpm_tests=4 gui_audio_window_tests=4 gui_mp3_tests=4 mp3enc_encoder_tests=4 mpeg_scanner_tests=4 track_tests=4 writer_tests=4
  # a second or less: one
  bufstream_tests=1 burn_cache_tests=1 common_tests=1 corvel_internal_tests=1
  gui_framework_tests=1 mp3enc_thread_tests=1 mpeg_common_tests=1 platform_tests=1
  test_support_tests=1)

function(quillion_test_shards name out)
  set(count 2)
  foreach(row IN LISTS QUILLION_TEST_SHARDS)
    if(row MATCHES "^${name}=([0-9]+)$")
      set(count ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# What each long program costs, in CPU seconds of all its shards on the CI machine (the
# report's per-program totals). CTest starts the dearest entries first when it has no times
# of its own yet, as on a fresh clone: a long shard started last would run on alone while
# the other core idles. A program not named here is taken as cheap.
set(QUILLION_TEST_COSTS
  brindle_internal_tests=310 burn_tests=245 gui_mp3_tests=160 dpm_tests=121
  gui_audio_window_tests=115 brindle_samples_tests=77 mp3enc_encoder_tests=74 daskin_tests=72
  gui_data_window_tests=69 mp3enc_tests=66 corvel_tests=66 track_tests=46
  gui_vcd_window_tests=43 gui_burn_tests=41 corvel_transport_tests=40 gui_shell_tests=35
  mp3enc_quality_tests=34 decoder_plugin_tests=34 mpeg_scanner_tests=29 gui_copy_window_tests=29
  brindle_h264_decode_tests=28 ferrule_tests=26 burn_run_tests=20 vcd_disc_tests=19
  brindle_dvd_title_tests=19)

# The COST of one of the program's `shards` entries (0 when the program is not listed).
function(quillion_test_cost name shards out)
  set(cost 0)
  foreach(row IN LISTS QUILLION_TEST_COSTS)
    if(row MATCHES "^${name}=([0-9]+)$")
      math(EXPR cost "${CMAKE_MATCH_1} / ${shards}")
    endif()
  endforeach()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()
