#pragma once
// Volume discovery lines of the image backend (os_volume_image.h) for one scope: the volumes and
// drive letters a test describes, their placeholder image and journal files in a temp folder of
// their own; each line it added is removed at scope end.
#include <string>
#include <vector>

#include "support/harness.h"

class VolumeTable {
public:
    VolumeTable() = default;
    ~VolumeTable();
    VolumeTable(const VolumeTable &) = delete;
    VolumeTable &operator=(const VolumeTable &) = delete;

    // A volume: its GUID path, then the optional tab-separated fields ("paths=R:;Q:\mnt", "fs=FAT32").
    bool volume(const std::string &guid, const std::string &fields);
    // A drive letter's own line: "S:" and its fields ("device=\??\R:\data").
    bool letter(const std::string &letter, const std::string &fields);
    // A whole line of the table, for a volume with files of its own (an NTFS image, a folder
    // volume's boot record) that discovery is to find.
    bool add(const std::string &line);

    TempDir files;

private:
    std::vector<std::string> names_;
};

// A volume GUID path in the full form, told apart by n: "\\?\Volume{0000000n-2222-...}".
std::string volume_table_guid(int n);
