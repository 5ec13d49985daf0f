/*
 * Registers a host folder as a volume under a made-up name and drops the registration when the
 * object dies. The boot record is written first, since the registration is only tried when that
 * worked; `registered` holds the outcome of both.
 */
#include "support/folder_volume.h"

#include <windows.h>

#include "os/os_volume.h"
#include "os/os_volume_folder.h"
#include "os/os_volume_image.h"
#include "support/harness.h"

namespace {

int folder_volume_counter;

}

FolderVolume::FolderVolume(const std::string &host_folder, bool root_high_, uint32_t bytes_per_sector,
                           uint64_t serial_number)
    : host(host_folder), root_high(root_high_)
{
    char id[80];
    // Process id and counter form the last 12 digits: process 1234567 gives 234567000001 for its
    // first volume.
    wsprintfA(id, "\\\\?\\Volume{00000000-2222-3333-4444-%06lu%06d}", GetCurrentProcessId() % 1000000,
              ++folder_volume_counter);
    volume = id;
    boot = files.file("boot.bin");
    journal = files.file("journal.bin");
    registered = os_volume_folder_write_boot_record(boot.c_str(), bytes_per_sector, 8, 3, 4, serial_number) &&
                 os_volume_image_register_folder(volume.c_str(), boot.c_str(), journal.c_str(), host.c_str(),
                                                 root_high ? 1 : 0);
}

FolderVolume::~FolderVolume()
{
    // This ends all registrations, including those of other FolderVolume objects still alive.
    os_volume_image_unregister_all();
}

void *FolderVolume::open() const
{
    return os_volume_open(volume.c_str(), GENERIC_READ, 0);
}

std::string FolderVolume::table_line() const
{
    return volume + "\t" + boot + "\t" + journal + "\tfolder=" + host + (root_high ? "\troot=high" : "") +
           "\n";
}

bool folder_volume_host_id(const std::string &path, uint64_t *low)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder as well as a file.
    HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    *low = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
    return ok;
}
