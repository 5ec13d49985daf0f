// The pipe service end to end: a console "-svc" child serving image volumes that this process may
// not open, reached through the real client and through raw bytes.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "db/db_internal.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "service_support.h"
#include "support/harness.h"
#include "support/folder_volume.h"
#include "support/ntfs_builder.h"
#include "support/scoped_value.h"
#include "support/service_child.h"
#include "volume/ntfs.h"
#include "volume/refs.h"
#include "volume/service_client.h"
#include "volume/service_protocol.h"
#include "volume/volume.h"

namespace service_test {

namespace {

// The volume operations read only the db's service fields and its loaded flag.
struct TestDb {
    db *d = (db *)calloc(1, sizeof(db));
    // The service client's callback takes the monitor lock.
    TestDb() { InitializeCriticalSection(&d->monitor_lock); }
    ~TestDb()
    {
        if (d->service_client) service_client_destroy(d->service_client);
        DeleteCriticalSection(&d->monitor_lock);
        free(d);
    }
};

struct Row {
    uint64_t frn, parent, size, modified, created, accessed;
    uint32_t attributes;
    std::string name;
    bool operator<(const Row &o) const
    {
        return std::tie(frn, parent, name, size, modified, created, accessed, attributes) <
               std::tie(o.frn, o.parent, o.name, o.size, o.modified, o.created, o.accessed, o.attributes);
    }
    bool operator==(const Row &o) const { return !(*this < o) && !(o < *this); }
};

void collect(void *user, const ntfs_enum_record *r)
{
    ((std::vector<Row> *)user)
        ->push_back({r->frn, r->parent_frn, r->size, r->date_modified, r->date_created, r->date_accessed,
                     r->attributes, to_utf8(std::wstring(r->name, r->name_len))});
}

template <typename T> std::vector<T> sorted(std::vector<T> rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool same_info(const file_info &a, const file_info &b)
{
    return a.size == b.size && a.date_modified == b.date_modified && a.date_created == b.date_created &&
           a.date_accessed == b.date_accessed && a.attributes == b.attributes;
}

// A copy of a fixture image: the image backend tells volumes apart by their image file.
std::string image_copy(const TempDir &dir, const std::string &name)
{
    std::string path = dir.file(name);
    CopyFileW(to_wide(ntfs_fixture_image("basic.img")).c_str(), to_wide(path).c_str(), FALSE);
    return path;
}

int64_t append(const std::string &journal, uint64_t frn, const char *name)
{
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, frn, NTFS_ROOT_FRN, 1, name};
    return os_volume_image_journal_append(journal.c_str(), &change);
}

std::vector<std::string> record_names(const uint8_t *out, DWORD bytes)
{
    std::vector<std::string> names;
    for (DWORD at = 8; at + sizeof(USN_RECORD) <= bytes;) {
        const USN_RECORD *r = (const USN_RECORD *)(out + at);
        if (!r->RecordLength) break;
        names.push_back(to_utf8(
            std::wstring((const wchar_t *)((const uint8_t *)r + r->FileNameOffset), r->FileNameLength / 2)));
        at += r->RecordLength;
    }
    return names;
}

// The journal's present state as a monitor's read data: from its next USN, waiting for a record.
os_usn_read_v0 wait_from_now(const std::string &journal)
{
    os_volume_image_journal_info info;
    std::memset(&info, 0, sizeof info);
    os_volume_image_journal_get_info(journal.c_str(), &info);
    return {info.next_usn, 0xFFFFFFFF, 0, 0, 1, info.journal_id};
}

}

// The service road of the volume operations: a volume this process may not open is opened by the
// service, and every operation on it goes over the pipe and answers what the local road answers.
TEST(ServiceRoad, VolumeOperationsGoOverThePipeAndAnswerAsLocally)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    ASSERT_TRUE(v.registered);
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    ASSERT_GE(append(v.journal, 40, "local.txt"), 0);

