/*
 * Checks what os_device_io_control and the volume discovery calls answer for volumes that exist
 * only as test data: an NTFS image, a table of volumes and drive letters, and a host folder. A
 * test first builds the guard object that sets up its data (ImageVolume, VolumeTable or
 * FolderVolume), then asks through the os_ calls and compares results, byte counts and last
 * errors. Helpers turn an answer into a small struct or a short text, so that many questions can
 * run from one table of cases. The guard has to stay in scope while the questions are asked; the
 * discovery answers are shown to end with theirs.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_folder.h"
#include "os/os_volume_image.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "support/volume_table.h"

namespace os_volume_image_test {

namespace {

// Lays out the gaps that the lookups need: 20 is in use with sequence 3, 21 is never set, 22 is
// present but free, and 23 is the last record, which makes the file table 24 records long.
NtfsImage image_with_records()
{
    NtfsImage image;
    image.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"twenty.txt", 10, false, 3));
    image.set(22, NtfsRecord(1024, 4, 0).finish());  // a free record
    image.set(23, ntfs_simple_record(NTFS_ROOT_FRN, u"last.txt", 10, false));
    return image;
}

// After a failed call frn and sequence stay 0, because get_record clears the struct and copies
// them only on success.
struct FileRecord {
    BOOL ok;
    DWORD error;
    uint64_t frn;
    uint16_t sequence;
};

// Asks for one file record by number. The default size is exactly enough: 12 bytes of header (an
// 8-byte reference and a 4-byte length) and a 1024-byte record. A size above 4096 would overrun
// out.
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
        // Past the 12-byte header the record itself begins, with its sequence number at byte 16.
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
    // The second number is record 0x14 = 20 with sequence 3 in its top 16 bits. 22 is free and 21
    // unset, so both fall back to 20; 1000 lies past the end and gives 23; 19 goes all the way
    // down to the root directory, 5. The last case offers one byte less than header and record
    // need.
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
    // Parks the pointer at a recognisable offset. Answering through this handle with plain reads
    // would move it, and the caller's own next read would then start at the wrong place.
    ASSERT_TRUE(SetFilePointerEx(volume, at, nullptr, FILE_BEGIN));
    NTFS_VOLUME_DATA_BUFFER data = {};
    DWORD bytes = 0;
    ASSERT_TRUE(os_device_io_control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                     &bytes, nullptr));
    // The fixed part of the structure: five 8-byte values, four 4-byte values and five more 8-byte
    // values, 40 + 16 + 40 = 96.
    EXPECT_EQ(bytes, 96u);
    EXPECT_EQ(data.BytesPerFileRecordSegment, 1024u);
    EXPECT_EQ(data.BytesPerCluster, 4096u);
    EXPECT_EQ(data.MftStartLcn.QuadPart, 16);
    // Records 0 to 23 of 1024 bytes each, up to the last one set in image_with_records.
    EXPECT_EQ(data.MftValidDataLength.QuadPart, 24 * 1024);
    EXPECT_TRUE(get_record(volume, 20).ok);
    // Moving by 0 from the current position only reports where the pointer is.
    ASSERT_TRUE(SetFilePointerEx(volume, LARGE_INTEGER{}, &now, FILE_CURRENT));
    EXPECT_EQ(now.QuadPart, 12345);

    DISK_GEOMETRY geometry = {};
    ASSERT_TRUE(os_device_io_control(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                     sizeof geometry, &bytes, nullptr));
    // 8 bytes of cylinders, 4 of media type and three 4-byte counts.
    EXPECT_EQ(bytes, 24u);
    EXPECT_EQ(geometry.MediaType, FixedMedia);
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    // A control code that the image has no answer for fails with a definite error.
    EXPECT_FALSE(os_device_io_control(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    CloseHandle(volume);
}

TEST(OsVolumeImage, HandlesAreKnownByTheirFile)
{
    ImageVolume v(image_with_records());
    HANDLE first = v.open();
    // Closed before the next open, so the system is free to give out the same handle value again;
    // the value alone therefore cannot tell which volume is meant.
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
    // The system chooses this error, so the test asks only that there is one.
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(plain);
}

TEST(OsVolumeImage, ABadBootSectorIsNoNtfsVolume)
{
    NtfsImage image;
    // Read as a signed byte, 0xF3 is -13, and a negative value stands for a power of two. 8192
    // sectors of 512 bytes exceed the 2 MiB that NTFS allows for a cluster.
    image.options.sectors_per_cluster = 0xF3;  // 2^13 sectors: 4 MiB clusters
    ImageVolume v(image);
    HANDLE volume = v.open();
    NTFS_VOLUME_DATA_BUFFER data;
    DWORD bytes;
    EXPECT_FALSE(os_device_io_control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data,
                                      &bytes, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_UNRECOGNIZED_VOLUME);
    // The image can still be opened; it is the questions that fail, and record lookups give the
    // same error as the volume data.
    EXPECT_FALSE(get_record(volume, 5).ok);
    EXPECT_EQ(get_record(volume, 5).error, (DWORD)ERROR_UNRECOGNIZED_VOLUME);
    CloseHandle(volume);
}

namespace {

// "ok <text>" or "error <n>": what one call answered.
std::string answer(BOOL ok, const std::wstring &text)
{
    // The text counts only on success; after a failure the last error takes its place.
    return ok ? "ok " + to_utf8(text) : "error " + std::to_string(GetLastError());
}

// A double-NUL list as one text, each item followed by '|'.
std::string multi(const wchar_t *list)
{
    std::string out;
    // Each step skips one item and its NUL, and an empty item ends the list. "R:\", "Q:\mnt\" and
    // the closing NUL become "R:\|Q:\mnt\|", while an empty list gives an empty text.
    for (const wchar_t *p = list; *p; p += wcslen(p) + 1) out += to_utf8(p) + "|";
    return out;
}

std::string name_for(const wchar_t *mount_point)
{
    wchar_t volume[MAX_PATH] = {};
    BOOL ok = os_GetVolumeNameForVolumeMountPointW(mount_point, volume, MAX_PATH);
    return answer(ok, volume);
}

std::string mount_points(const wchar_t *root)
{
    wchar_t name[MAX_PATH] = {};
    HANDLE find = os_FindFirstVolumeMountPointW(root, name, MAX_PATH);
    // A root without mount points already fails here, with error 18, so an empty result text does
    // not occur for it.
    if (find == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
    std::string out;
    // The first name came with the find handle, so it is added before the next one is asked for.
    do out += to_utf8(name) + "|";
    while (os_FindNextVolumeMountPointW(find, name, MAX_PATH));
    os_FindVolumeMountPointClose(find);
    return out;
}

std::string information(const char *root)
{
    utf8_buf label, fs;
    utf8_buf_init(&label);
    utf8_buf_init(&fs);
    DWORD serial = 0;
    bool ok = os_volume_get_information(root, &label, &serial, nullptr, nullptr, &fs);
    // Built before the buffers are released, because the text is copied out of them and the
    // release could change the last error. An empty label leaves a leading space, as in " 0 ReFS".
    std::string out = ok ? std::string(label.buf) + " " + std::to_string(serial) + " " + fs.buf
                         : "error " + std::to_string(GetLastError());
    utf8_buf_kill(&label);
    utf8_buf_kill(&fs);
    return out;
}

std::string dos_device(const wchar_t *device)
{
    wchar_t target[MAX_PATH] = {};
    DWORD n = os_volume_query_dos_device(device, target, MAX_PATH);
    return n ? "ok " + to_utf8(target) + " " + std::to_string(n) : "error " + std::to_string(GetLastError());
}

}

TEST(OsVolumeImage, DiscoveryAnswersForTheTablesVolumesAndLetters)
{
    const std::string a = volume_table_guid(0xa), b = volume_table_guid(0xb), c = volume_table_guid(0xc);
    VolumeTable table;
    // b is entered before a so that the enumeration case can tell table order from GUID order.
    ASSERT_TRUE(table.volume(b, "paths=Q:\ttype=2\tfs=ReFS"));
    // This volume has two paths, the letter R: and a folder on Q:, which belongs to b. Type and
    // file system are not given, and the cases below expect fixed (3) and NTFS for them.
    ASSERT_TRUE(table.volume(a, "paths=R:;Q:\\mnt\\\tlabel=Data\tserial=4660"));
    ASSERT_TRUE(table.volume(c, "paths=T:\toffline"));
    ASSERT_TRUE(table.letter("S:", "device=\\??\\R:\\data"));
    ASSERT_TRUE(table.letter("O:", "device=\\Device\\Other\tvolume=" + a));
    ASSERT_TRUE(table.letter("P:", "device=\\Device\\Other\ttype=6\tfs=exFAT"));
    std::wstring wa = to_wide(a), wb = to_wide(b), wc = to_wide(c);
    // Asks for all paths of a volume and appends the length reported as needed, even after a
    // failure. A length of 0 passes no buffer. The two x characters make a success that wrote
    // nothing show up in the text.
    auto path_names = [](const std::wstring &volume, DWORD length) {
        wchar_t names[MAX_PATH] = {L'x', L'x'};
        DWORD needed = 0;
        BOOL ok = os_GetVolumePathNamesForVolumeNameW((volume + L"\\").c_str(), length ? names : nullptr,
                                                      length, &needed);
        return (ok ? "ok " + multi(names) : "error " + std::to_string(GetLastError())) + " " +
               std::to_string(needed);
    };
    // Questions are stored as functions so that each is asked in the loop below, and its name
    // labels a mismatch.
    struct Case {
        const char *question;
        std::function<std::string()> ask;
        std::string expected;
    };
    // Numbers after "error" are Win32 codes: 1 invalid function, 2 file not found, 3 path not
    // found, 18 no more files, 234 more data. For volume a the needed length is 13: "R:\" and its
    // NUL take 4, "Q:\mnt\" and its NUL 8, the closing NUL 1. A buffer of 12 is therefore one
    // character short.
    const Case cases[] = {
        // The system's own volumes first, then the table's in their order; offline ones are left out.
        {"enumeration",
         [&] {
             wchar_t name[MAX_PATH];
             std::vector<std::string> names;
             HANDLE find = os_FindFirstVolumeW(name, MAX_PATH);
             if (find == INVALID_HANDLE_VALUE) return std::string("none");
             do names.push_back(to_utf8(name));
             while (os_FindNextVolumeW(find, name, MAX_PATH));
             // Saved before the find handle is closed, since closing may change the last error.
             DWORD end = GetLastError();
             os_FindVolumeClose(find);
             std::string out = std::to_string(end);
             // The machine's own volumes vary in number, so only the last two names are compared.
             // The size test keeps the unsigned subtraction from wrapping when fewer than two are
             // found.
             for (size_t i = names.size() >= 2 ? names.size() - 2 : 0; i < names.size(); i++)
                 out += " " + names[i];
             // An earlier name with this GUID part adds "early" to the text and fails the case, so
             // a table volume cannot slip in among the system's own.
             for (size_t i = 0; i + 2 < names.size(); i++)
                 if (names[i].find("-2222-3333-") != std::string::npos) out += " early " + names[i];
             return out;
         },
         "18 " + b + "\\ " + a + "\\"},
        {"path names", [&] { return path_names(wa, MAX_PATH); }, "ok R:\\|Q:\\mnt\\| 13"},
        {"path names, no buffer", [&] { return path_names(wa, 0); }, "error 234 13"},
        {"path names, short buffer", [&] { return path_names(wa, 12); }, "error 234 13"},
        {"path names, offline", [&] { return path_names(wc, MAX_PATH); }, "error 2 0"},
        {"letter", [] { return name_for(L"R:\\"); }, "ok " + a + "\\"},
        {"mount folder", [] { return name_for(L"Q:\\mnt\\"); }, "ok " + a + "\\"},
        {"GUID path", [&] { return name_for((wb + L"\\").c_str()); }, "ok " + b + "\\"},
        {"SUBST letter", [] { return name_for(L"S:\\"); }, "error 1"},
        {"other driver with a volume", [] { return name_for(L"O:\\"); }, "ok " + a + "\\"},
        {"other driver without one", [] { return name_for(L"P:\\"); }, "error 1"},
        {"offline letter", [] { return name_for(L"T:\\"); }, "error 2"},
        {"mount points of Q:", [] { return mount_points(L"Q:\\"); }, "mnt\\|"},
        {"mount points of R:", [] { return mount_points(L"R:\\"); }, "error 18"},
        {"mount points by GUID path", [&] { return mount_points((wb + L"\\").c_str()); }, "mnt\\|"},
        {"drive types",
         [&] {
             // One digit per path, in order. The volumes a, b and c give 3 (fixed), 2 (removable)
             // and 1 (no root, as c is offline). R: gives 3, and so does Q:\mnt, the type of the
             // volume mounted there and not the 2 of Q: itself. T: gives 1, O: 3 through volume a,
             // P: 6 (RAM disk), and the device path of Q: 2.
             std::string out;
             for (const std::string &p :
                  {a, b, c, std::string("R:"), std::string("Q:\\mnt"), std::string("T:\\"), std::string("O:"),
                   std::string("P:"), std::string("\\\\.\\Q:")})
                 out += std::to_string(os_volume_get_drive_type(p.c_str()));
             return out;
         },
         "321331362"},
        {"information of a letter", [] { return information("R:\\"); }, "Data 4660 NTFS"},
        {"information of a GUID path", [&] { return information(b.c_str()); }, " 0 ReFS"},
        {"information of a device path", [] { return information("\\\\.\\Q:"); }, " 0 ReFS"},
        {"information of another driver's letter", [] { return information("P:"); }, " 0 exFAT"},
        {"information, offline", [&] { return information(c.c_str()); }, "error 3"},
        {"device of a letter", [] { return dos_device(L"R:"); }, "ok \\Device\\HarddiskVolume101 27"},
        {"device of a SUBST letter", [] { return dos_device(L"S:"); }, "ok \\??\\R:\\data 13"},
        {"device of an offline letter", [] { return dos_device(L"T:"); }, "error 2"},
        {"drive of a SUBST letter",
         [] {
             wchar_t volume[MAX_PATH] = {}, rest[MAX_PATH] = {};
             // S: stands for R:\data, so the answer splits into the volume behind R: and the
             // remaining path "data". The plain mount point question for S: fails above with error
             // 1.
             BOOL ok = os_volume_get_name_for_drive(L'S', volume, MAX_PATH, rest, MAX_PATH);
             return answer(ok, std::wstring(volume) + L" " + rest);
         },
         "ok " + a + "\\ data"},
        {"open, offline",
         [&] {
             HANDLE h = os_volume_open(c.c_str(), GENERIC_READ, 0);
             return h == INVALID_HANDLE_VALUE ? "error " + std::to_string(GetLastError())
                                              : std::string("opened");
         },
         "error 2"},
    };
    for (const Case &k : cases) EXPECT_EQ(k.ask(), k.expected) << k.question;
}

TEST(OsVolumeImage, DiscoveryLinesLeaveWithTheirGuard)
{
    // The pointers as they are before any table exists; the last checks compare against them.
    auto find_first = os_FindFirstVolumeW;
    auto path_names = os_GetVolumePathNamesForVolumeNameW;
    {
        VolumeTable table;
        ASSERT_TRUE(table.volume(volume_table_guid(0xa), "paths=R:"));
        // A table in scope replaces the entry, which is how its volumes get into an ordinary
        // enumeration.
        EXPECT_NE(os_FindFirstVolumeW, find_first);
        EXPECT_EQ(os_volume_get_drive_type("R:"), (UINT)DRIVE_FIXED);
    }
    // With the guard gone no discovery lines are left, and both entries must be the saved ones
    // again.
    EXPECT_EQ(os_volume_image_discovery_count.load(), 0);
    EXPECT_EQ(os_FindFirstVolumeW, find_first);
    EXPECT_EQ(os_GetVolumePathNamesForVolumeNameW, path_names);
    // Holds only on a machine that has no R: drive of its own.
    EXPECT_EQ(os_volume_get_drive_type("R:"), (UINT)DRIVE_NO_ROOT_DIR);
}

namespace {

// One directory entry in comparable form, its 128-bit id split into two halves. The comparison
// covers every field, so two whole listings can be checked with one EXPECT_EQ.
struct Listed {
    std::string name;
    uint64_t id_low, id_high;
    uint32_t attributes;
    int64_t size, written;
    bool operator==(const Listed &o) const
    {
        return name == o.name && id_low == o.id_low && id_high == o.id_high && attributes == o.attributes &&
               size == o.size && written == o.written;
    }
};

// One folder listed to its end through the extended class; the calls it took and its end error.
std::vector<Listed> list_extended(const std::string &folder, DWORD size, int *calls, DWORD *end)
{
    // A directory can be opened with CreateFileW only when FILE_FLAG_BACKUP_SEMANTICS is given.
    HANDLE h = CreateFileW(to_wide(folder).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::vector<Listed> out;
    std::vector<uint8_t> buffer(size);
    *calls = 0;
    // Each call on the same handle carries on where the last one stopped, and the first failure
    // ends the loop. The caller checks that this was the end of the listing and no other error.
    while (os_GetFileInformationByHandleEx(h, OS_FILE_ID_EXTD_DIRECTORY_INFO, buffer.data(), size)) {
        ++*calls;
        for (DWORD at = 0;;) {
            const os_file_id_extd_dir_info *e = (const os_file_id_extd_dir_info *)(buffer.data() + at);
            // The name length is in bytes and the name is not NUL-terminated, hence the view of
            // length / 2 characters.
            Listed l = {to_utf8(std::wstring_view(e->file_name, e->file_name_length / 2)),
                        0,
                        0,
                        e->file_attributes,
                        e->end_of_file.QuadPart,
                        e->last_write_time.QuadPart};
            std::memcpy(&l.id_low, e->file_id, 8);
            std::memcpy(&l.id_high, e->file_id + 8, 8);
            out.push_back(l);
            // The offset counts from the current entry, not from the start of the buffer, and 0
            // marks the last entry of this call.
            if (!e->next_entry_offset) break;
            at += e->next_entry_offset;
        }
    }
    *end = GetLastError();
    // Closed only after the last error has been stored, because closing could replace it.
    CloseHandle(h);
    return out;
}

}

// Each extended entry carries what the system's own listing gives, its id as {file index, 1}.
TEST(OsVolumeImage, ExtendedListingTranslatesTheSystemsOwn)
{
    // The host sits in a folder of its own: ".." is listed too, and the shared temp folder's
    // times move whenever a test running beside this one makes or removes its folder.
    TempDir top;
    const std::string host = top.file("host");
    ASSERT_TRUE(CreateDirectoryW(to_wide(host).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(to_wide(host + "\\sub").c_str(), nullptr));
    // Each file contains its own name, so the sizes differ (7, 17 and 2 bytes) and a mix-up
    // between entries would show.
    for (const char *name : {"one.txt", "a longer name.txt", ".h"})
        ASSERT_TRUE(write_file(host + "\\" + name, name));
    FolderVolume v(host);
    ASSERT_TRUE(v.registered);
    int small_calls = 0, large_calls = 0;
    DWORD small_end = 0, large_end = 0;
    // The same folder through two buffer sizes: 200 bytes must bring one entry per call, 64 KiB
    // all six in one. The content and order of the lists may not depend on it.
    std::vector<Listed> small = list_extended(host, 200, &small_calls, &small_end);
    std::vector<Listed> large = list_extended(host, 65536, &large_calls, &large_end);
    EXPECT_EQ(small, large);
    EXPECT_EQ(small.size(), 6u);  // ".", "..", the folder and three files
    EXPECT_EQ(small_calls, 6);
    EXPECT_EQ(large_calls, 1);
    EXPECT_EQ(small_end, (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_EQ(large_end, (DWORD)ERROR_NO_MORE_FILES);
    for (const Listed &l : large) {
        // These two are covered only by the comparison of both listings; the checks below are for
        // entries inside the host folder.
        if (l.name == "." || l.name == "..") continue;
        SCOPED_TRACE(l.name);
        uint64_t index = 0;
        ASSERT_TRUE(folder_volume_host_id(host + "\\" + l.name, &index));
        EXPECT_EQ(l.id_low, index);
        EXPECT_EQ(l.id_high, OS_VOLUME_FOLDER_ID_HIGH);
        WIN32_FILE_ATTRIBUTE_DATA d;
        ASSERT_TRUE(GetFileAttributesExW(to_wide(host + "\\" + l.name).c_str(), GetFileExInfoStandard, &d));
        EXPECT_EQ(l.attributes, d.dwFileAttributes);
        // The low half is enough for files of a few bytes.
        EXPECT_EQ(l.size, (int64_t)d.nFileSizeLow);
        // A FILETIME comes as two 32-bit halves; joined, they form the 64-bit count that the
        // listing reports.
        EXPECT_EQ(l.written, (int64_t)((uint64_t)d.ftLastWriteTime.dwHighDateTime << 32 |
                                       d.ftLastWriteTime.dwLowDateTime));
    }
}

// Records keep 128-bit ids: version 3 records carry them whole, version 2 records their first
// halves; a request for a later version than 3 is refused.
TEST(OsVolumeImage, JournalReadsGiveTheRecordVersionAsked)
{
    TempDir host;
    FolderVolume v(host.path());
    ASSERT_TRUE(v.registered);
    // The journal has to be active before a change is appended, and the information is fetched
    // afterwards for the journal id that each read request carries.
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    // The closing 1 and 2 are the upper halves of the ids: the file is 1:41 and its parent 2:600
    // in hexadecimal, as the version 3 case prints them.
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, 0x41, 0x600, 7, "new.txt", 1, 2};
    int64_t usn = os_volume_image_journal_append(v.journal.c_str(), &change);
    ASSERT_GE(usn, 0);
    os_volume_image_journal_info info;
    ASSERT_TRUE(os_volume_image_journal_get_info(v.journal.c_str(), &info));
    HANDLE volume = v.open();
    struct Case {
        uint16_t min_version;  // 0: the 40-byte request
        // Record version, offset of the name, file id, parent id and name. The name starts at 60
        // in version 2 and at 76 in version 3, because two ids grow by 8 bytes each. Error 87 is
        // ERROR_INVALID_PARAMETER.
        std::string expected;
    };
    const Case cases[] = {
        {0, "2 60 41 600 new.txt"},
        {2, "2 60 41 600 new.txt"},
        {3, "3 76 1:41 2:600 new.txt"},
        {4, "error 87"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.min_version);
        // Starts at the appended record, accepts all reasons and, with both wait values 0, does
        // not wait for further changes. The last two fields are the lowest and highest record
        // version wanted.
        os_usn_read_v1 request = {usn, 0xFFFFFFFF, 0, 0, 0, info.journal_id, c.min_version, 3};
        alignas(8) uint8_t out[4096];
        DWORD bytes = 0;
        // For 0 only the first 40 bytes of the same request are passed, so the version fields are
        // not seen and version 2 is the answer.
        BOOL ok = c.min_version
                      ? os_usn_journal_read(volume, &request, out, sizeof out, &bytes, nullptr)
                      : os_device_io_control(volume, FSCTL_READ_USN_JOURNAL, &request, sizeof(os_usn_read_v0),
                                             out, sizeof out, &bytes, nullptr);
        // Taken right after the call. It also remains the result when a successful read brings no
        // record, so such a case fails.
        std::string got = "error " + std::to_string(GetLastError());
        // The output begins with the 8-byte position for the next read; 8 bytes or fewer mean that
        // no record follows.
        if (ok && bytes > 8) {
            const uint8_t *r = out + 8;
            uint16_t version, offset, length;
            std::memcpy(&version, r + 4, 2);
            // The wider ids of version 3 push the later fields back by 16 bytes, from 58 to 74
            // here and from 56 to 72 for the name length.
            std::memcpy(&offset, r + (version == 3 ? 74 : 58), 2);
            std::memcpy(&length, r + (version == 3 ? 72 : 56), 2);
            uint64_t id[4];
            // Both ids lie side by side from byte 8, as two 8-byte values in version 2 and two
            // 16-byte values in version 3. The lower half of a wide id comes first, so id[1] is
            // printed before id[0].
            std::memcpy(id, r + 8, version == 3 ? 32 : 16);
            char ids[80];
            if (version == 3)
                snprintf(ids, sizeof ids, "%llx:%llx %llx:%llx", (unsigned long long)id[1],
                         (unsigned long long)id[0], (unsigned long long)id[3], (unsigned long long)id[2]);
            else
                snprintf(ids, sizeof ids, "%llx %llx", (unsigned long long)id[0], (unsigned long long)id[1]);
            got = std::to_string(version) + " " + std::to_string(offset) + " " + ids + " " +
                  to_utf8(std::wstring_view((const wchar_t *)(r + offset), length / 2));
        }
        EXPECT_EQ(got, c.expected);
    }
    CloseHandle(volume);
}

}  // namespace os_volume_image_test
