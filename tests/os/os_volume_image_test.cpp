#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>

#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"

namespace {

NtfsImage image_with_records()
{
    NtfsImage image;
    image.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"twenty.txt", 10, false, 3));
    image.set(22, NtfsRecord(1024, 4, 0).finish());  // a free record
    image.set(23, ntfs_simple_record(NTFS_ROOT_FRN, u"last.txt", 10, false));
    return image;
}

struct FileRecord {
    BOOL ok;
    DWORD error;
    uint64_t frn;
    uint16_t sequence;
};

FileRecord get_record(HANDLE volume, uint64_t number, DWORD size = 12 + 1024)
{
    alignas(8) uint8_t out[4096];
    DWORD bytes = 0;
    FileRecord r = {};
    r.ok = os_device_io_control(volume, FSCTL_GET_NTFS_FILE_RECORD, &number, sizeof number, out, size, &bytes,
                                nullptr);
    r.error = r.ok ? 0 : GetLastError();
    if (r.ok) {
        std::memcpy(&r.frn, out, 8);
        std::memcpy(&r.sequence, out + 12 + 16, 2);
    }
    return r;
}

}

TEST(OsVolumeImage, FileRecordsAnswerWithTheNearestLowerRecordInUse)
{
    ImageVolume v(image_with_records());
    ASSERT_TRUE(v.registered);
    HANDLE volume = v.open();
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    struct Case {
        uint64_t asked;
        DWORD size;
        BOOL ok;
        DWORD error;
        uint64_t frn;
        uint16_t sequence;
    };
    const Case cases[] = {
        {20, 12 + 1024, TRUE, 0, 20, 3},
        {0x0003000000000014ull, 12 + 1024, TRUE, 0, 20, 3},  // the sequence number is not passed
        {22, 12 + 1024, TRUE, 0, 20, 3},
        {21, 12 + 1024, TRUE, 0, 20, 3},
        {23, 12 + 1024, TRUE, 0, 23, 1},
        {1000, 12 + 1024, TRUE, 0, 23, 1},
        {19, 12 + 1024, TRUE, 0, 5, 5},
        {20, 12 + 1023, FALSE, ERROR_INSUFFICIENT_BUFFER, 0, 0},
    };
    for (const Case &c : cases) {
        FileRecord r = get_record(volume, c.asked, c.size);
        EXPECT_EQ(r.ok, c.ok) << c.asked;
        EXPECT_EQ(r.error, c.error) << c.asked;
        EXPECT_EQ(r.frn, c.frn) << c.asked;
        EXPECT_EQ(r.sequence, c.sequence) << c.asked;
    }
    CloseHandle(volume);
}

TEST(OsVolumeImage, AnswersLeaveTheCallersFilePointerAlone)
{
    ImageVolume v(image_with_records());
    HANDLE volume = v.open();
    LARGE_INTEGER at = {}, now = {};
    at.QuadPart = 12345;
    ASSERT_TRUE(SetFilePointerEx(volume, at, nullptr, FILE_BEGIN));
    NTFS_VOLUME_DATA_BUFFER data = {};
    DWORD bytes = 0;
    ASSERT_TRUE(os_device_io_control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                     &bytes, nullptr));
    EXPECT_EQ(bytes, 96u);
    EXPECT_EQ(data.BytesPerFileRecordSegment, 1024u);
    EXPECT_EQ(data.BytesPerCluster, 4096u);
    EXPECT_EQ(data.MftStartLcn.QuadPart, 16);
    EXPECT_EQ(data.MftValidDataLength.QuadPart, 24 * 1024);
    EXPECT_TRUE(get_record(volume, 20).ok);
    ASSERT_TRUE(SetFilePointerEx(volume, LARGE_INTEGER{}, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, 12345);

    DISK_GEOMETRY geometry = {};
    ASSERT_TRUE(os_device_io_control(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                     sizeof geometry, &bytes, nullptr));
    EXPECT_EQ(bytes, 24u);
    EXPECT_EQ(geometry.MediaType, FixedMedia);
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    EXPECT_FALSE(os_device_io_control(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    CloseHandle(volume);
}

TEST(OsVolumeImage, HandlesAreKnownByTheirFile)
{
    ImageVolume v(image_with_records());
    HANDLE first = v.open();
    CloseHandle(first);
    // A new handle, perhaps with the same value, of the same image: still the volume.
    HANDLE again = v.open(true);
    NTFS_VOLUME_DATA_BUFFER data;
    DWORD bytes;
    EXPECT_TRUE(os_device_io_control(again, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                     &bytes, nullptr));
    CloseHandle(again);
    // An unrelated file goes to the system, which knows no such code for it.
    TempDir dir;
    write_file(dir.file("plain.bin"), std::string(4096, 'x'));
    HANDLE plain = CreateFileW(to_wide(dir.file("plain.bin")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(os_device_io_control(plain, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                      &bytes, nullptr));
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(plain);
}

TEST(OsVolumeImage, ABadBootSectorIsNoNtfsVolume)
{
    NtfsImage image;
    image.options.sectors_per_cluster = 0xF3;  // 2^13 sectors: 4 MiB clusters
    ImageVolume v(image);
    HANDLE volume = v.open();
    NTFS_VOLUME_DATA_BUFFER data;
    DWORD bytes;
    EXPECT_FALSE(os_device_io_control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                      &bytes, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_FALSE(get_record(volume, 5).ok);
    EXPECT_EQ(get_record(volume, 5).error, (DWORD)ERROR_UNRECOGNIZED_VOLUME);
    CloseHandle(volume);
}