    // What the local road answers.
    HANDLE local = v.open();
    ASSERT_NE(local, INVALID_HANDLE_VALUE);
    ntfs_volume_info local_info = {};
    ASSERT_TRUE(ntfs_get_volume_info(local, &local_info));
    std::vector<Row> local_rows;
    ntfs_enum_mft(local, &local_info, 31, &local_rows, collect);
    ASSERT_FALSE(local_rows.empty());
    std::vector<uint64_t> sample;
    for (size_t i = 0; i < local_rows.size(); i += 7) sample.push_back(local_rows[i].frn);
    std::vector<file_info> local_files(sample.size());
    for (size_t i = 0; i < sample.size(); i++) ntfs_get_file_info(local, sample[i], &local_files[i]);
    os_usn_journal_data local_journal;
    ASSERT_TRUE(os_usn_journal_query(local, &local_journal));
    CloseHandle(local);

    ServiceChild child({v.table_line()});
    ASSERT_TRUE(child.ready());
    os_volume_image_deny(v.volume.c_str(), 1);
    ScopedValue<char *> pipe(service_pipe_name, (char *)child.pipe_name().c_str());
    TestDb t;
    volume_handle vh;
    ASSERT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 1);
    EXPECT_EQ(vh.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(t.d->access_denied, 0);

    ntfs_volume_info info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(volume_ntfs_get_volume_info(&vh, &info), 1);
    EXPECT_EQ(std::memcmp(&info, &local_info, 28), 0);
    EXPECT_EQ(info.reserved, 0u);
    std::vector<Row> rows;
    volume_ntfs_enum_mft(&vh, &info, 31, &rows, collect);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(sorted(rows), sorted(local_rows));
    for (size_t i = 0; i < sample.size(); i++) {
        file_info fi;
        volume_ntfs_file_info_request request = {t.d, nullptr, &vh, sample[i]};
        volume_ntfs_get_file_info(&request, &fi);
        EXPECT_TRUE(same_info(fi, local_files[i])) << sample[i];
    }
    os_usn_journal_data journal;
    ASSERT_EQ(volume_ntfs_query_usn_journal(&vh, &journal), 1);
    EXPECT_EQ(std::memcmp(&journal, &local_journal, sizeof journal), 0);
    os_usn_read_v0 read = {journal.first_usn, 0xFFFFFFFF, 0, 0, 0, journal.usn_journal_id};
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
    DWORD bytes = 0;
    ASSERT_EQ(volume_ntfs_read_usn_journal(&vh, &read, out.data(), &bytes), 1);
    EXPECT_EQ(record_names(out.data(), bytes), std::vector<std::string>{"local.txt"});
    volume_close(&vh);

    // The close reached the service: the same connection opens the volume again.
    ASSERT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 1);
    ASSERT_EQ(volume_ntfs_get_volume_info(&vh, &info), 1);
    volume_close(&vh);
    child.stop();
    int opened = 0;
    for (const std::string &l : read_debug_log(child.folder(), true))
        opened += l.find(": got command 1\r\n") != std::string::npos;
    EXPECT_EQ(opened, 2);
}

struct RefsRow {
    uint64_t id_low, id_high, parent_low, parent_high, size, modified, created, accessed;
    uint32_t attributes;
    std::string name;
    bool operator<(const RefsRow &o) const
    {
        return std::tie(id_low, id_high, parent_low, parent_high, name, size, modified, created, accessed,
                        attributes) < std::tie(o.id_low, o.id_high, o.parent_low, o.parent_high, o.name,
                                               o.size, o.modified, o.created, o.accessed, o.attributes);
    }
    bool operator==(const RefsRow &o) const { return !(*this < o) && !(o < *this); }
};

// Access times are left out: a folder volume's host folders are read, which moves them.
void collect_refs(void *user, const refs_enum_record *r)
{
    ((std::vector<RefsRow> *)user)
        ->push_back({r->id.low, r->id.high, r->parent_id.low, r->parent_id.high, r->size, r->date_modified,
                     r->date_created, 0, r->attributes,
                     r->name ? to_utf8(std::wstring(r->name, r->name_len)) : ""});
}

