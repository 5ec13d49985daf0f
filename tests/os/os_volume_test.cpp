/*
 * Exercises the volume calls against the running system and against image volumes whose USN
 * journal is reached through a path of its own. A test prepares journal state through the
 * os_volume_image_journal_* calls on that path, then drives the same journal through a volume
 * handle or from a child process. Where log output matters, the work runs in a child, and the
 * parent checks the printed result, the debug log in the temp directory and the journal state left
 * behind. Reads return an 8-byte next USN followed by records, so the code that takes records
 * apart starts at offset 8.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>
#include <dbt.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/debug.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "support/test_buf.h"

namespace os_volume_test {

namespace {

// The same directory is later given to read_debug_log, so it has to outlive both the child's run
// and the reading of its log.
RunOptions with_temp(const TempDir &dir, const std::string &args)
{
    RunOptions opts = temp_run_options(dir.path());
    opts.args = args;
    opts.stdout_mode = ChildStdout::file;
    return opts;
}

// Quoting keeps a path with spaces together as one child argument. A quote inside s is not
// escaped, so s must not contain one.
std::string arg(const std::string &s)
{
    return "\"" + s + "\"";
}

// Finds part anywhere in a line, whereas count_lines accepts it only at the start. Expected log
// entries therefore match even when other text stands before them.
bool has_line(const std::vector<std::string> &lines, const std::string &part)
{
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

int count_lines(const std::vector<std::string> &lines, const std::string &prefix)
{
    int n = 0;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test
    // that doesn't scan the rest. The comparison adds 1 or 0 to the count.
    for (const std::string &l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

// Windows wants the mount point with its trailing backslash. If the lookup fails, the zeroed
// buffer gives an empty string, which callers can test for.
std::wstring c_volume_name()
{
    wchar_t name[MAX_PATH] = {};
    GetVolumeNameForVolumeMountPointW(L"C:\\", name, MAX_PATH);
    return name;
}

// A drive letter definition that outlives its process under the persistent server: removed in
// the destructor.
struct DosDevice {
    // Both strings are kept because the removal has to name the same target as the definition did.
    std::wstring letter, target;
    DosDevice(const wchar_t *l, const wchar_t *t) : letter(l), target(t)
    {
        DefineDosDeviceW(DDD_RAW_TARGET_PATH, letter.c_str(), target.c_str());
    }
    ~DosDevice()
    {
        // The exact-match flag limits the removal to this very target, so another definition of
        // the same letter is left in place.
        DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                         letter.c_str(), target.c_str());
    }
};

}

TEST(OsVolume, NamesAndDevicePaths)
{
    struct Case {
        const char *text;
        bool ntfs, refs, not_device;
    };
    const Case cases[] = {
        {"NTFS", true, false, true},
        {"ntfs", true, false, true},
        {"NtFs", true, false, true},
        {"NTFSX", false, false, true},
        {"FAT32", false, false, true},
        {"ReFS", false, true, true},
        {"REFS2", false, false, true},
        {"\\\\?\\Volume{0123}\\", false, false, false},
        {"\\\\?\\VOLUME{0123}\\", false, false, false},
        {"\\\\.\\C:", false, false, false},
        {"C:\\", false, false, true},
        {"D:\\Data", false, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(os_fs_name_is_ntfs(c.text), c.ntfs) << c.text;
        EXPECT_EQ(os_fs_name_is_refs(c.text), c.refs) << c.text;
        EXPECT_EQ(os_path_is_not_device(c.text), c.not_device) << c.text;
    }
}

TEST(OsVolume, LabelsFallBackToTheDriveType)
{
    std::wstring guid = c_volume_name();
    ASSERT_FALSE(guid.empty());
    struct Case {
        std::string root;
        const char *label;
    };
    // The way a volume is named decides the text: C: by its letter gives "Local Disk", yet the
    // same volume by its GUID name gives "Offline Disk". K: is not set up here, so its row depends
    // on the environment.
    const Case cases[] = {
        {"C:\\", "Local Disk"},
        {to_utf8(guid), "Offline Disk"},
        {"K:\\", "Removable Disk"},
    };
    for (const Case &c : cases) {
        TestBuf label;
        os_volume_get_label(&label.b, c.root.c_str());
        EXPECT_EQ(label.str(), c.label) << c.root;
    }
    TestBuf fs;
    // GetVolumeInformation itself requires a root with a trailing backslash, so this checks that
    // the wrapper takes a bare "C:". Results that the caller doesn't want are passed as null.
    EXPECT_TRUE(os_volume_get_information("C:", nullptr, nullptr, nullptr, nullptr, &fs.b));
    EXPECT_TRUE(os_fs_name_is_ntfs(fs.b.buf));
}

TEST(OsVolume, PathNamesOfAVolumeAndMissingEntries)
{
    std::wstring guid = c_volume_name();
    wchar_t names[64] = {};
    DWORD needed = 0;
    ASSERT_TRUE(os_volume_get_path_names(guid.c_str(), names, 64, &needed));
    EXPECT_EQ(std::wstring(names), L"C:\\");
    // A null buffer of size 0 is the way to ask for the needed length: the call fails with
    // ERROR_MORE_DATA but still fills in needed.
    EXPECT_FALSE(os_volume_get_path_names(guid.c_str(), nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
    // The list counts in characters and ends with an extra null: three for "C:\", one for its
    // terminator and one for the end of the list make 5.
    EXPECT_EQ(needed, 5u);

    {
        // The null pointer imitates a system that lacks this entry, and the wrapper must answer
        // with null instead of calling through it. The braces confine the override to this one
        // check.
        EntryOverride<decltype(os_RegisterDeviceNotificationW)> entry(os_RegisterDeviceNotificationW,
                                                                      nullptr);
        DEV_BROADCAST_HANDLE filter = {};
        filter.dbch_size = sizeof filter;
        EXPECT_EQ(os_register_device_notification(GetDesktopWindow(), &filter, 0), nullptr);
    }
    {
        EntryOverride<decltype(os_ReadDirectoryChangesW)> entry(os_ReadDirectoryChangesW, nullptr);
        char buffer[256];
        DWORD bytes;
        // The expected error is that of an absent function, not of a bad handle, so the wrapper
        // has to test the entry before it makes use of the handle.
        EXPECT_FALSE(os_read_directory_changes(INVALID_HANDLE_VALUE, buffer, sizeof buffer, FALSE,
                                               FILE_NOTIFY_CHANGE_FILE_NAME, &bytes, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    }
}

TEST(OsVolume, DirectoryChangeReadSeesANewFile)
{
    TempDir dir;
    HANDLE folder = os_folder_open(dir.path().c_str(), 0);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    // ReadDirectoryChangesW needs a DWORD-aligned buffer, because it writes
    // FILE_NOTIFY_INFORMATION structures straight into it.
    alignas(8) char buffer[4096];
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    // The read is started before the file is made, since changes are collected for a handle only
    // from its first read onwards. Made earlier, new.txt would go unreported and the wait below
    // would time out.
    ASSERT_TRUE(os_read_directory_changes(folder, buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME,
                                          &bytes, &overlapped, nullptr));
    ASSERT_TRUE(write_file(dir.file("new.txt"), "x"));
    ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(folder, &overlapped, &bytes, FALSE));
    FILE_NOTIFY_INFORMATION *info = (FILE_NOTIFY_INFORMATION *)buffer;
    // FileNameLength is in bytes and the name has no terminator, so the length must be given: 14
    // bytes for "new.txt" make 7 characters.
    EXPECT_EQ(std::wstring(info->FileName, info->FileNameLength / 2), L"new.txt");
    CloseHandle(overlapped.hEvent);
    CloseHandle(folder);
}

// The drive letters it defines hold for the whole Wine server of the run, where every volume
// listing of a test beside it would find them: its entry in tests.cmake runs it alone.
TEST(OsVolumeDriveLettersIsolated, SubstitutedDrivesLeadToTheirVolume)
{
    std::wstring c = c_volume_name();
    DosDevice p(L"P:", L"\\??\\C:\\windows\\system32");
    // O: goes through P:, so resolving it takes two steps: O: to P:\drivers, then P: to
    // C:\windows\system32, which together leave windows\system32\drivers on C:.
    DosDevice o(L"O:", L"\\??\\P:\\drivers");
    // Q: and R: point at each other and never reach a volume. The lookup has to notice this or
    // limit its steps, and return false instead of following them forever.
    DosDevice q(L"Q:", L"\\??\\R:\\a");
    DosDevice r(L"R:", L"\\??\\Q:\\b");
    struct Case {
        wchar_t letter;
        DWORD rest_size;
        bool ok;
        const wchar_t *rest;
    };
    // A rest buffer that is too small cuts the text but doesn't fail the call: size 5 holds the
    // four characters "wind" and the terminator. A letter that is a volume itself, such as C:,
    // leaves an empty rest.
    const Case cases[] = {
        {L'P', MAX_PATH, true, L"windows\\system32"},
        {L'O', MAX_PATH, true, L"windows\\system32\\drivers"},
        {L'P', 5, true, L"wind"},
        {L'Q', MAX_PATH, false, nullptr},
        {L'C', MAX_PATH, true, L""},
    };
    for (const Case &k : cases) {
        wchar_t volume[MAX_PATH] = {}, rest[MAX_PATH] = {};
        bool ok = os_volume_get_name_for_drive(k.letter, volume, MAX_PATH, rest, k.rest_size);
        ASSERT_EQ(ok, k.ok) << (char)k.letter;
        // Failing rows carry a null rest, so the comparisons below must not be reached for them.
        if (!ok) continue;
        EXPECT_EQ(std::wstring(volume), c) << (char)k.letter;
        EXPECT_EQ(std::wstring(rest), k.rest) << (char)k.letter;
    }
}

// ---------------------------------------------------------------------------------------------
// Journal calls on an image volume, logged

namespace {

// The value travels to the child as a decimal argument and is turned back with std::stoi, so
// parent and child must agree on the order of this list.
enum JournalCall {
    call_query_or_create,
    call_query_or_create_refs,
    call_create,
    call_delete,
    call_query_real_c,
    call_open_z
};

}

// Args: case call, volume path, image, journal. Prints "result error".
TEST_CHILD(os_volume_journal_call)
{
    std::vector<std::string> args = child_arguments();
    int call = std::stoi(args.at(0));
    // The log is opened before the volume, because one case expects the lines written by a failing
    // open.
    debug_open_log(0);
    // An image volume has to be registered in the process that opens it, and before the open. The
    // two calls that use real drive paths have nothing to register.
    if (call != call_query_real_c && call != call_open_z)
        os_volume_image_register(args.at(1).c_str(), args.at(2).c_str(), args.at(3).c_str());
    const char *path = call == call_query_real_c ? "\\\\.\\C:"
                       : call == call_open_z     ? "\\\\.\\Z:"
                                                 : args.at(1).c_str();
    HANDLE volume = os_volume_open(path, GENERIC_READ, 0);
    bool ok = volume != INVALID_HANDLE_VALUE;
    // Read straight after the open, this error stands only if the open failed; otherwise the value
    // taken after the journal call replaces it.
    DWORD error = GetLastError();
    os_usn_journal_data data;
    if (ok) {
        // call_open_z has no case since its open is expected to fail. Should the open succeed, ok
        // stays true and the printed result no longer matches the expected one.
        switch (call) {
        case call_query_or_create: ok = os_usn_journal_query_or_create(volume, &data); break;
        case call_query_or_create_refs: ok = os_usn_journal_query_or_create_refs(volume, &data); break;
        case call_create: ok = os_usn_journal_create(volume, 4096, 1024); break;
        case call_delete: ok = os_usn_journal_delete(volume); break;
        case call_query_real_c: ok = os_usn_journal_query(volume, &data); break;
        }
        // The error must be saved before CloseHandle and debug_close_log, either of which could
        // change it. It is printed on success too, which is how deleting where no journal exists
        // can report "1 1179".
        error = GetLastError();
        CloseHandle(volume);
    }
    debug_close_log();
    printf("%d %lu\n", ok ? 1 : 0, error);
    return 0;
}

TEST(OsVolumeJournal, CallsFollowTheirRoads)
{
    enum Script { none, deleting, ten_busy, busy_then_denied, always_inactive, active };
    struct Case {
        const char *name;
        Script script;
        JournalCall call;
        const char *result;
        std::vector<std::string> lines;  // prefixes expected in the log
        int waits;                       // "wait for USN Journal Deletion" lines
    };
    // The ten-busy row pins the retry limit: just ten query failures are scripted on an active
    // journal, so an eleventh query would succeed, yet the call must fail after ten waits. In the
    // row whose wait fails, the create gets 1178, the wait then issues the delete control code,
    // and its scripted error 5 is what the caller sees. The last two rows never touch the image
    // and depend on how the environment treats C: and Z:.
    const Case cases[] = {
        {"deletion in progress", deleting, call_query_or_create, "1 0", {}, 1},
        {"ten busy queries", ten_busy, call_query_or_create, "0 1178", {}, 10},
        {"delete without journal", none, call_delete, "1 1179", {}, 0},
        {"delete", active, call_delete, "1 0", {"USN Journal Deleted ("}, 0},
        {"create whose wait fails",
         busy_then_denied,
         call_create,
         "0 5",
         {"Failed to create USN Journal 1178", "waited for USN Journal Deletion (", "DeviceIoControl(",
          "Failed to wait"},
         1},
        {"refs loop ends", always_inactive, call_query_or_create_refs, "0 1179", {}, 0},
        {"real C:",
         none,
         call_query_real_c,
         "0 50",
         {"failed to query USN Journal 50", "DeviceIoControl("},
         0},
        {"Z: does not open",
         none,
         call_open_z,
         "0 5",
         {"open volume \\\\.\\Z:", "CreateFileW(): GetLastError(): 5: Failed to open volume", "opened "},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case gets a new image and journal, so scripted failures left unused by one case
        // cannot reach the next.
        ImageVolume image{NtfsImage()};
        // The child registers the volume for itself. The journal calls below take the journal's
        // path, so the parent needs no registration to set the state.
        os_volume_image_unregister_all();
        switch (c.script) {
        case none: break;
        case deleting:
            os_volume_image_journal_activate(image.journal.c_str());
            os_volume_image_journal_begin_deletion(image.journal.c_str());
            break;
        case ten_busy:
            os_volume_image_journal_activate(image.journal.c_str());
            os_volume_image_journal_fail_next(image.journal.c_str(), FSCTL_QUERY_USN_JOURNAL, 10, 1178);
            break;
        case busy_then_denied:
            os_volume_image_journal_fail_next(image.journal.c_str(), FSCTL_CREATE_USN_JOURNAL, 1, 1178);
            os_volume_image_journal_fail_next(image.journal.c_str(), FSCTL_DELETE_USN_JOURNAL, 1, 5);
            break;
        case always_inactive:
            // A hundred failures are more than the ReFS variant may use up: it has to stop on its
            // own and report the last error, 1179.
            os_volume_image_journal_fail_next(image.journal.c_str(), FSCTL_QUERY_USN_JOURNAL, 100, 1179);
            break;
        case active: os_volume_image_journal_activate(image.journal.c_str()); break;
        }
        // The order has to match what the child reads: call, volume path, image, journal.
        std::string args = std::to_string((int)c.call) + " " + arg(image.volume) + " " + arg(image.image) +
                           " " + arg(image.journal);
        RunResult r = run_child("os_volume_journal_call", with_temp(dir, args));
        ASSERT_EQ(r.exit_code, 0u);
        // Cuts at the first CR or LF, so the comparison holds for either line ending. With no line
        // end at all, the whole output is compared.
        EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), c.result);
        std::vector<std::string> lines = read_debug_log(dir.path());
        for (const std::string &prefix : c.lines) EXPECT_TRUE(has_line(lines, prefix)) << prefix;
        // An exact count, so a case that lists 0 waits also fails on an unexpected wait.
        EXPECT_EQ(count_lines(lines, "wait for USN Journal Deletion..."), c.waits);
        os_volume_image_journal_info info;
        os_volume_image_journal_get_info(image.journal.c_str(), &info);
        // Deletion had already begun when the child started, so an active journal here shows that
        // the call waited for the deletion and then created a new one, with a maximum size of 0.
        if (c.script == deleting) {
            EXPECT_EQ(info.state, os_volume_image_journal_state::active);
            EXPECT_EQ(info.maximum_size, 0u);
        }
        if (c.call == call_delete) {
            EXPECT_EQ(info.state, os_volume_image_journal_state::none);
            // Without a journal the delete logs nothing of its own.
            if (c.script == none) {
                EXPECT_EQ(count_lines(lines, "DeviceIoControl"), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Journal reads

namespace {

// Owns an image volume with an active journal and an open handle to it. The destructor body closes
// the handle before the image member is destroyed, so the image is never torn down under this
// handle.
struct JournalVolume {
    ImageVolume image{NtfsImage()};
    HANDLE volume = INVALID_HANDLE_VALUE;
    os_usn_journal_data data = {};
    explicit JournalVolume(bool overlapped)
    {
        // The steps build on each other: the journal must be active before the query can return
        // its ID, and the query needs the open handle. Failures are not reported here; a failed
        // open leaves INVALID_HANDLE_VALUE for the test to check.
        os_volume_image_journal_activate(image.journal.c_str());
        volume = image.open(overlapped);
        os_usn_journal_query(volume, &data);
    }
    ~JournalVolume()
    {
        if (volume != INVALID_HANDLE_VALUE) CloseHandle(volume);
    }
    // Returns the USN of the new record, which tests use as a read position. File number, parent
    // and time are the same for every record, so only name and reason tell them apart.
    int64_t append(const char *name, uint32_t reason)
    {
        os_volume_image_change change = {
            reason, 0x20, 0x0001000000000040ull, NTFS_ROOT_FRN, 0x01D0000000000000, name};
        return os_volume_image_journal_append(image.journal.c_str(), &change);
    }
    // With wait at 1, a read that finds nothing stays pending until data arrives; with 0 it
    // returns at once. The journal ID comes from the query made at construction, so it matches
    // only as long as that journal exists.
    os_usn_read_v0 request(int64_t start, uint32_t mask, uint64_t wait) const
    {
        return {start, mask, 0, 0, wait, data.usn_journal_id};
    }
};

std::string record_name(const uint8_t *record)
{
    const USN_RECORD *r = (const USN_RECORD *)record;
    // The name is found through its offset and byte length, because it is not null-terminated and
    // the header size depends on the record version.
    return to_utf8(std::wstring((const wchar_t *)(record + r->FileNameOffset), r->FileNameLength / 2));
}

}

TEST_CHILD(os_volume_append_record)
{
    std::vector<std::string> args = child_arguments();
    // The change holds only a pointer to the name, so args has to stay alive until the append
    // returns.
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, 0x0001000000000041ull,
                                     NTFS_ROOT_FRN,          0,    args.at(1).c_str()};
    return os_volume_image_journal_append(args.at(0).c_str(), &change) >= 0 ? 0 : 1;
}

TEST(OsVolumeJournal, OverlappedReadCompletesWhenAnotherProcessAppends)
{
    JournalVolume j(true);
    ASSERT_NE(j.volume, INVALID_HANDLE_VALUE);
    alignas(8) uint8_t buffer[4096];
    OVERLAPPED overlapped = {};
    // This event starts signaled, unlike those in the other tests. Starting an overlapped read
    // must reset it, or the wait below would return on the stale signal without a completed read.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    os_usn_read_v0 request = j.request(0, ~0u, 1);
    DWORD bytes = 0;
    ASSERT_FALSE(os_device_io_control(j.volume, FSCTL_READ_USN_JOURNAL, &request, sizeof request, buffer,
                                      sizeof buffer, &bytes, &overlapped));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    // Polls without waiting to show that the read is still open before the child adds a record; a
    // read that had already finished would prove nothing about the append.
    EXPECT_FALSE(GetOverlappedResult(j.volume, &overlapped, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_INCOMPLETE);

    RunOptions opts;
    // The journal path is all that the child receives. It never opens the volume, so the
    // completion has to cross from its process to the read pending in this one.
    opts.args = arg(j.image.journal) + " " + arg("made.txt");
    RunResult r = run_child("os_volume_append_record", opts);
    ASSERT_EQ(r.exit_code, 0u);
    ASSERT_EQ(WaitForSingleObject(overlapped.hEvent, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(j.volume, &overlapped, &bytes, FALSE));
    ASSERT_GT(bytes, 8u);
    EXPECT_EQ(record_name(buffer + 8), "made.txt");
    CloseHandle(overlapped.hEvent);
}

TEST(OsVolumeJournal, PendingReadsEndByCancelOrDeletion)
{
    JournalVolume j(true);
    alignas(8) uint8_t cancelled[512], other[512];
    // The fill pattern makes a late write visible: the buffer is compared with it after a later
    // append has completed another read.
    std::memset(cancelled, 0xCC, sizeof cancelled);
    OVERLAPPED first = {}, second = {}, third = {};
    first.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    second.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    third.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The closing pair limits the read to record version 2, the layout that record_name expects.
    os_usn_read_v1 request = {0, ~0u, 0, 0, 1, j.data.usn_journal_id, 2, 2};
    DWORD bytes = 0;
    ASSERT_FALSE(os_usn_journal_read(j.volume, &request, cancelled, sizeof cancelled, &bytes, &first));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    ASSERT_TRUE(os_cancel_io(j.volume));
    // Waits for the cancelled read to finish, since buffer and OVERLAPPED stay in use by the
    // system until then.
    EXPECT_FALSE(GetOverlappedResult(j.volume, &first, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);

    // A read made after the cancel completes on the append; the cancelled buffer stays as it was.
    ASSERT_FALSE(os_usn_journal_read(j.volume, &request, other, sizeof other, &bytes, &second));
    int64_t usn = j.append("after.txt", USN_REASON_FILE_CREATE);
    ASSERT_EQ(WaitForSingleObject(second.hEvent, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(j.volume, &second, &bytes, FALSE));
    EXPECT_EQ(record_name(other + 8), "after.txt");
    for (uint8_t b : cancelled) ASSERT_EQ(b, 0xCC);

    // A read waiting past the last record ends when the journal is being deleted.
    request.start_usn = usn + 1;
    // The start lies one past the beginning of after.txt, so that record no longer qualifies and
    // the read has nothing to return.
    ASSERT_FALSE(os_usn_journal_read(j.volume, &request, other, sizeof other, &bytes, &third));
    ASSERT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
    os_volume_image_journal_begin_deletion(j.image.journal.c_str());
    EXPECT_FALSE(GetOverlappedResult(j.volume, &third, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_JOURNAL_DELETE_IN_PROGRESS);
    CloseHandle(first.hEvent);
    CloseHandle(second.hEvent);
    CloseHandle(third.hEvent);
}

TEST(OsVolumeJournal, ReadsReturnWholeMatchingRecords)
{
    JournalVolume j(false);
    int64_t first = j.append("created.txt", USN_REASON_FILE_CREATE);
    j.append("changed.txt", USN_REASON_DATA_EXTEND);
    int64_t third = j.append("gone.txt", USN_REASON_FILE_DELETE);
    // USNs are byte offsets in the journal, so the distance between the first and third record
    // covers two records. Halving it gives the size of one only because "created.txt" and
    // "changed.txt" have the same length; names of different length would break the cases below.
    uint32_t record_bytes = (uint32_t)(third - first) / 2;
    struct Case {
        const char *name;
        int64_t start;
        uint32_t mask;
        DWORD size;
        bool stale_id;
        bool ok;
        DWORD error;
        std::vector<std::string> names;
    };
    // The buffer of one and a half records must yield one record and no part of the second. A size
    // of 9 has room for the next USN and a single byte more, so the read succeeds without any
    // record.
    const Case cases[] = {
        {"all", 0, ~0u, 4096, false, true, 0, {"created.txt", "changed.txt", "gone.txt"}},
        {"reason mask",
         0,
         USN_REASON_FILE_DELETE | USN_REASON_FILE_CREATE,
         4096,
         false,
         true,
         0,
         {"created.txt", "gone.txt"}},
        {"whole records only", 0, ~0u, 8 + record_bytes + record_bytes / 2, false, true, 0, {"created.txt"}},
        {"from the second", first + record_bytes, ~0u, 4096, false, true, 0, {"changed.txt", "gone.txt"}},
        {"stale id", 0, ~0u, 4096, true, false, ERROR_INVALID_PARAMETER, {}},
        {"wait read", 0, ~0u, 9, false, true, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        os_usn_read_v0 request = j.request(c.start, c.mask, 1);
        if (c.stale_id) request.usn_journal_id++;
        alignas(8) uint8_t buffer[4096];
        DWORD bytes = 0;
        BOOL ok = os_device_io_control(j.volume, FSCTL_READ_USN_JOURNAL, &request, sizeof request, buffer,
                                       c.size, &bytes, nullptr);
        ASSERT_EQ(ok != 0, c.ok);
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        std::vector<std::string> names;
        // Steps over the leading USN and then from record to record by RecordLength. A read that
        // returned only the USN gives bytes == 8 and never enters the loop.
        for (DWORD at = 8; at < bytes; at += ((USN_RECORD *)(buffer + at))->RecordLength)
            names.push_back(record_name(buffer + at));
        EXPECT_EQ(names, c.names);
        if (c.size == 9) {
            EXPECT_EQ(bytes, 8u);
        }
    }
    // Records below a raised first USN are gone.
    os_volume_image_journal_truncate(j.image.journal.c_str(), third);
    // Starts at the second record, one record below the new first USN. The read must fail instead
    // of quietly moving on to gone.txt, or a reader would not learn that it lost changes. This
    // comes last because the truncation removes records the cases above rely on.
    os_usn_read_v0 request = j.request(first + record_bytes, ~0u, 0);
    alignas(8) uint8_t buffer[4096];
    DWORD bytes;
    EXPECT_FALSE(os_device_io_control(j.volume, FSCTL_READ_USN_JOURNAL, &request, sizeof request, buffer,
                                      sizeof buffer, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_JOURNAL_ENTRY_DELETED);
}

}  // namespace os_volume_test
