// The readers that take a path read the fuzz input from a file of this process's own in memory
// (/dev/shm, else /tmp), rewritten for each input and removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline std::string &fuzz_file_path()
{
    static std::string path;
    return path;
}

inline void fuzz_remove_file()
{
    if (!fuzz_file_path().empty()) unlink(fuzz_file_path().c_str());
}

inline const char *fuzz_write_file(const uint8_t *data, size_t size, const char *extension)
{
    std::string &path = fuzz_file_path();
    if (!path.empty() && path.compare(path.size() - strlen(extension), std::string::npos, extension) != 0)
        fuzz_remove_file();
    if (path.empty()) atexit(fuzz_remove_file);
    path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/corvenlake-fuzz-" +
           std::to_string(getpid()) + extension;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size && fwrite(data, 1, size, f) != size) __builtin_trap();
    fclose(f);
    return path.c_str();
}