// The ReFS twin: a folder volume read through the service, and a ReFS monitor of its journal.
TEST(ServiceRoad, RefsFolderVolumeAnswersAsLocallyAndItsMonitorNotifies)
{
    TempDir host;
    ASSERT_TRUE(write_file(host.file("a.txt"), "abc"));
    ASSERT_TRUE(CreateDirectoryW(to_wide(host.file("Sub")).c_str(), nullptr));
    ASSERT_TRUE(write_file(host.file("Sub\\b.dat"), "12345"));
    FolderVolume v(host.path());
    ASSERT_TRUE(v.registered);
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    HANDLE local = v.open();
    ASSERT_NE(local, INVALID_HANDLE_VALUE);
    uint64_t local_serial = 0;
    ASSERT_TRUE(refs_get_serial_number(local, &local_serial));
    std::vector<RefsRow> local_rows;
    refs_enum(local, local_serial, 31, &local_rows, collect_refs);
    ASSERT_GE(local_rows.size(), 3u);
    std::vector<file_info> local_files(local_rows.size());
    for (size_t i = 0; i < local_rows.size(); i++) {
        refs_get_file_info(local, {local_rows[i].id_low, local_rows[i].id_high}, &local_files[i]);
    }
    CloseHandle(local);

    ServiceChild child({v.table_line()});
    ASSERT_TRUE(child.ready());
    os_volume_image_deny(v.volume.c_str(), 1);
    ScopedValue<char *> pipe(service_pipe_name, (char *)child.pipe_name().c_str());
    TestDb t;
    volume_handle vh;
    ASSERT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 1);
    uint64_t serial = 0;
    ASSERT_EQ(volume_refs_get_serial_number(&vh, &serial), 1);
    EXPECT_EQ(serial, local_serial);
    std::vector<RefsRow> rows;
    volume_refs_enum(&vh, serial, 31, &rows, collect_refs);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(sorted(rows), sorted(local_rows));
    for (size_t i = 0; i < local_rows.size(); i++) {
        file_info fi;
        volume_refs_file_info_request request = {
            t.d, nullptr, &vh, {local_rows[i].id_low, local_rows[i].id_high}};
        volume_refs_get_file_info(&request, &fi);
        fi.date_accessed = local_files[i].date_accessed;
        EXPECT_TRUE(same_info(fi, local_files[i])) << local_rows[i].name;
    }
    volume_close(&vh);

    ClientEvents events;
    service_client *client = service_client_connect(ClientEvents::callback, &events);
    ASSERT_NE(client, nullptr);
    os_usn_read_v0 v0 = wait_from_now(v.journal);
    os_usn_read_v1 v1 = {v0.start_usn, 0xFFFFFFFF, 0, 0, 1, v0.usn_journal_id, 2, 3};
    uint32_t id = service_client_refs_monitor_add(client, v.volume.c_str(), &v1);
    ASSERT_EQ(id, 0u);
    ASSERT_EQ(service_client_monitor_start_all(client), 1);
    os_volume_image_change change = {USN_REASON_FILE_CREATE, 0x20, 77, 5, 1, "new.txt", 0, 0};
    ASSERT_GE(os_volume_image_journal_append(v.journal.c_str(), &change), 0);
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_REFS_DATA_AVAILABLE, id));
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
    DWORD bytes = 0;
    ASSERT_EQ(service_client_refs_monitor_read_usn_journal(client, id, &v1, out.data(), 65536, &bytes), 1);
    EXPECT_GT(bytes, 8u);
    v1.start_usn = service_get_u64(out.data());
    ASSERT_EQ(service_client_refs_monitor_resume(client, id, &v1), 1);
    ASSERT_TRUE(os_volume_image_journal_begin_deletion(v.journal.c_str()));
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE, id));
    EXPECT_EQ(service_client_get_version(client), 1);
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE, id), 1u);
    service_client_destroy(client);
}

