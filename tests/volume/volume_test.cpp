/*
 * Checks the volume operations that work either on a handle opened here or through the service.
 * The local tests run each operation beside its direct call on the same test volume and expect
 * equal results, then read a change journal filled by the test. The access test runs in a child
 * process, whose debug log shows how often a connection was tried. The last test walks the states
 * of db and monitor and tells the road taken by the open handles and by the commands in the
 * service child's log.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "index/db_monitor.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/service_child.h"
#include "support/ntfs_builder.h"
#include "volume/service_client.h"
#include "volume/volume.h"

namespace volume_test {

namespace {

// The volume operations read only the db's service fields and its loaded flag.
struct TestDb {
    // Zeroed memory means not loaded, no service client and no connection attempted yet. The
    // destructor frees only this block, so a test that connects a client must destroy it first.
    db *d = (db *)calloc(1, sizeof(db));
    ~TestDb() { free(d); }
};

// Gathers one "id length" string per record in the order of the callbacks, so comparing two of
// these also compares the order of enumeration.
struct Names {
    std::vector<std::string> names;
};

void collect_ntfs(void *user_data, const ntfs_enum_record *r)
{
    ((Names *)user_data)->names.push_back(std::to_string(r->frn) + " " + std::to_string(r->name_len));
}

void collect_refs(void *user_data, const refs_enum_record *r)
{
    ((Names *)user_data)->names.push_back(std::to_string(r->id.low) + " " + std::to_string(r->name_len));
}

// Record 20 gets size 10 and sequence number 3; the last test asks for this file by both numbers
// and expects that size back.
NtfsImage small_image()
{
    NtfsImage image;
    image.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"twenty.txt", 10, false, 3));
    image.set(21, ntfs_simple_record(NTFS_ROOT_FRN, u"folder", 0, true));
    return image;
}

// The result serves as the start position for a later journal read. Callers require it to be zero
// or more before they use it.
int64_t append(const std::string &journal, uint64_t frn, const char *name)
{
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, frn, NTFS_ROOT_FRN, 1, name};
    return os_volume_image_journal_append(journal.c_str(), &change);
}

// Names of the records of one journal read's output, each after its record version when asked.
std::vector<std::string> record_names(const uint8_t *out, DWORD bytes, bool versions = false)
{
    std::vector<std::string> names;
    // The output starts with a USN, the position for the next read, and the records follow it. An
    // output of just those eight bytes therefore gives no names.
    for (DWORD at = sizeof(USN); at < bytes;) {
        const USN_RECORD *r = (const USN_RECORD *)(out + at);
        const os_usn_record_v3 *r3 = (const os_usn_record_v3 *)r;
        // The version is read first because it sits at the same place in both layouts. Version 3
        // has 16-byte file ids where version 2 has 8-byte ones, so the name fields lie further
        // back.
        bool v3 = r->MajorVersion == 3;
        const wchar_t *name =
            (const wchar_t *)((const uint8_t *)r + (v3 ? r3->file_name_offset : r->FileNameOffset));
        std::string s = versions ? std::to_string(r->MajorVersion) + " " : "";
        // The name length is in bytes, hence the division by two. Each character is cut to one
        // byte, so this suits plain ASCII names only.
        for (int i = 0; i < (v3 ? r3->file_name_length : r->FileNameLength) / 2; i++) s += (char)name[i];
        names.push_back(s);
        at += r->RecordLength;
    }
    return names;
}

}

TEST(VolumeLocal, NtfsOperationsGiveWhatTheirDirectCallsGive)
{
    ImageVolume v(small_image());
    ASSERT_TRUE(v.registered);
    TestDb t;
    volume_handle vh;
    ASSERT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 1);
    EXPECT_NE(vh.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vh.db, t.d);
    // Both start zeroed, so that fields a call leaves alone do not upset the byte comparison
    // below.
    ntfs_volume_info through = {}, direct = {};
    ASSERT_EQ(volume_ntfs_get_volume_info(&vh, &through), 1);
    HANDLE h = v.open();
    ASSERT_EQ(ntfs_get_volume_info(h, &direct), 1);
    EXPECT_EQ(std::memcmp(&through, &direct, sizeof direct), 0);
    Names a, b;
    volume_ntfs_enum_mft(&vh, &through, 31, &a, collect_ntfs);
    ntfs_enum_mft(h, &direct, 31, &b, collect_ntfs);
    CloseHandle(h);
    // Without this check, two enumerations that both reported nothing would pass as equal.
    EXPECT_FALSE(a.names.empty());
    EXPECT_EQ(a.names, b.names);

    os_usn_journal_data data;
    // No journal exists yet, so the plain query has to fail and must not create one. The error is
    // read right after it, before another call can change it. Once query-or-create has succeeded,
    // the same plain query succeeds too.
    EXPECT_EQ(volume_ntfs_query_usn_journal(&vh, &data), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_JOURNAL_NOT_ACTIVE);
    ASSERT_EQ(volume_ntfs_query_or_create_usn_journal(&vh, &data), 1);
    ASSERT_EQ(volume_ntfs_query_usn_journal(&vh, &data), 1);
    int64_t first = append(v.journal, 20, "one.txt");
    append(v.journal, 21, "two.txt");
    ASSERT_GE(first, 0);
    // The read call is given no capacity, and bytes goes in as 0, so the buffer must have the full
    // size of one journal read.
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
    // Starts at the USN of one.txt with a mask that lets every reason through, so both appended
    // changes are due in the output.
    os_usn_read_v0 v0 = {first, 0xFFFFFFFF, 0, 0, 0, data.usn_journal_id};
    DWORD bytes = 0;
    ASSERT_EQ(volume_ntfs_read_usn_journal(&vh, &v0, out.data(), &bytes), 1);
    EXPECT_EQ(record_names(out.data(), bytes), (std::vector<std::string>{"one.txt", "two.txt"}));
    volume_close(&vh);
    volume_close(&vh);  // the second close finds nothing to close
}

TEST(VolumeLocal, RefsOperationsGiveWhatTheirDirectCallsGive)
{
    TempDir host;
    ASSERT_TRUE(CreateDirectoryW((host.wpath() + L"\\sub").c_str(), nullptr));
    ASSERT_TRUE(write_file(host.file("sub\\file.txt"), "abc"));
    FolderVolume v(host.path());
    ASSERT_TRUE(v.registered);
    TestDb t;
    volume_handle vh;
    ASSERT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 1);
    uint64_t serial = 0;
    ASSERT_EQ(volume_refs_get_serial_number(&vh, &serial), 1);
    EXPECT_EQ(serial, 0x1122334455667788ull);
    Names a, b;
    volume_refs_enum(&vh, serial, 31, &a, collect_refs);
    HANDLE h = v.open();
    refs_enum(h, serial, 31, &b, collect_refs);
    CloseHandle(h);
    EXPECT_EQ(a.names.size(), 3u);
    EXPECT_EQ(a.names, b.names);

    os_usn_journal_data data;
    EXPECT_EQ(volume_refs_query_usn_journal(&vh, &data), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_JOURNAL_NOT_ACTIVE);
    ASSERT_EQ(volume_refs_query_or_create_usn_journal(&vh, &data), 1);
    int64_t first = append(v.journal, 20, "one.txt");
    ASSERT_GE(first, 0);
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
    // The request names a lowest and a highest record version. With 2 to 3 the record comes back
    // as version 2, with 3 to 3 as version 3, so the expected strings are "2 one.txt" and "3
    // one.txt".
    for (uint16_t version : {2, 3}) {
        os_usn_read_v1 v1 = {first, 0xFFFFFFFF, 0, 0, 0, data.usn_journal_id, version, 3};
        DWORD bytes = 0;
        ASSERT_EQ(volume_refs_read_usn_journal(&vh, &v1, out.data(), &bytes), 1);
        EXPECT_EQ(record_names(out.data(), bytes, true),
                  std::vector<std::string>{std::to_string(version) + " one.txt"});
    }
    volume_close(&vh);
}

// Opens four times. The first is denied and tries the pipe; the second is denied without another
// try, because the db remembers the attempt. After the flag is cleared, the third is denied and
// tries again. The fourth names another volume and fails without being denied.
TEST_CHILD(volume_access_denied)
{
    std::vector<std::string> args = child_arguments();
    debug_open_log(0);
    ImageVolume v(small_image());
    os_volume_image_deny(v.volume.c_str(), 1);
    // A pipe nobody serves; the service is not installed, so each attempt tries the pipe once.
    std::string name = unique_service_pipe_name();
    ScopedValue<char *> pipe(service_pipe_name, (char *)name.c_str());
    TestDb t;
    volume_handle vh;
    int first = volume_open(&vh, t.d, v.volume.c_str());
    int second = volume_open(&vh, t.d, v.volume.c_str());
    volume_close(&vh);
    // What the rebuild's "destroy service" step does to the db.
    t.d->service_connect_attempted = 0;
    volume_open(&vh, t.d, v.volume.c_str());
    // Replaces the last digit of the GUID and its closing brace, which gives a well-formed path
    // that the parent can recognise in the log by its "9}".
    std::string missing_path = v.volume.substr(0, v.volume.size() - 2) + "9}";
    volume_open(&vh, t.d, missing_path.c_str());
    // Closed before the child exits, as the parent reads this log afterwards.
    debug_close_log();
    printf("%d %d %d\n", first, second, t.d->access_denied);
    return 0;
}

TEST(VolumeOpen, AccessDeniedWithoutServiceTriesOneConnectionPerDb)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    opts.stdout_mode = ChildStdout::file;
    RunResult r = run_child("volume_access_denied", opts);
    ASSERT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "0 0 1");
    // Each comparison adds 0 or 1 per log line. Searching backwards from position 0 can match only
    // at the start of the line, so it is a prefix test.
    int denied = 0, failed = 0, attempts = 0;
    for (const std::string &l : read_debug_log(dir.path())) {
        denied += l.rfind("access denied \\\\?\\Volume{", 0) == 0;
        failed +=
            l.rfind("failed to open volume \\\\?\\Volume{", 0) == 0 && l.find("9} ") != std::string::npos;
        attempts += l == "Open pipe failed 2\r\n";
    }
    EXPECT_EQ(denied, 3);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(attempts, 2);
}

// Which road each for-update operation takes: loaded or not, monitor run by the service or here,
// its own handle open or not.
TEST(VolumeForUpdate, TakesTheRoadOfTheDbStateAndTheMonitor)
{
    ImageVolume v(small_image());
    ASSERT_TRUE(v.registered);
    // The journal must be active before the change is appended, and its id is needed for the read
    // requests below.
    os_volume_image_journal_activate(v.journal.c_str());
    int64_t first = append(v.journal, 20, "one.txt");
    os_volume_image_journal_info journal;
    ASSERT_TRUE(os_volume_image_journal_get_info(v.journal.c_str(), &journal));
    char *volume_name = _strdup(v.volume.c_str());
    db_index_volume index = {};
    index.volume_name = volume_name;
    struct Case {
        int loaded;
        int32_t service_id;
        bool handle_open;
        const char *road;  // "local", "monitor", "service" or "none"
    };
    // An unloaded db goes local whatever the monitor says, even with a service id and an open
    // handle. For a loaded db, id -1 means the monitor's own handle, and another id means the
    // service.
    const Case cases[] = {
        {0, -1, false, "local"},  {0, 3, true, "local"},     {1, -1, true, "monitor"},
        {1, 3, false, "service"}, {1, -1, false, "monitor"},  // opened by volume_open_for_ntfs_update
    };
    // The service's monitors read through the child; its log tells which road a call took.
    ServiceChild child({v.table_line()});
    ASSERT_TRUE(child.ready());
    ScopedValue<char *> pipe(service_pipe_name, (char *)child.pipe_name().c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.loaded << " " << c.service_id << " " << c.handle_open);
        TestDb t;
        t.d->loaded = c.loaded;
        ASSERT_EQ(volume_connect_service_client(t.d), 1);
        os_usn_read_v0 v0 = {first, 0xFFFFFFFF, 0, 0, 0, journal.journal_id};
        // The 3 in the table only marks the service case. The real id comes from registering the
        // monitor with the child, and the expected 0 still differs from -1.
        int32_t service_id = c.service_id;
        if (std::string(c.road) == "service") {
            service_id = (int32_t)service_client_ntfs_monitor_add(t.d->service_client, v.volume.c_str(), &v0);
            ASSERT_EQ(service_id, 0);
        }
        db_monitor monitor{};
        monitor.read_handle = c.handle_open ? v.open() : INVALID_HANDLE_VALUE;
        monitor.index = &index;
        monitor.service_monitor_id = service_id;
        // Zeroed, so a null handle afterwards shows that the open call left it alone, as it does
        // for a loaded db.
        volume_handle vh = {};
        // The child's log grows over all cases, so only the difference from these counts belongs
        // to the current one.
        size_t reads = child.count(": got command 34\r\n"), infos = child.count(": got command 35\r\n");
        ASSERT_EQ(volume_open_for_ntfs_update(t.d, &monitor, &vh), 1);
        EXPECT_EQ(vh.handle != nullptr, !c.loaded);
        EXPECT_EQ(monitor.read_handle != INVALID_HANDLE_VALUE,
                  c.handle_open || (c.loaded && c.service_id == -1));
        std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
        DWORD bytes = 0;
        int read = volume_ntfs_read_usn_journal_for_update(t.d, &monitor, &vh, &v0, out.data(), &bytes);
        file_info fi;
        // An NTFS file reference holds the record number in its low 48 bits and the sequence
        // number above them: record 20 with sequence 3, as small_image builds it.
        volume_ntfs_file_info_request request = {t.d, &monitor, &vh, 20 | 3ull << 48};
        volume_ntfs_get_file_info(&request, &fi);
        EXPECT_EQ(read, 1);
        EXPECT_EQ(record_names(out.data(), bytes), std::vector<std::string>{"one.txt"});
        EXPECT_EQ(fi.size, 10u);
        // A version request behind them: the child has logged both commands when it answers.
        EXPECT_EQ(service_client_get_version(t.d->service_client), 1);
        size_t served = std::string(c.road) == "service" ? 1 : 0;
        EXPECT_EQ(child.count(": got command 34\r\n") - reads, served);
        EXPECT_EQ(child.count(": got command 35\r\n") - infos, served);
        volume_close_after_update(t.d, &monitor, &vh);
        if (c.loaded) {
            // Exactly one side may be true. With id -1 the monitor's handle must still be open
            // after the update; on the service road it must still be invalid.
            EXPECT_NE(monitor.read_handle == INVALID_HANDLE_VALUE, c.service_id == -1);
        }
        // The close after an update leaves the monitor's handle open, so the test closes it
        // itself.
        if (monitor.read_handle != INVALID_HANDLE_VALUE) CloseHandle(monitor.read_handle);
        service_client_destroy(t.d->service_client);
        t.d->service_client = nullptr;
    }
    // A loaded db whose monitor has no handle: nothing to read, file information unknown.
    TestDb t;
    t.d->loaded = 1;
    // The open-for-update call is skipped here; as the loaded case without a handle shows, it
    // would open one for this monitor.
    db_monitor closed{};
    closed.read_handle = INVALID_HANDLE_VALUE;
    closed.index = &index;
    closed.service_monitor_id = -1;
    volume_handle vh = {};
    file_info fi;
    volume_ntfs_file_info_request request = {t.d, &closed, &vh, 20 | 3ull << 48};
    volume_ntfs_get_file_info(&request, &fi);
    EXPECT_EQ(fi.size, FILE_INFO_NOT_AVAILABLE);
    free(volume_name);
}

}  // namespace volume_test
