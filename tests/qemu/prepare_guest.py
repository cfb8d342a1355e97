#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prepares what the QEMU guest boots from: the kernel as an uncompressed ELF (QEMU starts
it through its PVH entry, which skips the boot loader and the in-kernel decompressor) and an
initramfs holding busybox, the SCSI and CD-ROM modules, the guest test program with the
shared libraries it needs, the disc images (made by our ISO9660 producer, read back by
isoinfo and xorriso here) and an /init that runs the program. Beside them: the HFS Plus,
hybrid, UDF and Rock Ridge discs the guest mounts from drives of their own, each with its
expected listing.

Exit status 0 when prepared, 77 when something the guest needs is not installed (the tests
then skip), 1 on any other failure."""

import argparse
import gzip
import hashlib
import lzma
import os
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
from pathlib import Path

SKIP = 77

# Loaded in this order; each line is one transport's chain after the common SCSI part.
MODULES = [
    "scsi_common", "scsi_mod", "cdrom", "sr_mod", "sg",
    "virtio_ring", "virtio", "virtio_pci_modern_dev", "virtio_pci_legacy_dev", "virtio_pci", "virtio_scsi",
    "libata", "ata_piix", "libahci", "ahci",
    # the kernel's own file-system readers, the strictest check of our volumes
    "isofs", "hfs", "hfsplus", "nls_utf8", "mac_roman", "crc_itu_t", "udf",
]


def fail(message, code=1):
    print("prepare_guest: " + message, file=sys.stderr)
    sys.exit(code)


def newest_kernel():
    kernels = []
    for path in Path("/boot").glob("vmlinuz-*"):
        version = path.name[len("vmlinuz-"):]
        if Path("/lib/modules", version, "modules.dep").exists():
            kernels.append((version, path))
    if not kernels:
        return None
    kernels.sort(key=lambda k: [int(p) if p.isdigit() else p for p in re.split(r"[.-]", k[0])])
    return kernels[-1]


def unpack_vmlinux(bzimage: bytes) -> bytes:
    """The ELF inside a bzImage: the setup header names where the compressed payload starts
    (boot protocol 2.08+, payload_offset at 0x248, payload_length at 0x24c)."""
    if bzimage[0x202:0x206] != b"HdrS" or struct.unpack_from("<H", bzimage, 0x206)[0] < 0x208:
        raise ValueError("not a bzImage with payload fields")
    setup_sects = bzimage[0x1F1] or 4
    offset, length = struct.unpack_from("<II", bzimage, 0x248)
    start = (setup_sects + 1) * 512 + offset
    payload = bzimage[start:start + length]
    if payload.startswith(b"\xfd7zXZ\x00"):
        elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(payload)
    elif payload.startswith(b"\x1f\x8b"):
        elf = gzip.decompress(payload)
    else:
        raise ValueError("payload compression not handled (%r)" % payload[:6])
    if not elf.startswith(b"\x7fELF"):
        raise ValueError("payload is not an ELF image")
    return elf


class Cpio:
    """A 'newc' archive written directly, so that device nodes need no root."""

    def __init__(self):
        self.data = bytearray()
        self.ino = 1

    def _entry(self, name, mode, body=b"", rdev=(0, 0)):
        fields = [self.ino, mode, 0, 0, 1, 0, len(body), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        self.ino += 1
        self.data += b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, body)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def chardev(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def shared_libraries(program):
    """The program's shared-library closure as the dynamic loader resolves it on this host."""
    out = subprocess.run(["ldd", str(program)], capture_output=True, text=True)
    if out.returncode != 0:
        return []  # a static program
    libs = []
    for line in out.stdout.splitlines():
        match = re.search(r"(/\S+)\s+\(0x", line)
        if match:
            libs.append(Path(match.group(1)))
    return libs


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules.order); do
  insmod /modules/$m.ko || echo "QUILLION-GUEST: insmod $m failed"
done
n=0
while [ ! -e /dev/sr0 ] || [ ! -e /dev/sg0 ]; do
  n=$((n + 1))
  if [ $n -gt 200 ]; then echo "QUILLION-GUEST: no drive appeared"; poweroff -f; fi
  usleep 50000
