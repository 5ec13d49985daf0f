// The inputs of the targets that read a socket: option bytes, then the sizes of the pieces in
// which the stand-in's recv hands the rest over.
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Splits the input into its `header` option bytes (the last of which counts, in its low 4 bits,
// the piece sizes that follow) and the bytes a socket hands over in those pieces, and queues them
// for recv; at their end recv reports the peer's close when `closed` is set, else that it would
// block. The bytes go to `bytes`, a block of their own size, so that a read past them is a heap
// overflow. False when the input is too short.
inline bool fuzz_socket_feed(const uint8_t *data, size_t size, size_t header, int closed,
                             std::vector<uint8_t> &bytes)
{
    if (size < header) return false;
    size_t piece_count = data[header - 1] & 15;
    if (size < header + piece_count) return false;
    bytes.assign(data + header + piece_count, data + size);
    win32_socket_input(bytes.data(), bytes.size(), data + header, piece_count, closed);
    return true;
}
