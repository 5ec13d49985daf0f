// The model volume of the journal tests: the image it keeps rewriting rebuilds to what the model
// holds, and its journal reads back, through the volume, as the records each operation writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "services/config_lists.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/rebuild_test_support.h"
#include "support/db_check.h"
#include "support/harness.h"
#include "support/ntfs_volume_model.h"

namespace ntfs_volume_model_test {

namespace {

// Makes one text line of a record, so the model's records, the journal's and the expected ones
// compare as strings. A file reference holds the record number in its low 48 bits and the sequence
// number in the top 16: 0x0001000000000040 prints as 64:1. Reason and attributes are in hex.
std::string record_line(uint32_t reason, uint64_t frn, uint64_t parent, uint32_t attributes,
                        const std::string &name)
{
    // The numbers need at most 62 characters and a terminator. The name is appended outside the
    // buffer, so a long one is not cut.
    char text[96];
    snprintf(text, sizeof text, "%x %" PRIu64 ":%u %" PRIu64 ":%u %x ", reason, frn & 0xFFFFFFFFFFFFull,
             unsigned(frn >> 48), parent & 0xFFFFFFFFFFFFull, unsigned(parent >> 48), attributes);
    return text + name;
}

// A start index skips the records that the set-up of a case has already appended.
std::vector<std::string> lines_of(const std::vector<NtfsModelRecord> &records, size_t from = 0)
{
    std::vector<std::string> out;
    for (size_t i = from; i < records.size(); i++) {
        const NtfsModelRecord &r = records[i];
        out.push_back(record_line(r.reason, r.frn, r.parent, r.attributes, r.name));
    }
    return out;
}

// The journal's records from `start` on, read through the volume as the monitors read it.
std::vector<std::string> read_journal(HANDLE volume, int64_t start)
{
    std::vector<std::string> out;
    // The query comes first because each read has to name the journal by its id.
    os_usn_journal_data data = {};
    DWORD bytes = 0;
    // A failure comes back as a line of text, so the caller's comparison fails and shows the error
    // code.
    if (!os_device_io_control(volume, FSCTL_QUERY_USN_JOURNAL, nullptr, 0, &data, sizeof data, &bytes,
                              nullptr))
        return {"query failed " + std::to_string(GetLastError())};
    for (int64_t usn = start;;) {
        // Asks for all reasons and not only for close records. The zero wait count makes a read at
        // the end of the journal return at once instead of waiting for new records.
        os_usn_read_v0 request = {usn, 0xFFFFFFFF, 0, 0, 0, data.usn_journal_id};
        // The output starts with the 8-byte USN to go on from, followed by the records.
        alignas(8) uint8_t buffer[8192];
        if (!os_device_io_control(volume, FSCTL_READ_USN_JOURNAL, &request, sizeof request, buffer,
                                  sizeof buffer, &bytes, nullptr))
            return {"read failed " + std::to_string(GetLastError())};
        // Nothing but the next USN came back, so the end is reached. This is the loop's only way
        // out besides an error.
        if (bytes <= 8) return out;
        // The next read starts where this one stopped, so a journal larger than the buffer is read
        // in several rounds.
        memcpy(&usn, buffer, 8);
        for (DWORD at = 8; at < bytes;) {
            // Only the part before the name has a fixed size. It is copied out alone, and the name
            // is then taken from its own offset; its length is in bytes, so half of it is the
            // number of UTF-16 units.
            USN_RECORD r;
            memcpy(&r, buffer + at, offsetof(USN_RECORD, FileName));
            std::wstring name(r.FileNameLength / 2, L'\0');
            memcpy(name.data(), buffer + at + r.FileNameOffset, r.FileNameLength);
            out.push_back(record_line(r.Reason, r.FileReferenceNumber, r.ParentFileReferenceNumber,
                                      r.FileAttributes, to_utf8(name)));
            // The record length covers the name and any padding behind it, so it leads to the next
            // record where the name length would not.
            at += r.RecordLength;
        }
    }
}

class VolumeModel : public RebuildTest {};

}  // namespace

TEST_F(VolumeModel, EachOperationJournalsWhatWindowsWritesForIt)
{
    const uint64_t ROOT = NTFS_ROOT_FRN;
    using Op = std::function<void(NtfsVolumeModel &)>;
    // The setup's records are flushed before the check starts, so records lists only what the
    // action writes. With split_close the close is a record of its own.
    struct Case {
        const char *what;
        bool split_close;
        Op setup, action;
        std::vector<std::string> records;
    };
    const Op nothing = [](NtfsVolumeModel &) {};
    // Items take slots from 64 up with sequence 1, and the root is 5:5. A rename gives the old
    // name and parent first (1000), then the new ones (2000). The close bit 80000000 is joined to
    // the last reason or, with split_close, follows in a repeated record: 2000, then 80002000.
    const Case cases[] = {
        {"a file created",
         false,
         nothing,
         [&](NtfsVolumeModel &m) { m.create(ROOT, "a.txt", false, 10); },
         {"80000100 64:1 5:5 20 a.txt"}},
        {"a folder created, close apart",
         true,
         nothing,
         [&](NtfsVolumeModel &m) { m.create(ROOT, "D", true); },
         {"100 64:1 5:5 10 D", "80000100 64:1 5:5 10 D"}},
        {"a rename within the folder",
         false,
         [&](NtfsVolumeModel &m) { m.create(ROOT, "a.txt", false); },
         [](NtfsVolumeModel &m) { m.rename(m.find("a.txt")->frn, "b.tmp"); },
         {"1000 64:1 5:5 20 a.txt", "80002000 64:1 5:5 20 b.tmp"}},
        {"a move with a new name, close apart",
         true,
         [&](NtfsVolumeModel &m) {
             // The inner create runs first and returns the reference that serves as parent, so D
             // is 64, sub 65 and a.txt 66.
             m.create(m.create(ROOT, "D", true), "sub", true);
             m.create(ROOT, "a.txt", false);
         },
         [](NtfsVolumeModel &m) { m.move(m.find("a.txt")->frn, m.find("D\\sub")->frn, "c.doc"); },
         {"1000 66:1 5:5 20 a.txt", "2000 66:1 65:1 20 c.doc", "80002000 66:1 65:1 20 c.doc"}},
        {"a folder deleted with its contents, deepest first",
         false,
         [&](NtfsVolumeModel &m) {
             // D takes slot 64, x 65, E 66 and y 67. The records come as 65, 67, 66, 64, each
             // folder after what it held.
             uint64_t d = m.create(ROOT, "D", true);
             m.create(d, "x", false);
             m.create(m.create(d, "E", true), "y", false);
         },
         [](NtfsVolumeModel &m) { m.remove(m.find("D")->frn); },
         {"80000200 65:1 64:1 20 x", "80000200 67:1 66:1 20 y", "80000200 66:1 64:1 10 E",
          "80000200 64:1 5:5 10 D"}},
        {"a file grown, shrunk and dated",
         false,
         [&](NtfsVolumeModel &m) { m.create(ROOT, "a.txt", false, 10); },
         [](NtfsVolumeModel &m) {
             // Growing from 10 to 5000 gives overwrite and extend, 1 + 2 = 3; shrinking to 7 gives
             // overwrite and truncation, 1 + 4 = 5. The date change is 8000, and each has the
             // close bit.
             uint64_t a = m.find("a.txt")->frn;
             m.set_size(a, 5000);
             m.set_size(a, 7);
             m.set_modified(a, 1234);
         },
         {"80000003 64:1 5:5 20 a.txt", "80000005 64:1 5:5 20 a.txt", "80008000 64:1 5:5 20 a.txt"}},
        {"hidden and back",
         false,
         [&](NtfsVolumeModel &m) { m.create(ROOT, "D", true); },
         [](NtfsVolumeModel &m) {
             // The folder bit 10 stays whatever is set: 2 gives 12 in the record, and 0 gives 10
             // again.
             m.set_attributes(m.find("D")->frn, 0x2);
             m.set_attributes(m.find("D")->frn, 0);
         },
         {"80008000 64:1 5:5 12 D", "80008000 64:1 5:5 10 D"}},
        {"a freed slot reused with the next sequence number",
         false,
         [&](NtfsVolumeModel &m) {
             // The second file keeps slot 65 taken. Removing a.txt frees 64, which c.txt gets as
             // 64:2, so an old reference 64:1 does not match the new file.
             m.create(ROOT, "a.txt", false);
             m.create(ROOT, "b.txt", false);
         },
         [](NtfsVolumeModel &m) {
             m.remove(m.find("a.txt")->frn);
             m.create(ROOT, "c.txt", false);
         },
         {"80000200 64:1 5:5 20 a.txt", "80000100 64:2 5:5 20 c.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NtfsVolumeModel model;
        model.split_close = c.split_close;
        ASSERT_TRUE(model.start());
        // The image stays open for reading while the model writes it.
        HANDLE volume = os_volume_open(model.volume().c_str(), GENERIC_READ, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, volume);
        c.setup(model);
        // Empties the queue before the position is noted, so no record of the setup falls into the
        // range under test.
        model.flush();
        int64_t start = model.journal_next_usn();
        ASSERT_GE(start, 0);
        size_t before = model.appended().size();
        c.action(model);
        // An operation only queues its records; they reach the journal with a flush.
        EXPECT_EQ(c.records.size(), model.pending_count());
        // Split anywhere, the journal takes the records in order.
        model.flush(1);
        // Without a count the flush takes all that is left, which is nothing when the case has a
        // single record.
        model.flush();
        EXPECT_EQ(0u, model.pending_count());
        EXPECT_EQ(c.records, lines_of(model.appended(), before));
        // The same lines must come back through the volume handle opened before the setup, not
        // just from the model's own list.
        EXPECT_EQ(c.records, read_journal(volume, start));
        CloseHandle(volume);
    }
}

TEST_F(VolumeModel, SeededRunsRebuildToTheModelAndReadBackAsAppended)
{
    settings_.layout(0x2535);
    exclude_hidden_files_and_folders = 1;
    settings_.exclude_files_text("*.tmp");
    // Has to repeat the exclusions set just above, or the comparison would report items that the
    // db rightly leaves out.
    const NtfsModelFilter filter = {true, {".tmp"}};
    for (uint32_t seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        NtfsVolumeModel model;
        // Seed 11 runs with joined closes, seed 12 with closes apart.
        model.split_close = seed % 2 == 0;
        model.populate(seed, 25, 150);
        ASSERT_TRUE(model.start());
        // Drops the volume of the previous seed, so the rebuild indexes this model's volume alone.
        config_ntfs_volume_list_free();
        settings_.ntfs_volume(model.volume(), "X:");
        std::mt19937 rng(seed);
        // Batch 0 compares the volume as populated; batches 1 to 3 each apply 100 operations
        // first.
        for (int batch = 0; batch <= 3; batch++) {
            if (batch) {
                // Gives each batch its own fixed seed, 1101 to 1103 and 1201 to 1203, so a failing
                // run can be repeated.
                model.random_operations(seed * 100 + uint32_t(batch), 100);
                // A batch ends anywhere: the image is ahead of the journal.
                model.flush(rng() % (model.pending_count() + 1));
            }
            struct db *db = rebuilt_db();
            std::string report;
            EXPECT_EQ(1, db_check(db, &report)) << report;
            // Keeps the comparison from passing on a db that is nearly empty.
            EXPECT_GT(db->file_name_array.count, 80);
            EXPECT_EQ("", model.difference(db, "X:", filter)) << model.history();
            db_destroy(db);
        }
        // The comparison names what the db lacks: a change the db never saw.
        struct db *db = rebuilt_db();
        // Ends as the last file that is neither hidden nor named with .tmp. An excluded file would
        // not do, because a change to it would not show in the comparison.
        const NtfsModelItem *file = nullptr;
        for (const auto &[frn, i] : model.items())
            if (!i.folder && !(i.attributes & 0x2) && i.name.find(".tmp") == std::string::npos) file = &i;
        ASSERT_NE(nullptr, file);
        std::string path = "X:\\" + model.path_of(file->frn);
        // Changed after the rebuild, so the db still has the old size; the report must then name
        // the file on both the db and the model side.
        model.set_size(file->frn, file->size + 1);
        std::string difference = model.difference(db, "X:", filter);
        EXPECT_NE(std::string::npos, difference.find("db:    file " + path + " size=")) << difference;
        EXPECT_NE(std::string::npos, difference.find("model: file " + path + " size=")) << difference;
        db_destroy(db);
        // The random flushes and the size change leave records queued. They have to be written
        // before the whole journal is compared from USN 0.
        model.flush();
        HANDLE volume = os_volume_open(model.volume().c_str(), GENERIC_READ, 0);
        ASSERT_NE(INVALID_HANDLE_VALUE, volume);
        EXPECT_EQ(lines_of(model.appended()), read_journal(volume, 0));
        CloseHandle(volume);
    }
}

}  // namespace ntfs_volume_model_test