// A missing volume never involves the service; a denied one without a service tries once per db.
TEST(ServiceRoad, WithoutServiceOneAttemptPerDbAndNoneForMissingVolumes)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    os_volume_image_deny(v.volume.c_str(), 1);
    std::string name = unique_service_pipe_name();
    ScopedValue<char *> pipe(service_pipe_name, (char *)name.c_str());
    TestDb t;
    volume_handle vh;
    std::string missing =
        v.volume.substr(0, v.volume.size() - 2) + (v.volume[v.volume.size() - 2] == '0' ? "1}" : "0}");
    SetLastError(0);
    EXPECT_EQ(volume_open(&vh, t.d, missing.c_str()), 0);
    EXPECT_EQ(t.d->service_connect_attempted, 0);
    EXPECT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 0);
    EXPECT_EQ(t.d->service_connect_attempted, 1);
    EXPECT_EQ(t.d->access_denied, 1);
    // A service that appears after the attempt is not asked again for this db.
    ServiceChild child({v.table_line()});
    ASSERT_TRUE(child.ready());
    EXPECT_EQ(volume_open(&vh, t.d, v.volume.c_str()), 0);
    EXPECT_EQ(t.d->service_client, nullptr);
    child.stop();
    int connected = 0;
    for (const std::string &l : read_debug_log(child.folder(), true)) connected += l == "connected\r\n";
    EXPECT_EQ(connected, 0);
}

