#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/utf8_buf.h"
#include "db/db_interim.h"
#include "db/db_internal.h"
#include "index/db_monitor.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "volume/service_client_internal.h"
#include "volume/volume.h"

namespace {

// The volume operations read only the db's service fields and its loaded flag.
struct TestDb {
    db *d = (db *)calloc(1, sizeof(db));
    ~TestDb() { free(d); }
};

std::string take_interim_log()
{
    utf8_buf b;
    utf8_buf_init(&b);
    db_interim_log_take(&b);
    std::string s(b.buf ? b.buf : "", b.len);
    utf8_buf_kill(&b);
    return s;
}

int count(const std::string &text, const std::string &word)
{
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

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

NtfsImage small_image()
{
    NtfsImage image;
    image.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"twenty.txt", 10, false, 3));
    image.set(21, ntfs_simple_record(NTFS_ROOT_FRN, u"folder", 0, true));
    return image;
}

int64_t append(const std::string &journal, uint64_t frn, const char *name)
{
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, frn, NTFS_ROOT_FRN, 1, name};
    return os_volume_image_journal_append(journal.c_str(), &change);
}

// Names of the records of one journal read's output, each after its record version when asked.
std::vector<std::string> record_names(const uint8_t *out, DWORD bytes, bool versions = false)
{
    std::vector<std::string> names;
    for (DWORD at = sizeof(USN); at < bytes;) {
        const USN_RECORD *r = (const USN_RECORD *)(out + at);
        const os_usn_record_v3 *r3 = (const os_usn_record_v3 *)r;
        bool v3 = r->MajorVersion == 3;
        const wchar_t *name =
            (const wchar_t *)((const uint8_t *)r + (v3 ? r3->file_name_offset : r->FileNameOffset));
        std::string s = versions ? std::to_string(r->MajorVersion) + " " : "";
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
    ntfs_volume_info through = {}, direct = {};
    ASSERT_EQ(volume_ntfs_get_volume_info(&vh, &through), 1);
    HANDLE h = v.open();
    ASSERT_EQ(ntfs_get_volume_info(h, &direct), 1);
    EXPECT_EQ(std::memcmp(&through, &direct, sizeof direct), 0);
    Names a, b;
    volume_ntfs_enum_mft(&vh, &through, 31, &a, collect_ntfs);
    ntfs_enum_mft(h, &direct, 31, &b, collect_ntfs);
    CloseHandle(h);
    EXPECT_FALSE(a.names.empty());
    EXPECT_EQ(a.names, b.names);

    os_usn_journal_data data;
    EXPECT_EQ(volume_ntfs_query_usn_journal(&vh, &data), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_JOURNAL_NOT_ACTIVE);
    ASSERT_EQ(volume_ntfs_query_or_create_usn_journal(&vh, &data), 1);
    ASSERT_EQ(volume_ntfs_query_usn_journal(&vh, &data), 1);
    int64_t first = append(v.journal, 20, "one.txt");
    append(v.journal, 21, "two.txt");
    ASSERT_GE(first, 0);
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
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
    for (uint16_t version : {2, 3}) {
        os_usn_read_v1 v1 = {first, 0xFFFFFFFF, 0, 0, 0, data.usn_journal_id, version, 3};
        DWORD bytes = 0;
        ASSERT_EQ(volume_refs_read_usn_journal(&vh, &v1, out.data(), &bytes), 1);
        EXPECT_EQ(record_names(out.data(), bytes, true),
                  std::vector<std::string>{std::to_string(version) + " one.txt"});
    }
    volume_close(&vh);
}

TEST_CHILD(volume_access_denied)
{
    std::vector<std::string> args = child_arguments();
    debug_open_log(0);
    ImageVolume v(small_image());
    os_volume_image_deny(v.volume.c_str(), 1);
    TestDb t;
    take_interim_log();
    volume_handle vh;
    int first = volume_open(&vh, t.d, v.volume.c_str());
    int second = volume_open(&vh, t.d, v.volume.c_str());
    volume_close(&vh);
    std::string before = take_interim_log();
    // What the rebuild's "destroy service" step does to the db.
    t.d->service_connect_attempted = 0;
    volume_open(&vh, t.d, v.volume.c_str());
    std::string after = take_interim_log();
    std::string missing_path = v.volume.substr(0, v.volume.size() - 2) + "9}";
    volume_open(&vh, t.d, missing_path.c_str());
    std::string missing = take_interim_log();
    debug_close_log();
    printf("%d %d %d %d %d %d\n", first, second, t.d->access_denied, count(before, "service_client_connect"),
           count(after, "service_client_connect"), count(missing, "service_client_connect"));
    return 0;
}

TEST(VolumeOpen, AccessDeniedWithoutServiceTriesOneConnectionPerDb)
{
    TempDir dir;
    RunOptions opts;
    opts.env = {{"TMP", dir.path()}, {"TEMP", dir.path()}};
    opts.stdout_mode = ChildStdout::file;
    RunResult r = run_child("volume_access_denied", opts);
    ASSERT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "0 0 1 1 1 0");
    int denied = 0, failed = 0;
    for (const std::string &l : read_debug_log(dir.path())) {
        denied += l.rfind("access denied \\\\?\\Volume{", 0) == 0;
        failed +=
            l.rfind("failed to open volume \\\\?\\Volume{", 0) == 0 && l.find("9} ") != std::string::npos;
    }
    EXPECT_EQ(denied, 3);
    EXPECT_EQ(failed, 1);
}