done
stty -echo </dev/console
scenario=$(sed -n 's/.*quillion.scenario=\([^ ]*\).*/\1/p' /proc/cmdline)
case "$scenario" in
mount:*)
  # Each item is mount:<drive>:<fs>: the disc in the drive whose model the host set to
  # QCD<drive>, mounted read-only by the kernel's <fs> driver; every file's checksum and every
  # folder, tagged with the item. The drive is found by that label, not by probe order.
  mkdir -p /mnt
  for item in $(echo "$scenario" | tr , ' '); do
    pair=${item#mount:}
    drive=${pair%%:*}
    fs=${pair#*:}
    # A trailing ":attr" asks for every entry's mode, owner, group, device and link target.
    attrs=""
    case "$fs" in *:attr) fs=${fs%:attr}; attrs=1;; esac
    dev=""
    n=0
    while [ -z "$dev" ] && [ $n -le 200 ]; do
      for block in /sys/block/sr*; do
        [ -r "$block/device/model" ] || continue
        set -- $(cat "$block/device/model")
        [ "$1" = "QCD$drive" ] && [ -e "/dev/${block##*/}" ] && dev=/dev/${block##*/}
      done
      [ -z "$dev" ] && usleep 50000
      n=$((n + 1))
    done
    if [ -z "$dev" ]; then
      echo "QUILLION-CHECK FAIL no drive QCD$drive"
      continue
    fi
    echo "QUILLION-DRIVE QCD$drive is $dev"
    options=ro
    [ "$fs" = hfs ] && options=ro,codepage=macroman,iocharset=utf8
    [ "$fs" = hfsplus ] && options=ro,nls=utf8
    [ "$fs" = iso9660 ] && options=ro,iocharset=utf8
    if mount -t "$fs" -o "$options" "$dev" /mnt; then
      # One md5sum for many files: thousands of processes would take minutes in the guest.
      (cd /mnt && find . -type f -exec md5sum {} + | while IFS= read -r sum; do echo "QUILLION-FILE $pair $sum"; done
       find . -type d | while IFS= read -r d; do [ "$d" = . ] || echo "QUILLION-DIR $pair $d"; done
       [ -z "$attrs" ] || find . ! -path . | while IFS= read -r e; do
         t=""
         [ -L "$e" ] && t=" -> $(readlink "$e")"
         echo "QUILLION-ATTR $pair $(stat -c '%f %u %g %t %T' "$e") $e$t"
       done)
      umount /mnt
      echo "QUILLION-RESULT: PASS $item"
    else
      echo "QUILLION-CHECK FAIL mount -t $fs $dev (QCD$drive)"
      dmesg | tail -15
    fi
  done
  poweroff -f
  ;;
esac
/quillion-guest "$scenario" </dev/console >/dev/console 2>&1
poweroff -f
"""


def write_tree(tree: Path, volume: str, kbytes: int, roman_names: bool = False, many_files: int = 0):
    """A few files, every name and byte derived from the volume, so that no two discs share a
    name, a size or file data: a stale read after a media change cannot pass for the new disc.
    One file of `kbytes` KiB plus an odd tail (so its last block is partly padding), a folder
    two levels deep and a name outside ASCII (É and é, which the ISO9660 names cannot hold and
    Joliet keeps). With `many_files`, a folder of that many one-byte files."""
    rng = random.Random(volume)
    tag = volume.rsplit("_", 1)[-1].lower()
    shutil.rmtree(tree, ignore_errors=True)
    nested = tree / ("Folder " + tag) / (tag + " inside")
    nested.mkdir(parents=True)
    (tree / ("DATA-%s.BIN" % tag.upper())).write_bytes(rng.randbytes(kbytes * 1024 + 2 * len(volume) + 1))
    (tree / "README.TXT").write_text("Quillion QEMU fixture %s\n" % volume)
    (nested / ("notes-%s.txt" % tag)).write_text(("%s nested line\n" % volume) * (40 + len(tag)))
    (tree / ("\u00c9t\u00e9 %s.txt" % tag)).write_bytes(rng.randbytes(3000 + len(volume)))
    if roman_names:
        # One file per printable Mac Roman byte, named by that byte and its code: siblings
        # differing from their first byte on, each opened by name through the driver's catalog
        # search. Left out: ':' (the HFS separator), '/' (no Linux name holds it), and 0xC6 and
        # 0xF0, which the kernel's macroman codepage lists as '?'.
        roman = tree / "Roman"
        roman.mkdir()
        for code in range(0x20, 0x100):
            if code in (0x2F, 0x3A, 0xC6, 0xF0):
                continue
            name = bytes([code]).decode("mac_roman") + "-%02x" % code
            (roman / name).write_bytes((name + "\n").encode("utf-8"))
    if many_files:
        many = tree / "Many"
        many.mkdir()
        for i in range(many_files):
            (many / ("file %05d" % i)).write_bytes(bytes([ord("a") + i % 26]))


def hfs_catalog_has_map_nodes(image: Path):
    """Whether the catalog of the HFS volume behind the image's partition map has outgrown
    its header node's map: the header node then links to a map node."""
    data = image.read_bytes()
    entries = struct.unpack_from(">I", data, 512 + 4)[0]
    for i in range(1, entries + 1):
        entry = 512 * i
        if data[entry:entry + 2] != b"PM":
            break
        if data[entry + 48:entry + 57] == b"Apple_HFS":
            volume = struct.unpack_from(">I", data, entry + 8)[0] * 512
            mdb = volume + 1024
            block_bytes = struct.unpack_from(">I", data, mdb + 20)[0]
            first_sector = struct.unpack_from(">H", data, mdb + 28)[0]
            catalog_start = struct.unpack_from(">H", data, mdb + 150)[0]
            header = volume + first_sector * 512 + catalog_start * block_bytes
            return struct.unpack_from(">I", data, header)[0] != 0
    return False


def write_udf_tree(tree: Path, volume: str):
    """Names outside ASCII, an empty file, a file over many blocks, a folder two levels deep,
    a folder of sixty entries (its directory spans several blocks) and the DVD-Video folder,
    which that mode lays out first."""
    rng = random.Random(volume)
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "sub" / "deeper").mkdir(parents=True)
    (tree / "many").mkdir()
    (tree / "VIDEO_TS").mkdir()
    (tree / "a.txt").write_text("alpha\n")
    (tree / "empty.bin").write_bytes(b"")
    (tree / "\u00dcn\u00ef code \u2713.txt").write_bytes(rng.randbytes(3000))
    (tree / "sub" / "deeper" / "b.bin").write_bytes(rng.randbytes(100000))
    for i in range(60):
        (tree / "many" / ("entry number %d.dat" % i)).write_bytes(rng.randbytes(10 + i))
    vmg = b"DVDVIDEO-VMG".ljust(3 * 2048, b"\0")
    (tree / "VIDEO_TS" / "VIDEO_TS.IFO").write_bytes(vmg)
    (tree / "VIDEO_TS" / "VIDEO_TS.BUP").write_bytes(vmg)


def write_rock_ridge_tree(tree: Path, volume: str):
    """What Rock Ridge carries beside names, under level-1 names in lower case (the kernel
    shows a level-1 name so when Rock Ridge gives no other): files and a folder with their
    own permission bits, symbolic links (a 300-byte target over ten components, "..", ".",
    an absolute one), and, for root, other owners and a character and a block device."""
    rng = random.Random(volume)
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "dir").mkdir(parents=True)
    (tree / "file.txt").write_bytes(rng.randbytes(1500))
    (tree / "run.sh").write_text("#!/bin/sh\necho %s\n" % volume)
    (tree / "dir" / "inner.txt").write_text("inside %s\n" % volume)
    os.chmod(tree / "file.txt", 0o640)
    os.chmod(tree / "run.sh", 0o755)
    os.chmod(tree / "dir", 0o750)
    long_target = "/".join(chr(ord("a") + i) * (21 if i == 0 else 30) for i in range(10))
    for name, target in [("long", long_target), ("up", "../.."), ("here", "."),
                         ("abs", "/usr/share/doc"), ("mixed", "./dir/../file.txt")]:
        os.symlink(target, tree / name)
    if os.geteuid() == 0:
        os.mknod(tree / "tty", stat.S_IFCHR | 0o620, os.makedev(4, 64))
        os.mknod(tree / "disk", stat.S_IFBLK | 0o660, os.makedev(7, 3))
        os.lchown(tree / "file.txt", 1234, 2345)
        os.lchown(tree / "up", 321, 456)