// Malformed or out-of-order messages close their own connection without a reply; the valid ones
// get their exact answers; a second client keeps its volume, chunks and monitors throughout.
TEST(ServiceProtocol, EachMessageGetsItsAnswerOrClosesOnlyItsConnection)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal.c_str()));
    ServiceChild child({v.table_line()});
    ASSERT_TRUE(child.ready());
    const std::string g = v.volume;
    ASSERT_EQ(g.size(), 48u);
    std::string lower = g, upper = g;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const os_usn_read_v0 wait = wait_from_now(v.journal);
    const std::string read_data((const char *)&wait, 40);
    const std::string add = msg(32, cstr(g) + read_data);
    const std::string open = msg(1, cstr(g));
    const std::string gap = std::string(4, '\0');

    // The second client: a volume with a collected enumeration, and a monitor.
    RawClient second(child.wpipe_name());
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second.call(open), ok());
    ASSERT_EQ(second.call(msg(19)).size(), 40u);
    ASSERT_EQ(second.call(msg(20, u32s(31))), ok());
    ASSERT_EQ(second.call(add), ok(u32s(0)));

    const std::string dropped = "dropped";
    const std::string any_ok_40 = "ok 40";
    struct Case {
        const char *name;
        std::vector<std::string> preamble;  // each answered before the message
        std::string message;
        std::string expected;  // reply bytes, or dropped, or a shape
    };
    const Case cases[] = {
        {"size 7", {}, u32s(7) + u32s(0), dropped},
        {"size 8", {}, msg(0), ok(u32s(8))},
        {"size 8388608", {}, msg(0, std::string(8388600, 'x')), ok(u32s(8))},
        {"size 8388609", {}, u32s(8388609) + u32s(0), dropped},
        {"unknown code", {}, msg(99), dropped},
        {"version with a payload", {}, msg(0, "abcd"), ok(u32s(8))},
        {"20 before 19", {open}, msg(20, u32s(31)), dropped},
        {"19 twice", {open, msg(19)}, msg(19), dropped},
        {"a second 1", {open}, open, dropped},
        {"1 after 2", {open, msg(2)}, open, ok()},
        {"21 without 20", {open, msg(19)}, msg(21), dropped},
        {"20 twice", {open, msg(19), msg(20, u32s(31))}, msg(20, u32s(31)), dropped},
        {"2 without a volume", {}, msg(2), dropped},
        {"22 of 15 bytes", {open}, msg(22, std::string(7, '\0')), dropped},
        {"22 of 16 bytes", {open}, msg(22, u64s(5)), any_ok_40},
        {"35 of 25 bytes", {add}, msg(35, u32s(0) + gap + u64s(5) + "x"), dropped},
        {"35 of 24 bytes", {add}, msg(35, u32s(0) + gap + u64s(5)), any_ok_40},
        {"67 of 27 bytes",
         {msg(64, cstr(g) + read_data + gap + gap)},
         msg(67, u32s(0) + std::string(15, '\0')),
         dropped},
        {"67 of 29 bytes",
         {msg(64, cstr(g) + read_data + gap + gap)},
         msg(67, u32s(0) + std::string(17, '\0')),
         dropped},
        {"67 of 28 bytes",
         {msg(64, cstr(g) + read_data + gap + gap)},
         msg(67, u32s(0) + std::string(16, '\0')),
         any_ok_40},
        {"32 one byte short", {}, msg(32, cstr(g) + read_data.substr(0, 39)), dropped},
        {"33 with id 3 of three", {add, add, add}, msg(33, u32s(3) + gap + read_data), dropped},
        {"33 with id 2 of three", {add, add, add}, msg(33, u32s(2) + gap + read_data), ok()},
        {"any id after 81", {add, msg(81)}, msg(36, u32s(0)), dropped},
        {"an add after 81", {add, add, msg(81)}, add, ok(u32s(0))},
        {"1 with C:", {}, msg(1, cstr("C:")), err(3)},
        {"1 with \\\\.\\C:", {}, msg(1, cstr("\\\\.\\C:")), err(3)},
        {"1 without NUL", {}, msg(1, g), err(3)},
        {"1 inside the volume", {}, msg(1, cstr(g + "\\Windows")), err(3)},
        {"1 with a character after", {}, msg(1, cstr(g + "x")), err(3)},
        {"1 with a short GUID", {}, msg(1, cstr(g.substr(0, 46) + "}")), err(3)},
        {"32 inside the volume", {}, msg(32, cstr(g + "\\f") + read_data), err(3)},
        {"1 in lower case", {}, msg(1, cstr(lower)), ok()},
        {"1 in upper case", {}, msg(1, cstr(upper)), ok()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient raw(child.wpipe_name());
        ASSERT_TRUE(raw.ok()) << raw.open_error();
        for (const std::string &m : c.preamble) {
            std::string reply = raw.call(m);
            ASSERT_TRUE(u32_at(reply, 4) == 0) << u32_at(reply, 4);
        }
        raw.write(c.message);
        if (c.expected == dropped) {
            EXPECT_TRUE(raw.wait_closed());
        } else if (c.expected == any_ok_40) {
            std::string reply = raw.read_message();
            ASSERT_EQ(reply.size(), 48u);
            EXPECT_EQ(u32_at(reply, 4), 0u);
            // The padding of the file information leaves the service as zeros.
            EXPECT_EQ(u32_at(reply, 44), 0u);
        } else {
            EXPECT_EQ(raw.read_message(), c.expected);
        }
    }

    // A message written in pieces is answered once, when it is whole.
    {
        RawClient raw(child.wpipe_name());
        std::string m = msg(0, "abc");
        for (char ch : m) raw.write(std::string(1, ch));
        EXPECT_EQ(raw.read_message(), ok(u32s(8)));
        EXPECT_EQ(raw.call(msg(0)), ok(u32s(8)));
    }

    // The second client still has its volume, its chunks and its monitor; the chunks end in 259
    // until the volume is closed.
    std::string chunk = second.call(msg(21));
    EXPECT_EQ(u32_at(chunk, 4), 0u);
    EXPECT_GT(chunk.size(), 8u);
    std::string reply;
    for (int i = 0; i < 100 && (reply = second.call(msg(21))) != err(259); i++) {
        ASSERT_EQ(u32_at(reply, 4), 0u);
    }
    EXPECT_EQ(reply, err(259));
    EXPECT_EQ(second.call(msg(21)), err(259));
    EXPECT_EQ(second.call(msg(33, u32s(0) + gap + read_data)), ok());
    EXPECT_EQ(second.call(msg(2)), ok());
    second.write(msg(21));
    EXPECT_TRUE(second.wait_closed());
}

