#!/usr/bin/env bash
# Rewrites the NTFS fixture images of the volume tests and their oracles. Run by hand, as root, on a
# machine with /dev/fuse: only a mounted volume can be given folders, hard links, DOS names and
# attributes. The build and CI only use what this script committed.
#
# Each oracle has one line per name: record, parent record, size, folder flag (1/0), name, separated
# by tabs. The record number is the inode number that the mount reports.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then echo "make_images.sh: run as root" >&2; exit 1; fi
missing=""
command -v mkntfs >/dev/null 2>&1 || missing="$missing ntfs-3g"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
if [ -n "$missing" ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
fi

work=$(mktemp -d)
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
  if mountpoint -q "$mnt"; then umount "$mnt"; fi
  rm -rf "$work"
}
trap cleanup EXIT

new_image() {
  rm -f "$1"
  truncate -s 64M "$1"
  mkntfs -F -f -q "$1"
  ntfs-3g "$1" "$mnt"
}

write_oracle() {
  python3 - "$mnt" "$1" <<'PY'
import os, stat, sys
root, out = sys.argv[1], sys.argv[2]
rows = []
top = os.stat(root)
rows.append((top.st_ino, top.st_ino, 0, 1, "."))
for folder, dirs, files in os.walk(root):
    parent = os.stat(folder).st_ino
    for name in dirs:
        st = os.lstat(os.path.join(folder, name))
        rows.append((st.st_ino, parent, 0, 1, name))
    for name in files:
        st = os.lstat(os.path.join(folder, name))
        rows.append((st.st_ino, parent, st.st_size, 0, name))
rows.sort()
with open(out, "w", encoding="utf-8", newline="\n") as f:
    for r in rows:
        f.write("%d\t%d\t%d\t%d\t%s\n" % r)
PY
}

finish_image() {
  write_oracle "$2"
  umount "$mnt"
  bzip2 -9 -c "$1" > "$1.bz2"
  rm -f "$1"
}

# basic.img: nested folders with non-ASCII names, a second hard link, a hidden file, a Win32+DOS
# pair, empty, resident and non-resident files, a fixed date and a file with 150 hard links.
new_image "$work/basic.img"
python3 - "$mnt" <<'PY'
import os, sys
m = sys.argv[1]
def write(path, data):
    with open(os.path.join(m, path), "wb") as f:
        f.write(data)
os.makedirs(os.path.join(m, "Dokumente", "Übersicht", "日本語"))
os.makedirs(os.path.join(m, "links"))
write("Dokumente/Übersicht/日本語/résumé.txt", b"hello\n")
write("Dokumente/notes.txt", b"n" * 100)
write("empty.txt", b"")
write("resident.txt", b"r" * 200)
write("large.bin", bytes(range(256)) * 400)
os.link(os.path.join(m, "Dokumente/notes.txt"), os.path.join(m, "notes-link.txt"))
write("hidden.txt", b"h")
os.setxattr(os.path.join(m, "hidden.txt"), "system.ntfs_attrib_be", (0x22).to_bytes(4, "big"))
write("Long file name.text", b"dos pair")
os.setxattr(os.path.join(m, "Long file name.text"), "system.ntfs_dos_name", b"LONGFI~1.TXT")
write("dated.txt", b"d")
# 2001-02-03 04:05:06 UTC
os.utime(os.path.join(m, "dated.txt"), (981173106, 981173106))
write("links/multi-000.dat", b"m" * 3000)
for i in range(1, 150):
    name = "multi-%03d.dat" % i
    if i == 149:
        name = "multi-" + "long" * 30 + ".dat"
    os.link(os.path.join(m, "links/multi-000.dat"), os.path.join(m, "links", name))
PY
finish_image "$work/basic.img" "$here/basic.oracle"
mv "$work/basic.img.bz2" "$here/basic.img.bz2"

# frag.img: an MFT in many runs. Forty 1 MB files hold clusters between MFT extensions; deleting
# every other one leaves holes that the growing MFT fills.
new_image "$work/frag.img"
python3 - "$mnt" <<'PY'
import os, sys
m = sys.argv[1]
os.makedirs(os.path.join(m, "fill"))
for i in range(40):
    with open(os.path.join(m, "fill", "big%02d.bin" % i), "wb") as f:
        f.write(b"\xAA" * (1 << 20))
for i in range(0, 40, 2):
    os.remove(os.path.join(m, "fill", "big%02d.bin" % i))
os.makedirs(os.path.join(m, "many"))
for i in range(12000):
    sub = os.path.join(m, "many", "d%02d" % (i % 50))
    if i < 50:
        os.makedirs(sub)
    with open(os.path.join(sub, "f%05d.txt" % i), "wb") as f:
        f.write(b"x" * (i % 7))
PY
finish_image "$work/frag.img" "$here/frag.oracle"
mv "$work/frag.img.bz2" "$here/frag.img.bz2"
ls -l "$here"