TEST(VolumeService, EachOperationReachesItsRequestUnchanged)
{
    ImageVolume v(small_image());
    os_volume_image_deny(v.volume.c_str(), 1);
    TestDb t;
    _service_client_preset("service_client_connect", 1, 0);
    _service_client_preset("service_client_open_volume", 1, 0);
    take_interim_log();
    volume_handle vh;
    ASSERT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 1);
    EXPECT_EQ(vh.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(t.d->access_denied, 0);
    std::string opened = take_interim_log();
    EXPECT_EQ(count(opened, "service_client_connect"), 1);
    EXPECT_EQ(count(opened, "service_client_open_volume"), 1);
    EXPECT_NE(opened.find(v.volume), std::string::npos);

    // Each request answers 0 with its own error, or 1: both come back unchanged.
    struct Case {
        const char *request;
        int result;
        DWORD error;
        std::function<int()> call;
        const char *arguments;  // what the record must hold
    };
    ntfs_volume_info info = {};
    os_usn_journal_data data;
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
    DWORD bytes;
    uint64_t serial;
    os_usn_read_v0 v0 = {77, 0xFFFFFFFF, 0, 0, 0, 1};
    os_usn_read_v1 v1 = {88, 0xFFFFFFFF, 0, 0, 0, 1, 2, 3};
    Names names;
    file_info fi;
    const Case cases[] = {
        {"service_client_ntfs_get_volume_info", 1, 0, [&] { return volume_ntfs_get_volume_info(&vh, &info); },
         ""},
        {"service_client_ntfs_enum_mft", 0, 0,
         [&] {
             volume_ntfs_enum_mft(&vh, &info, 0x1E, &names, collect_ntfs);
             return 0;
         },
         " 30 "},
        {"service_client_refs_get_serial_number", 0, 1234,
         [&] { return volume_refs_get_serial_number(&vh, &serial); }, ""},
        {"service_client_refs_enum", 0, 0,
         [&] {
             volume_refs_enum(&vh, 5, 7, &names, collect_refs);
             return 0;
         },
         " 7 "},
        {"service_client_ntfs_query_usn_journal", 1, 0,
         [&] { return volume_ntfs_query_usn_journal(&vh, &data); }, ""},
        {"service_client_refs_query_usn_journal", 0, 1179,
         [&] { return volume_refs_query_usn_journal(&vh, &data); }, ""},
        {"service_client_ntfs_query_or_create_usn_journal", 1, 0,
         [&] { return volume_ntfs_query_or_create_usn_journal(&vh, &data); }, ""},
        {"service_client_refs_query_or_create_usn_journal", 0, 5,
         [&] { return volume_refs_query_or_create_usn_journal(&vh, &data); }, ""},
        {"service_client_ntfs_read_usn_journal", 1, 0,
         [&] { return volume_ntfs_read_usn_journal(&vh, &v0, out.data(), &bytes); }, " 77 "},
        {"service_client_refs_read_usn_journal", 0, 1181,
         [&] { return volume_refs_read_usn_journal(&vh, &v1, out.data(), &bytes); }, " 88 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        _service_client_preset(c.request, c.result, c.error);
        SetLastError(0xDEAD);
        int result = c.call();
        DWORD error = GetLastError();
        std::string record = take_interim_log();
        EXPECT_EQ(record.rfind(std::string(c.request) + " ", 0), 0u) << record;
        EXPECT_NE(record.find(c.arguments), std::string::npos) << record;
        if (std::string(c.request).find("enum") == std::string::npos) {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(error, c.error);
        }
        if (std::string(c.request).find("read_usn") != std::string::npos) {
            EXPECT_NE(record.find(" 65536 "), std::string::npos) << record;
        }
    }
    EXPECT_TRUE(names.names.empty());
    t.d->loaded = 0;
    volume_ntfs_file_info_request ntfs_request = {t.d, nullptr, &vh, 0x1234};
    volume_ntfs_get_file_info(&ntfs_request, &fi);
    EXPECT_EQ(take_interim_log().rfind("service_client_ntfs_get_file_info", 0), 0u);
    volume_refs_file_info_request refs_request = {t.d, nullptr, &vh, {0x55, 1}};
    volume_refs_get_file_info(&refs_request, &fi);
    EXPECT_NE(take_interim_log().find("service_client_refs_get_file_info"), std::string::npos);
    volume_close(&vh);
    EXPECT_EQ(take_interim_log().rfind("service_client_close_volume", 0), 0u);
    _service_client_preset_clear();
}

// Which road each for-update operation takes: loaded or not, monitor run by the service or here,
// its own handle open or not.
TEST(VolumeForUpdate, TakesTheRoadOfTheDbStateAndTheMonitor)
{
    ImageVolume v(small_image());
    ASSERT_TRUE(v.registered);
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
    const Case cases[] = {
        {0, -1, false, "local"},  {0, 3, true, "local"},     {1, -1, true, "monitor"},
        {1, 3, false, "service"}, {1, -1, false, "monitor"},  // opened by volume_open_for_ntfs_update
    };
    _service_client_preset("service_client_connect", 1, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.loaded << " " << c.service_id << " " << c.handle_open);
        TestDb t;
        t.d->loaded = c.loaded;
        volume_connect_service_client(t.d);
        db_monitor monitor{};
        monitor.read_handle = c.handle_open ? v.open() : INVALID_HANDLE_VALUE;
        monitor.index = &index;
        monitor.service_monitor_id = c.service_id;
        volume_handle vh = {};
        take_interim_log();
        ASSERT_EQ(volume_open_for_ntfs_update(t.d, &monitor, &vh), 1);
        EXPECT_EQ(vh.handle != nullptr, !c.loaded);
        EXPECT_EQ(monitor.read_handle != INVALID_HANDLE_VALUE,
                  c.handle_open || (c.loaded && c.service_id == -1));
        std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
        os_usn_read_v0 v0 = {first, 0xFFFFFFFF, 0, 0, 0, journal.journal_id};
        DWORD bytes = 0;
        int read = volume_ntfs_read_usn_journal_for_update(t.d, &monitor, &vh, &v0, out.data(), &bytes);
        file_info fi;
        volume_ntfs_file_info_request request = {t.d, &monitor, &vh, 20 | 3ull << 48};
        volume_ntfs_get_file_info(&request, &fi);
        std::string record = take_interim_log();
        if (std::string(c.road) == "service") {
            EXPECT_EQ(count(record, "service_client_ntfs_monitor_read_usn_journal "), 1);
            EXPECT_EQ(count(record, "service_client_ntfs_monitor_get_file_info "), 1);
            EXPECT_EQ(fi.size, FILE_INFO_NOT_AVAILABLE);
        } else {
            EXPECT_EQ(read, 1);
            EXPECT_EQ(record_names(out.data(), bytes), std::vector<std::string>{"one.txt"});
            EXPECT_EQ(fi.size, 10u);
            EXPECT_EQ(record.find("service_client_"), std::string::npos);
        }
        volume_close_after_update(t.d, &monitor, &vh);
        if (c.loaded) {
            EXPECT_NE(monitor.read_handle == INVALID_HANDLE_VALUE, c.service_id == -1);
        }
        if (monitor.read_handle != INVALID_HANDLE_VALUE) CloseHandle(monitor.read_handle);
    }
    // A loaded db whose monitor has no handle: nothing to read, file information unknown.
    TestDb t;
    t.d->loaded = 1;
    db_monitor closed{};
    closed.read_handle = INVALID_HANDLE_VALUE;
    closed.index = &index;
    closed.service_monitor_id = -1;
    volume_handle vh = {};
    file_info fi;
    volume_ntfs_file_info_request request = {t.d, &closed, &vh, 20 | 3ull << 48};
    volume_ntfs_get_file_info(&request, &fi);
    EXPECT_EQ(fi.size, FILE_INFO_NOT_AVAILABLE);
    _service_client_preset_clear();
    free(volume_name);
}
