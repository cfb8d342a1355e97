#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# The trees the producer benchmarks lay out, below WORK, each from a seed of its own:
#   few/    2,000 files of up to 6000 bytes in 20 folders
#   small/  20,000 such files in 200 folders
#   many/   200,000 such files in 2,000 folders
#   large/  six files of 250 MiB (1.5 GB)
# Names after WORK make only those trees; without names, small and large.
import os, sys, random

work = sys.argv[1]
wanted = sys.argv[2:] or ["small", "large"]
folders = {"few": 20, "small": 200, "many": 2000}


def small_files(name, count):
    rng = random.Random(7)
    top = os.path.join(work, name)
    for d in range(count):
        folder = os.path.join(top, "folder%04d" % d if count > 1000 else "folder%03d" % d,
                              "sub%d" % (d % 7))
        os.makedirs(folder)
        for f in range(100):
            with open(os.path.join(folder, "file_%03d.txt" % f), "wb") as out:
                out.write(rng.randbytes(rng.randint(0, 6000)))


def large_files():
    rng = random.Random(7)
    top = os.path.join(work, "large")
    os.makedirs(top)
    chunk = rng.randbytes(1 << 20)
    for i in range(6):
        with open(os.path.join(top, "movie%d.bin" % i), "wb") as out:
            for _ in range(250):
                out.write(chunk)


for name in wanted:
    if name == "large":
        large_files()
    elif name in folders:
        small_files(name, folders[name])
    else:
        sys.exit("unknown tree " + name)