def write_names_tree(tree: Path, volume: str):
    """Names that one file system once refused and the others wrote: one that is not valid
    UTF-8 (Latin-1 "cafe" with an acute e) and 1001 names longer than 31 characters in one
    folder, each file with bytes of its own."""
    rng = random.Random(volume)
    shutil.rmtree(tree, ignore_errors=True)
    (tree / "long").mkdir(parents=True)
    with open(os.path.join(os.fsencode(tree), b"caf\xe9.txt"), "wb") as f:
        f.write(rng.randbytes(1200))
    for i in range(1, 1002):
        (tree / "long" / ("a name longer than any HFS name %04d.dat" % i)).write_bytes(
            rng.randbytes(40 + i))


def attribute_lines(root: Path):
    """Every entry below `root` as the guest prints it for a mount with ":attr": mode in hex,
    owner, group, device major and minor in hex, "./path", and " -> target" for a link."""
    lines = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = Path(folder) / name
            st = os.lstat(path)
            device = stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode)
            line = "%x %d %d %x %x ./%s" % (st.st_mode, st.st_uid, st.st_gid,
                                            os.major(st.st_rdev) if device else 0,
                                            os.minor(st.st_rdev) if device else 0,
                                            path.relative_to(root))
            if stat.S_ISLNK(st.st_mode):
                line += " -> " + os.readlink(path)
            lines.append(line)
    return sorted(lines)


