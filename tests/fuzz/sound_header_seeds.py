#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the sound header seeds into corpus/sound_header/ beside this script: small WAVE, AIFF
# and AIFF-C files, whole and cut after their headers. It overwrites the seeds it makes.
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "sound_header")


def chunk(tag, data, little):
    size = struct.pack("<I" if little else ">I", len(data))
    return tag + size + data + (b"\0" if len(data) % 2 else b"")


def wave(fmt, sound, extra=b"", data_size=None):
    data = chunk(b"data", sound, True)
    if data_size is not None:
        data = b"data" + struct.pack("<I", data_size) + sound
    body = b"WAVE" + chunk(b"fmt ", fmt, True) + extra + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def pcm_fmt(tag, channels, rate, bits):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


def extensible_fmt(channels, rate, bits, subtag):
    base = pcm_fmt(0xFFFE, channels, rate, bits)
    guid = struct.pack("<H", subtag) + bytes.fromhex("000000001000800000aa00389b71")
    return base + struct.pack("<HHI", 22, bits, 3) + guid


def extended(rate):
    exponent = 16383 + rate.bit_length() - 1
    mantissa = rate << (64 - rate.bit_length())
    return struct.pack(">HQ", exponent, mantissa)


def aiff(frames, channels, bits, rate, sound, compression=None):
    comm = struct.pack(">hIh", channels, frames, bits) + extended(rate)
    form = b"AIFF"
    if compression is not None:
        comm += compression + b"\x00\x00"
        form = b"AIFC"
    ssnd = struct.pack(">II", 0, 0) + sound
    body = form + chunk(b"COMM", comm, False) + chunk(b"SSND", ssnd, False)
    return b"FORM" + struct.pack(">I", len(body)) + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


sound = bytes(range(256)) * 4
seeds = {
    "wav16.wav": wave(pcm_fmt(1, 2, 44100, 16), sound),
    "wav24-extensible.wav": wave(extensible_fmt(2, 48000, 24, 1), sound[:960]),
    "wav-float.wav": wave(pcm_fmt(3, 1, 22050, 32), sound),
    "wav-list-before-data.wav": wave(pcm_fmt(1, 1, 8000, 8), sound,
                                     chunk(b"LIST", b"INFOISFT\x05\0\0\0tool\0", True)),
    "wav-streaming.wav": wave(pcm_fmt(1, 2, 44100, 16), sound, data_size=0xFFFFFFFF),
    "aiff16.aiff": aiff(256, 2, 16, 44100, sound),
    "aifc-sowt.aifc": aiff(256, 2, 16, 44100, sound, b"sowt"),
}
for name, data in seeds.items():
    write(name, data)
    write("cut-" + name, data[: len(data) - len(sound) // 2])
