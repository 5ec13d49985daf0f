// The readers that take a path read the fuzz input from a file in a folder of this process's own
// in memory (/dev/shm, else /tmp), rewritten for each input; the folder goes when the process ends.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

struct fuzz_folder {
    std::string path;
    std::set<std::string> files;
};

inline fuzz_folder &fuzz_folder_get()
{
    static fuzz_folder folder;
    return folder;
}

inline void fuzz_folder_remove()
{
    fuzz_folder &f = fuzz_folder_get();
    for (const std::string &name : f.files) unlink((f.path + "/" + name).c_str());
    rmdir(f.path.c_str());
}

// The folder, made on first use.
inline const char *fuzz_folder_path()
{
    fuzz_folder &f = fuzz_folder_get();
    if (f.path.empty()) {
        f.path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/corvenlake-fuzz-" +
                 std::to_string(getpid());
        mkdir(f.path.c_str(), 0700);
        atexit(fuzz_folder_remove);
    }
    return f.path.c_str();
}

// Writes the bytes as the named file of the folder and returns its full path (valid until the next call).
inline const char *fuzz_write_file(const uint8_t *data, size_t size, const char *name)
{
    static std::string path;
    path = std::string(fuzz_folder_path()) + "/" + name;
    fuzz_folder_get().files.insert(name);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size && fwrite(data, 1, size, f) != size) __builtin_trap();
    fclose(f);
    return path.c_str();
}
