#!/bin/sh
# Runs the full-disk cases of a test program on a file system of their own (a tmpfs, which only
# root may mount) of the given size, named to them in CORVENLAKE_FULL_DISK, and unmounts it
# whatever they answer.
# Usage: full_disk_test.sh <size, as mount takes it> <gtest filter>
#        <emulator and its loader...> <test program>
set -u
size=$1
filter=$2
shift 2
folder=$(mktemp -d "${TMPDIR:-/tmp}/corvenlake-full-disk.XXXXXX") || exit 1
if ! mount -t tmpfs -o "size=$size" corvenlake-full-disk "$folder"; then
    echo "cannot mount a tmpfs on $folder (root is needed)" >&2
    rmdir "$folder"
    exit 1
fi
trap 'umount "$folder" && rmdir "$folder"' EXIT
CORVENLAKE_FULL_DISK=$folder "$@" --gtest_filter="$filter"
