#!/bin/sh
# Makes the link trees of the editor's scan tests in the test prefix's drive C. Wine cannot make
# links itself, so this runs on the build machine.
#   cycle: two links back to the tree's own top folder, one of them two levels down
#   pair:  left holds a link to its sibling right
set -eu
base="$(cd "$1" && pwd)/drive_c/dialogs_links"
rm -rf "$base"
mkdir -p "$base/cycle/a/b" "$base/pair/left/in" "$base/pair/right"
: > "$base/cycle/a/b/f.txt"
: > "$base/pair/left/in/g.txt"
: > "$base/pair/right/h.txt"
ln -sfn "$base/cycle" "$base/cycle/loop"
ln -sfn "$base/cycle" "$base/cycle/a/b/back"
ln -sfn "$base/pair/right" "$base/pair/left/to_right"
