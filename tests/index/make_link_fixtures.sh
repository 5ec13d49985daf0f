#!/bin/sh
# Makes the folder trees with links that the *LinksIsolated suites scan. Only the Linux side can
# make links that Wine reports as reparse-point folders, so this runs before them, on the build
# machine. $1 is the test prefix; the trees land in C:\index-links.
set -eu
root="$1/drive_c/index-links"
rm -rf "$root"
# A tree holding two links to its own top folder: one beside the real folders, one inside one.
mkdir -p "$root/loop/a" "$root/loop/b"
echo a > "$root/loop/a/fa.txt"
echo b > "$root/loop/b/fb.txt"
echo t > "$root/loop/top.txt"
ln -sfn . "$root/loop/self"
ln -sfn .. "$root/loop/a/up"
# A tree holding a link to a sibling tree, scanned from their common parent.
mkdir -p "$root/pair/tree/inner" "$root/pair/other/deep"
echo i > "$root/pair/tree/inner/fi.txt"
echo o > "$root/pair/other/fo.txt"
echo d > "$root/pair/other/deep/fd.txt"
ln -sfn ../other "$root/pair/tree/to_other"
