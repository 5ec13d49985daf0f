#!/bin/sh
# Runs the full-disk cases of os_tests on a file system of 1 MB of their own (a tmpfs, which only
# root may mount), and unmounts it whatever they answer.
# Usage: full_disk_test.sh <emulator and its loader...> <os_tests.exe>
set -u
folder=$(mktemp -d "${TMPDIR:-/tmp}/corvenlake-full-disk.XXXXXX") || exit 1
if ! mount -t tmpfs -o size=1m corvenlake-full-disk "$folder"; then
    echo "cannot mount a tmpfs on $folder (root is needed)" >&2
    rmdir "$folder"
    exit 1
fi
trap 'umount "$folder" && rmdir "$folder"' EXIT
CORVENLAKE_FULL_DISK=$folder "$@" --gtest_filter='OsWriteFullDiskIsolated.*'
