// The targets whose files are bzip2 streams hand the fuzz input to the reader compressed, since
// random bytes rarely survive bzip2's checks: the fuzzer then works on what the stream holds.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string fuzz_bzip2(const uint8_t *data, size_t size)
{
    std::string out(size + size / 100 + 1024, '\0');
    unsigned int out_size = unsigned(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &out_size, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                                 unsigned(size), 1, 0, 30) != BZ_OK)
        __builtin_trap();
    out.resize(out_size);
    return out;
}
