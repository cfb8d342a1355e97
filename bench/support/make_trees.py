#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# The trees the producer benchmarks lay out, below WORK, each from a seed of its own:
#   few/    2,000 files of up to 6000 bytes in 20 folders
#   small/  20,000 such files in 200 folders
#   many/   200,000 such files in 2,000 folders
#   large/  six files of 250 MiB (1.5 GB)
#   real/   20,000 files of 1 to 64 KiB (about 665 MB) in 468 folders, as a tree of documents
#           and sources has them: 5 % of the names longer than Joliet's 64 characters, 6 %
#           with letters beyond ASCII
# Names after WORK make only those trees; without names, small and large.
import os, sys, random

work = sys.argv[1]
wanted = sys.argv[2:] or ["small", "large"]
folders = {"few": 20, "small": 200, "many": 2000}
# Letters beyond ASCII for the real tree's names: Latin, Greek, Cyrillic and CJK.
foreign = "\u00e9\u00fc\u00f1\u00e7\u00e5\u00f8\u03b1\u03b2\u0434\u0436\u6587\u5b57\u65e5\u672c"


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


def real_files():
    rng = random.Random(17)
    top = os.path.join(work, "real")
    # 468 folders: 18 at the top, each with 25 below it (a few of those with none).
    paths = []
    for d in range(18):
        folder = os.path.join(top, "pkg%02d" % d)
        paths.append(folder)
        for s in range(25):
            paths.append(os.path.join(folder, "part%02d" % s))
    paths = paths[:468]
    for folder in paths:
        os.makedirs(folder, exist_ok=True)
    for f in range(20000):
        name = "file%05d" % f
        roll = rng.random()
        if roll < 0.05:
            name += "_" + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(60, 120)))
        elif roll < 0.11:
            name += "_" + "".join(rng.choice(foreign) for _ in range(rng.randint(2, 8)))
        name += rng.choice([".txt", ".h", ".html", ".gz", ".c", ""])
        with open(os.path.join(rng.choice(paths), name), "wb") as out:
            out.write(rng.randbytes(rng.randint(1024, 65536)))


for name in wanted:
    if name == "large":
        large_files()
    elif name == "real":
        real_files()
    elif name in folders:
        small_files(name, folders[name])
    else:
        sys.exit("unknown tree " + name)