// The bounds on what a client can make the service hold or wait for, each over a service of its
// own, so that no part waits behind another on a loaded machine.
class ServiceLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_ = std::make_unique<ImageVolume>(ntfs_fixture_image("basic.img"));
        ASSERT_TRUE(os_volume_image_journal_activate(image_->journal.c_str()));
        // These tests hold connections that send nothing for as long as a loaded machine takes to
        // open the others: the idle close (tested in process) would take them away.
        child_ = std::make_unique<ServiceChild>(std::vector<std::string>{image_->table_line()}, "", true, "",
                                                std::vector<std::pair<std::string, std::string>>{
                                                    {"CORVENLAKE_SERVICE_IDLE_TIMEOUT_MS", "3600000"}});
        ASSERT_TRUE(child_->ready());
        g = image_->volume;
        quiet = wait_from_now(image_->journal);
        read_data.assign((const char *)&quiet, 40);
    }

    std::unique_ptr<ImageVolume> image_;
    std::unique_ptr<ServiceChild> child_;
    std::string g;
    os_usn_read_v0 quiet = {};
    std::string read_data;
};

TEST_F(ServiceLimits, ASyncReadThatAsksToWaitAnswersAtOnce)
{
    ServiceChild &child = *child_;
    // A synchronous read that asks to wait for a record answers at once with the next USN alone.
    {
        RawClient raw(child.wpipe_name());
        ASSERT_EQ(raw.call(msg(1, cstr(g))), ok());
        EXPECT_EQ(raw.call(msg(18, read_data)), ok(u64s((uint64_t)quiet.start_usn)));
        RawClient other(child.wpipe_name());
        EXPECT_EQ(other.call(msg(0)), ok(u32s(8)));
    }
}

TEST_F(ServiceLimits, AClientThatReadsNothingHoldsUpNoOne)
{
    ServiceChild &child = *child_;
    // A client that sends 1000 requests and reads nothing holds up no one; once it reads, each
    // reply arrives once, in order.
    {
        RawClient flood(child.wpipe_name());
        std::string requests;
        for (uint32_t i = 0; i < 1000; i++) requests += i % 2 ? msg(0) : msg(1, cstr("C:"));
        flood.write(requests);
        RawClient other(child.wpipe_name());
        EXPECT_EQ(other.call(msg(0)), ok(u32s(8)));
        for (uint32_t i = 0; i < 1000; i++) {
            std::string reply = flood.read_message();
            ASSERT_EQ(reply, i % 2 ? ok(u32s(8)) : err(3)) << i;
        }
        EXPECT_EQ(flood.call(msg(0)), ok(u32s(8)));
    }
}

TEST_F(ServiceLimits, MonitorsPerKindAreBounded)
{
    ServiceChild &child = *child_;
    // Monitors per kind are bounded.
    {
        RawClient raw(child.wpipe_name());
        const std::string add = msg(32, cstr(g) + read_data);
        for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(raw.call(add), ok(u32s(i)));
        EXPECT_EQ(raw.call(add), err(ERROR_NOT_ENOUGH_QUOTA));
        EXPECT_EQ(raw.call(msg(64, cstr(g) + read_data + std::string(8, '\0'))), ok(u32s(0)));
    }
}