def tree_contents(root: Path):
    """Relative path -> bytes for plain files, None for folders; links and device nodes
    are neither, as the guest's listing (find -type f, -type d) leaves them out."""
    out = {}
    for path in root.rglob("*"):
        if path.is_symlink():
            continue
        if path.is_dir():
            out[str(path.relative_to(root))] = None
        elif path.is_file():
            out[str(path.relative_to(root))] = path.read_bytes()
    return out


def remove_tree(path: Path):
    """Removes a folder that an extraction may have left without write permission."""
    if not path.exists():
        return
    for folder, _, _ in os.walk(path):
        os.chmod(folder, 0o755)
    shutil.rmtree(path)


def cross_check(image: Path, tree: Path, volume: str, work: Path):
    """Reads our image back with readers that share no code with our producer: isoinfo for the
    volume descriptor, xorriso for the Joliet tree, extracted and compared with the source."""
    env = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")
    info = subprocess.run(["isoinfo", "-d", "-i", str(image)], capture_output=True, text=True, env=env)
    fields = dict(line.split(": ", 1) for line in info.stdout.splitlines() if ": " in line)
    blocks = image.stat().st_size // 2048
    if fields.get("Volume id") != volume or fields.get("Volume size is") != str(blocks):
        fail("isoinfo reads %s as volume %r of %r blocks, not %r of %d:\n%s" % (
            image.name, fields.get("Volume id"), fields.get("Volume size is"), volume, blocks, info.stdout))
    if "Joliet" not in info.stdout:
        fail("isoinfo finds no Joliet tree in %s" % image.name)
    extracted = work / (image.name + ".extracted")
    remove_tree(extracted)
    run = subprocess.run(["xorriso", "-abort_on", "FAILURE", "-indev", str(image), "-osirrox", "on",
                          "-extract", "/", str(extracted)], capture_output=True, text=True, env=env)
    if run.returncode != 0:
        fail("xorriso cannot extract %s:\n%s" % (image.name, run.stderr))
    got, wanted = tree_contents(extracted), tree_contents(tree)
    remove_tree(extracted)
    if got != wanted:
        differ = sorted(p for p in set(got) | set(wanted) if got.get(p, b"?") != wanted.get(p, b"?"))
        fail("%s read back by xorriso differs from its folder: %s" % (image.name, ", ".join(differ)))


