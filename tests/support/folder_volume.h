#pragma once
// A ReFS folder volume for one test: a host folder plays the volume's tree, its boot record and
// journal files live in a temp folder of their own; every volume is unregistered at scope end.
#include <cstdint>
#include <string>

#include "support/harness.h"

class FolderVolume {
public:
    // root_high puts the root at {0, 0x600}; bytes_per_sector goes into the boot record.
    explicit FolderVolume(const std::string &host_folder, bool root_high = false,
                          uint32_t bytes_per_sector = 512, uint64_t serial_number = 0x1122334455667788ull);
    ~FolderVolume();
    FolderVolume(const FolderVolume &) = delete;
    FolderVolume &operator=(const FolderVolume &) = delete;

    // The volume opened the way the program opens it (read access).
    void *open() const;
    // The table line for CORVENLAKE_VOLUME_IMAGES.
    std::string table_line() const;

    TempDir files;
    std::string host;
    std::string volume;  // "\\?\Volume{...}"
    std::string boot;
    std::string journal;
    bool root_high;
    bool registered = false;
};

// A host file's id as the stand-in gives it: its file index, and 1.
bool folder_volume_host_id(const std::string &path, uint64_t *low);