TEST_F(ServiceLimits, ConnectionsAreBoundedAndTheOldestIdleGivesWay)
{
    ImageVolume &v = *image_;
    ServiceChild &child = *child_;
    // Connections are bounded: the 65th takes the place of the oldest without a monitor, and finds
    // every instance busy once each of the 64 holds one, until one of them goes.
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 64; i++) {
            clients.push_back(std::make_unique<RawClient>(child.wpipe_name()));
            ASSERT_TRUE(clients.back()->ok()) << i << " " << clients.back()->open_error();
            ASSERT_EQ(clients.back()->call(msg(0)), ok(u32s(8)));
        }
        RawClient admitted(child.wpipe_name());
        ASSERT_TRUE(admitted.ok()) << admitted.open_error();
        EXPECT_EQ(admitted.call(msg(0)), ok(u32s(8)));
        EXPECT_TRUE(clients.front()->wait_closed());
        clients.erase(clients.begin());
        os_usn_read_v0 now = wait_from_now(v.journal);
        const std::string add = msg(32, cstr(g) + std::string((const char *)&now, 40));
        for (auto &c : clients) ASSERT_EQ(c->call(add), ok(u32s(0)));
        ASSERT_EQ(admitted.call(add), ok(u32s(0)));
        // The service turns once more, and no instance listens now.
        size_t listening = child.count("connect...\r\n");
        EXPECT_EQ(clients.back()->call(msg(0)), ok(u32s(8)));
        RawClient refused(child.wpipe_name(), false);
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.open_error(), (DWORD)ERROR_PIPE_BUSY);
        clients.pop_back();
        ASSERT_TRUE(child.wait_for("connect...\r\n", listening + 1));
        RawClient next(child.wpipe_name());
        ASSERT_TRUE(next.ok()) << next.open_error();
        EXPECT_EQ(next.call(msg(0)), ok(u32s(8)));
    }
}

TEST_F(ServiceLimits, OneAppendNotifiesMoreMonitorsThanOneWaitTakes)
{
    ImageVolume &v = *image_;
    ServiceChild &child = *child_;
    // Forty connections, each with a monitor waiting on one journal: more handles than one wait
    // takes, yet one append notifies all forty.
    {
        os_usn_read_v0 now = wait_from_now(v.journal);
        const std::string add = msg(32, cstr(g) + std::string((const char *)&now, 40));
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 40; i++) clients.push_back(std::make_unique<RawClient>(child.wpipe_name()));
        // All at once: connections the wait leaves out are still served on each turn.
        for (auto &c : clients) c->write(add);
        for (auto &c : clients) ASSERT_EQ(c->read_message(), ok(u32s(0)));
        for (auto &c : clients) c->write(msg(80));
        for (auto &c : clients) ASSERT_EQ(c->read_message(), ok());
        ASSERT_GE(append(v.journal, 50, "all.txt"), 0);
        for (auto &c : clients) EXPECT_EQ(c->read_message(), msg(1, u32s(0)));
    }
}