def make_iso(out: Path, name: str, volume: str, kbytes: int, tool: Path):
    """A data disc made by our own ISO9660 producer from a small deterministic tree; the guest
    compares every block the drive serves with it."""
    tree = out / (name + ".tree")
    write_tree(tree, volume, kbytes)
    tmp = out / (name + ".tmp")
    made = subprocess.run([str(tool), str(tree), volume, str(tmp)], capture_output=True, text=True)
    if made.returncode != 0:
        fail("%s could not make %s:\n%s" % (tool.name, name, made.stderr))
    if tmp.stat().st_size % 2048 != 0 or tmp.stat().st_size < 18 * 2048:
        fail("%s made %s of %d bytes" % (tool.name, name, tmp.stat().st_size))
    cross_check(tmp, tree, volume, out)
    shutil.rmtree(tree)
    os.replace(tmp, out / name)
    return out / name


def make_mounted(out: Path, name: str, volume: str, code: str, tool: Path, fill):
    """A disc the guest mounts (data disc format `code`: HFS, HFS Plus, a hybrid or UDF; "rr"
    for ISO9660 with Rock Ridge) made by our producers from the tree `fill` writes, with
    "<name>.md5" beside it: every file's checksum and path and every folder's path
    ("./folder/"), as the guest prints them for the mounted volume; and "<name>.attrs", what
    it prints of every entry when asked for attributes."""
    tree = out / (name + ".tree")
    fill(tree)
    tmp = out / (name + ".tmp")
    made = subprocess.run([str(tool), str(tree), volume, str(tmp), code], capture_output=True, text=True)
    if made.returncode != 0:
        fail("%s could not make %s:\n%s" % (tool.name, name, made.stderr))
    lines = []
    for path, body in sorted(tree_contents(tree).items()):
        lines.append("./%s/" % path if body is None else "%s  ./%s" % (hashlib.md5(body).hexdigest(), path))
    # A name that is not UTF-8 keeps its bytes; such a disc is compared by checksums alone.
    (out / (name + ".md5")).write_text("\n".join(lines) + "\n", errors="surrogateescape")
    (out / (name + ".attrs")).write_text("\n".join(attribute_lines(tree)) + "\n",
                                         errors="surrogateescape")
    shutil.rmtree(tree)
    os.replace(tmp, out / name)