// Service monitors through the real client: appends notify, lost journals report out of date
// exactly once.
TEST(ServiceMonitor, AppendsNotifyAndLostJournalsReportOnce)
{
    TempDir images;
    ImageVolume a(image_copy(images, "a.img"));
    ImageVolume b(image_copy(images, "b.img"));
    ImageVolume c(image_copy(images, "c.img"));
    ImageVolume d(image_copy(images, "d.img"));
    for (ImageVolume *v : {&a, &b, &c, &d}) ASSERT_TRUE(os_volume_image_journal_activate(v->journal.c_str()));
    // A first record, so that the position of the later ones is not 0 ("from the start").
    ASSERT_EQ(append(d.journal, 39, "seed.txt"), 0);
    ServiceChild child({a.table_line(), b.table_line(), c.table_line(), d.table_line()});
    ASSERT_TRUE(child.ready());
    ScopedValue<char *> pipe(service_pipe_name, (char *)child.pipe_name().c_str());
    ClientEvents events;
    service_client *client = service_client_connect(ClientEvents::callback, &events);
    ASSERT_NE(client, nullptr);
    os_usn_read_v0 read_a = wait_from_now(a.journal);
    uint32_t ids[4];
    ImageVolume *volumes[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; i++) {
        os_usn_read_v0 r = wait_from_now(volumes[i]->journal);
        ids[i] = service_client_ntfs_monitor_add(client, volumes[i]->volume.c_str(), &r);
        ASSERT_EQ(ids[i], (uint32_t)i);
    }
    ASSERT_EQ(service_client_monitor_start_all(client), 1);

    // An append: notification 1; the record is read through the monitor, its file information
    // fetched, and a resume re-arms the monitor for the next append.
    int64_t usn = append(a.journal, 40, "first.txt");
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, ids[0]));
    std::vector<uint8_t> out(VOLUME_JOURNAL_READ_BYTES);
    DWORD bytes = 0;
    read_a.bytes_to_wait_for_more = 0;
    ASSERT_EQ(
        service_client_ntfs_monitor_read_usn_journal(client, ids[0], &read_a, out.data(), 65536, &bytes), 1);
    EXPECT_EQ(record_names(out.data(), bytes), std::vector<std::string>{"first.txt"});
    file_info fi, local;
    service_client_ntfs_monitor_get_file_info(client, ids[0], NTFS_ROOT_FRN, &fi);
    HANDLE h = a.open();
    ntfs_get_file_info(h, NTFS_ROOT_FRN, &local);
    CloseHandle(h);
    EXPECT_TRUE(same_info(fi, local));
    read_a.start_usn = usn + 1;
    read_a.bytes_to_wait_for_more = 1;
    ASSERT_EQ(service_client_ntfs_monitor_resume(client, ids[0], &read_a), 1);
    int64_t second = append(a.journal, 41, "second.txt");
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, ids[0], 2));
    read_a.start_usn = second + 1;
    ASSERT_EQ(service_client_ntfs_monitor_resume(client, ids[0], &read_a), 1);

    // Deletion, deletion with a new journal, truncation past the read position: out of date, once.
    ASSERT_TRUE(os_volume_image_journal_begin_deletion(b.journal.c_str()));
    ASSERT_TRUE(os_volume_image_journal_delete(b.journal.c_str()));
    ASSERT_TRUE(os_volume_image_journal_recreate(c.journal.c_str()));
    os_usn_read_v0 stale = wait_from_now(d.journal);
    stale.start_usn = append(d.journal, 42, "gone.txt");
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, ids[3]));
    int64_t more = append(d.journal, 43, "more.txt");
    ASSERT_TRUE(os_volume_image_journal_truncate(d.journal.c_str(), more));
    ASSERT_EQ(service_client_ntfs_monitor_resume(client, ids[3], &stale), 1);
    for (int i = 1; i < 4; i++) ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE, ids[i])) << i;
    // Nothing more comes: a later append on the followed volume is the next event of all.
    append(a.journal, 44, "third.txt");
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, ids[0], 3));
    EXPECT_EQ(service_client_get_version(client), 1);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE, ids[i]), 1u) << i;
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE), 3u);
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_DISCONNECTED), 0u);

    // The end of the service: one disconnection, then every request fails at once.
    child.stop();
    ASSERT_TRUE(events.wait(SERVICE_CLIENT_EVENT_DISCONNECTED, 0));
    SetLastError(0);
    EXPECT_EQ(service_client_get_version(client), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(events.count(SERVICE_CLIENT_EVENT_DISCONNECTED), 1u);
    service_client_destroy(client);
}

// A client connected without a callback survives the end of its service.
TEST(ServiceClient, WithoutCallbackTheEndOfTheServiceFailsTheNextRequest)
{
    ServiceChild child({});
    ASSERT_TRUE(child.ready());
    ScopedValue<char *> pipe(service_pipe_name, (char *)child.pipe_name().c_str());
    service_client *client = service_client_connect(nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    child.stop();
    os_usn_read_v0 read = {};
    SetLastError(0);
    EXPECT_EQ(
        service_client_ntfs_monitor_add(client, "\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", &read),
        0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    service_client_destroy(client);
}

}  // namespace service_test