def shared_blocks(a: bytes, b: bytes):
    """LBAs past the system area where two discs hold the same bytes. Only the volume
    descriptor set terminator may repeat: it is the same on every disc."""
    same = []
    for lba in range(16, min(len(a), len(b)) // 2048):
        block = a[lba * 2048:(lba + 1) * 2048]
        if block == b[lba * 2048:(lba + 1) * 2048] and block[:7] != b"\xff" + b"CD001\x01":
            same.append(lba)
    return same


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--make-disc", required=True, type=Path,
                        help="the tool that makes a disc image from a folder with our ISO9660 producer")
    parser.add_argument("--iso", action="append", default=[],
                        help="name:VOLUME:kilobytes (of its largest file), a data disc made here and put in the "
                             "guest's /fixture")
    parser.add_argument("--mac", action="append", default=[],
                        help="name:VOLUME:kilobytes:code[:roman][:files=N], an HFS, HFS Plus or hybrid disc "
                             "(data disc format code) made here for the guests that mount it; roman adds a "
                             "folder with a name for every printable Mac Roman byte, files=N a folder of N "
                             "one-byte files, which must take an HFS catalog past its header node's map")
    parser.add_argument("--udf", action="append", default=[],
                        help="name:VOLUME:code, a UDF disc (data disc format code) made here for the guests "
                             "that mount it")
    parser.add_argument("--rr", action="append", default=[],
                        help="name:VOLUME, an ISO9660 disc with Rock Ridge made here for the guests that mount "
                             "it, with the attributes of its entries in <name>.attrs")
    parser.add_argument("--names", action="append", default=[],
                        help="name:VOLUME:code, a disc (data disc format code) of names one file system once "
                             "refused: one that is not UTF-8 and 1001 long look-alikes")
    args = parser.parse_args()

    found = newest_kernel()
    busybox = shutil.which("busybox") or "/bin/busybox"
    if not found:
        fail("no kernel with modules in /boot (package linux-image-amd64)", SKIP)
    if not Path(busybox).exists():
        fail("no busybox (package busybox-static)", SKIP)
    for tool, package in [("isoinfo", "genisoimage"), ("xorriso", "xorriso")]:
        if not shutil.which(tool):
            fail("no %s (package %s)" % (tool, package), SKIP)
    if shared_libraries(busybox):
        fail("busybox is not statically linked (package busybox-static)", SKIP)
    version, bzimage = found
    args.out.mkdir(parents=True, exist_ok=True)

    try:
        elf = unpack_vmlinux(bzimage.read_bytes())
    except (OSError, ValueError, lzma.LZMAError) as e:
        fail("cannot unpack %s: %s" % (bzimage, e), SKIP)

    archive = Cpio()
    for d in ["bin", "dev", "proc", "sys", "modules", "fixture", "lib", "lib64", "usr", "usr/lib", "tmp"]:
        archive.directory(d)
    archive.chardev("dev/console", 5, 1)
    archive.file("bin/busybox", Path(busybox).read_bytes(), 0o755)
    archive.file("init", INIT.encode(), 0o755)

    moddir = Path("/lib/modules", version)
    deps = {}
    for line in (moddir / "modules.dep").read_text().splitlines():
        name = line.split(":", 1)[0]
        deps[Path(name).name.split(".ko")[0].replace("-", "_")] = name
    order = []
    for module in MODULES:
        if module not in deps:
            continue  # built into this kernel
        path = moddir / deps[module]
        if path.suffix != ".ko":
            fail("module %s is compressed (%s); the guest's insmod takes plain .ko files" % (module, path))
        archive.file("modules/%s.ko" % module, path.read_bytes())
        order.append(module)
    archive.file("modules.order", ("\n".join(order) + "\n").encode())

    archive.file("quillion-guest", args.program.read_bytes(), 0o755)
    made = set()
    for lib in shared_libraries(args.program):
        real = lib.resolve()
        target = str(lib).lstrip("/")
        parts = Path(target).parts
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i])
            if folder not in made and folder not in ("lib", "lib64", "usr", "usr/lib"):
                archive.directory(folder)
                made.add(folder)
        archive.file(target, real.read_bytes(), 0o755)
    discs = {}
    for spec in args.iso:
        name, volume, kbytes = spec.split(":")
        discs[name] = make_iso(args.out, name, volume, int(kbytes), args.make_disc).read_bytes()
        archive.file("fixture/" + name, discs[name])
    for spec in args.mac:
        name, volume, kbytes, code, *extra = spec.split(":")
        files = int(next((e[len("files="):] for e in extra if e.startswith("files=")), "0"))
        make_mounted(args.out, name, volume, code, args.make_disc,
                     lambda tree, v=volume, k=int(kbytes), r="roman" in extra, n=files: write_tree(tree, v, k, r, n))
        if files and not hfs_catalog_has_map_nodes(args.out / name):
            fail("%d files leave the catalog of %s within its header node's map" % (files, name))
    for spec in args.udf:
        name, volume, code = spec.split(":")
        make_mounted(args.out, name, volume, code, args.make_disc, lambda tree, v=volume: write_udf_tree(tree, v))
    for spec in args.rr:
        name, volume = spec.split(":")
        make_mounted(args.out, name, volume, "rr", args.make_disc,
                     lambda tree, v=volume: write_rock_ridge_tree(tree, v))
    for spec in args.names:
        name, volume, code = spec.split(":")
        make_mounted(args.out, name, volume, code, args.make_disc, lambda tree, v=volume: write_names_tree(tree, v))
    names = sorted(discs)
    for i, first in enumerate(names):
        for second in names[i + 1:]:
            same = shared_blocks(discs[first], discs[second])
            if same:
                fail("%s and %s hold the same bytes at blocks %s: a stale read there would pass" % (
                    first, second, ", ".join(map(str, same[:10]))))

    # Written beside, then renamed: a guest that boots from the old files keeps them.
    for name, body in [("vmlinux", elf), ("initramfs.cpio.gz", gzip.compress(archive.finish(), 1))]:
        tmp = args.out / (name + ".tmp")
        tmp.write_bytes(body)
        os.replace(tmp, args.out / name)
    (args.out / "kernel-version").write_text(version + "\n")
    print("prepare_guest: kernel %s, %d modules" % (version, len(order)))


if __name__ == "__main__":
    main()
