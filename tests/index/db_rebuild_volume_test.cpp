// The rebuild over NTFS image volumes and ReFS folder volumes: the record callbacks, parent
// linking, roots and include-only folders, reuse, and the decision's volume probes, through the
// real job on the test thread as UI thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_monitor.h"
#include "index/db_rebuild.h"
#include "index/db_rebuild_internal.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "os/sort.h"
#include "support/rebuild_test_support.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "support/scoped_value.h"
#include "support/service_child.h"
#include "support/volume_table.h"
#include "volume/ntfs.h"
#include "volume/refs.h"

namespace db_rebuild_volume_test {

namespace {

// The indexes the db's journal monitors serve, NTFS then ReFS.
std::vector<db_index *> monitored_indexes(struct db *db)
{
    // The two monitor lists are walked one after the other, so the result groups NTFS before ReFS
    // whatever the order of the db's index list. The tests compare it as pointers with the exact
    // indexes they expect, so a missing monitor and a surplus one both fail.
    std::vector<db_index *> out;
    for (db_monitor *m = db->ntfs_monitor_first; m; m = m->next) out.push_back(m->index);
    for (db_monitor *m = db->refs_monitor_first; m; m = m->next) out.push_back(m->index);
    return out;
}

// Writes the low byte first, the order in which the records hold their integers on this platform.
// For example, le(0x00030001, 4) gives 01 00 03 00.
std::vector<uint8_t> le(uint64_t value, int bytes)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; i++) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// Joins byte runs in the order given, so an expected tail can be written field by field, such as a
// folder's own FRN followed by the high half of its parent's.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An NTFS file reference keeps the record number in the low 48 bits and the sequence number in the
// top 16. frn_of(64) is 0x0001000000000040 and frn_of(64, 2) is 0x0002000000000040: the same
// record slot, but a different reference. The record number is not masked, so it has to stay below
// 2^48.
uint64_t frn_of(uint64_t record, uint16_t sequence = 1)
{
    return (uint64_t(sequence) << 48) | record;
}

// A job and a source for direct calls of the record callbacks.
struct CallbackRun {
    rebuild_job job;
    rebuild_source source;
    // Holds pointers to the job and the source in this same object, so all three must live and
    // stay at one address together. That is why copying is deleted below.
    rebuild_scan_context context;
    // A writable array inside the object, because the source only points at it. The callbacks give
    // the top record this name, "X:", for both volume types.
    char volume_path[3] = {'X', ':', 0};
    CallbackRun(int32_t type, uint32_t layout, bool hidden, bool system, const char *include_only,
                const char *exclude)
    {
        // Everything is zeroed before the init calls, so members that they do not set start from
        // zero. The cast to void * keeps the compiler from warning about memset on a class type.
        memset(static_cast<void *>(&job), 0, sizeof(job));
        memset(static_cast<void *>(&source), 0, sizeof(source));
        // The layout decides how many property bytes a folder and a file record carry, so it is
        // set before a callback can build a record from it.
        _db_layout_set_flags(&job.layout, layout);
        chunk_pool_init(&job.pool);
        ptr_page_list_init(&job.folders);
        ptr_page_list_init(&job.files);
        exclude_filter_init(&job.exclude);
        job.exclude.exclude_hidden = hidden;
        job.exclude.exclude_system = system;
        // An empty pattern string means that the case has no such filter. It is not parsed, and
        // the list stays as exclude_filter_init left it.
        if (*include_only) exclude_filter_parse_pattern(&job.exclude.include_only_files, include_only);
        if (*exclude) exclude_filter_parse_pattern(&job.exclude.exclude_files, exclude);
        exclude_filter_update_full_path_flags(&job.exclude);
        source.type = type;
        source.volume_path = volume_path;
        // The context points at the job's own pool and lists, so the records land where the test
        // looks for them. Both counters start at 0, which lets the test compare them with the list
        // counts after a single callback.
        context = {&job, &job.pool, &job.folders, &job.files, &source, 0, 0};
    }
    ~CallbackRun()
    {
        // The records found through the folder and file lists belong to this run. Nothing taken
        // from them may be used after the run ends, so the tests compare everything while it is in
        // scope.
        exclude_filter_kill(&job.exclude);
        chunk_pool_kill(&job.pool);
        ptr_page_list_kill(&job.folders);
        ptr_page_list_kill(&job.files);
    }
    // A copied context would still point into the object it was copied from, and two destructors
    // would release the same pool and lists.
    CallbackRun(const CallbackRun &) = delete;
    CallbackRun &operator=(const CallbackRun &) = delete;
};

// ---------------------------------------------------------------------------------------------
// What a volume holds, read without the rebuild

struct VolumeRow {
    bool folder;
    // NTFS rows leave the high halves at 0, since an FRN is only 64 bits wide. That lets one map
    // keyed by a low and high pair serve both file systems.
    uint64_t id_low, id_high, parent_low, parent_high;
    std::string name;
    file_info fd;
};

void collect_ntfs_row(void *user, const ntfs_enum_record *r)
{
    // Bit 0x10 is the Windows directory attribute. The name is taken by its length rather than up
    // to a terminator.
    VolumeRow row{(r->attributes & 0x10) != 0,
                  r->frn,
                  0,
                  r->parent_frn,
                  0,
                  to_utf8(std::wstring(r->name, r->name_len)),
                  {r->size, r->date_modified, r->date_created, r->date_accessed, r->attributes}};
    static_cast<std::vector<VolumeRow> *>(user)->push_back(row);
}

void collect_refs_row(void *user, const refs_enum_record *r)
{
    // As in the NTFS version, but the id and the parent id have two halves each. The name may be
    // null, so that is checked first and turned into an empty string; volume_items puts the volume
    // path in place of a top row's name.
    VolumeRow row{(r->attributes & 0x10) != 0,
                  r->id.low,
                  r->id.high,
                  r->parent_id.low,
                  r->parent_id.high,
                  r->name ? to_utf8(std::wstring(r->name, r->name_len)) : "",
                  {r->size, r->date_modified, r->date_created, r->date_accessed, r->attributes}};
    static_cast<std::vector<VolumeRow> *>(user)->push_back(row);
}

// Takes over the open volume handle and closes it after the enumeration, so a caller can pass the
// result of open() directly. A failed volume query is recorded as a test failure but does not stop
// the read.
std::vector<VolumeRow> read_ntfs(void *volume)
{
    std::vector<VolumeRow> rows;
    ntfs_volume_info info;
    EXPECT_TRUE(ntfs_get_volume_info(volume, &info));
    ntfs_enum_mft(volume, &info, 31, &rows, collect_ntfs_row);
    CloseHandle(volume);
    return rows;
}

// The serial number has to be read first, because the enumeration takes it as an argument. Like
// read_ntfs, it owns the handle and closes it.
std::vector<VolumeRow> read_refs(void *volume)
{
    std::vector<VolumeRow> rows;
    uint64_t serial = 0;
    EXPECT_TRUE(refs_get_serial_number(volume, &serial));
    refs_enum(volume, serial, 31, &rows, collect_refs_row);
    CloseHandle(volume);
    return rows;
}

// The items of the rows below the top (named by the volume path): parents through a plain map
// from id to path. Returns the paths.
std::vector<std::string> volume_items(const std::vector<VolumeRow> &rows, int32_t type,
                                      const std::string &top, int32_t index, std::vector<fixture_item> *items)
{
    // The key is the full id, so for NTFS it includes the sequence number. A row whose parent
    // reference has another sequence than the folder finds no entry here and stays out of the
    // result.
    std::map<std::pair<uint64_t, uint64_t>, std::string> folders;
    std::vector<bool> done(rows.size(), false);
    std::vector<std::string> paths;
    auto add = [&](const VolumeRow &row, const std::string &path) {
        fixture_item item;
        item.path = path;
        item.index = index;
        item.fd = row.fd;
        if (row.folder) {
            // The size from a folder's own row is dropped and NA goes into the item instead. Files
            // keep the size that the volume reports.
            item.fd.size = NA;
            folders[{row.id_low, row.id_high}] = path;
            // Only folders carry an id into the expected db: the 8-byte FRN on NTFS, or the
            // 16-byte file id on ReFS with the low half in bytes 0 to 7 and the high half in bytes
            // 8 to 15.
            if (type == DB_INDEX_NTFS) {
                item.has_frn = true;
                item.frn = row.id_low;
            } else {
                item.has_file_id = true;
                memcpy(item.file_id, &row.id_low, 8);
                memcpy(item.file_id + 8, &row.id_high, 8);
            }
        }
        items->push_back(item);
        paths.push_back(path);
    };
    // The tops are placed first, since the second loop only adds rows whose parent already has a
    // path. The NTFS root is recognised by its fixed FRN, and a ReFS root by being a folder whose
    // parent id is zero in both halves. They are named by the volume path, not by their own row.
    for (size_t i = 0; i < rows.size(); i++) {
        const VolumeRow &r = rows[i];
        bool is_top = type == DB_INDEX_NTFS ? r.folder && r.id_low == NTFS_ROOT_FRN
                                            : r.folder && !r.parent_low && !r.parent_high;
        if (!is_top) continue;
        add(r, top);
        done[i] = true;
    }
    // Rows can come before their parent's row, so the passes repeat until one adds nothing. With a
    // file in row 0 and its folder in row 1, the first pass adds the folder and the second one the
    // file. The loop ends because each further pass needs a newly added row; orphans and parent
    // cycles are left out.
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < rows.size(); i++) {
            if (done[i]) continue;
            auto parent = folders.find({rows[i].parent_low, rows[i].parent_high});
            if (parent == folders.end()) continue;
            add(rows[i], parent->second + "\\" + rows[i].name);
            done[i] = progress = true;
        }
    }
    return paths;
}

fixture_index volume_index(int32_t type, const std::string &guid, const std::string &path)
{
    // Leaves the journal fields and the monitor flag at the fixture's defaults, so a test that
    // expects a monitored index fills those in itself.
    fixture_index index;
    index.type = type;
    index.volume_name = guid;
    index.path = path;
    index.tops = {path};
    return index;
}

// One index of the db as a row of text: type, GUID path, path, root, include-only, flags, journal.
std::string describe_index(const db_index *index)
{
    // The cast holds only for NTFS and ReFS indexes, which carry the volume fields. A caller that
    // walks the whole index list has to stop at a folder index.
    auto *v = static_cast<const db_index_volume *>(index);
    return std::to_string(index->type) + " " + v->volume_name + " " + v->path + " [" + v->root + "] [" +
           v->include_only + "] ood " + std::to_string(index->out_of_date) + " monitor " +
           std::to_string(v->monitor) + " journal " + std::to_string(v->journal_id) + " " +
           std::to_string(v->next_usn);
}

os_volume_image_journal_info journal_info(const std::string &journal)
{
    os_volume_image_journal_info info = {};
    os_volume_image_journal_get_info(journal.c_str(), &info);
    return info;
}

// Works on its own copy, so the caller's list keeps its order. Tests that compare sets of paths
// sort both sides and thereby do not depend on the order of the db's arrays.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// ---------------------------------------------------------------------------------------------
// The crafted image of the root, include-only and linking cases

constexpr uint64_t DATA = 64, DATA_FILE = 65, DATA_SUB = 66, USERS = 67, BOB = 68, TEMP = 69, OTHER = 70,
                   OTHER_FILE = 71, STALE = 72, HIDDEN = 73, IN_HIDDEN = 74, LONG_NAME = 75, HIGH = 76,
                   HIGH_FILE = 77;
// Makes the FRN of the folder High 0x123400000000004C. Its upper 32 bits are 0x12340000, so
// linking that looked at the low half alone, or lost the high half on the way, would not find the
// folder.
constexpr uint16_t HIGH_SEQUENCE = 0x1234;

std::u16string long_name()
{
    // Each of the 200 characters takes one UTF-16 unit but two bytes in UTF-8. The name therefore
    // fits the 255-unit limit of NTFS and still becomes 400 bytes in the db, more than a single
    // length byte can hold.
    return std::u16string(200, u'\u00e9');
}

NtfsImage crafted_image(bool with_cycle)
{
    // The folders made without an explicit sequence number are referred to by frn_of with its
    // default of 1. The image covers plain nesting, a stale parent reference, a hidden folder with
    // a child, a long name and a high FRN, and each test picks out the part it needs.
    NtfsImage image;
    image.set(DATA, ntfs_simple_record(NTFS_ROOT_FRN, u"Data", 0, true));
    image.set(DATA_FILE, ntfs_simple_record(frn_of(DATA), u"d.txt", 11, false));
    image.set(DATA_SUB, ntfs_simple_record(frn_of(DATA), u"Sub", 0, true));
    image.set(USERS, ntfs_simple_record(NTFS_ROOT_FRN, u"Users", 0, true));
    image.set(BOB, ntfs_simple_record(frn_of(USERS), u"Bob", 0, true));
    image.set(TEMP, ntfs_simple_record(NTFS_ROOT_FRN, u"Temp", 0, true));
    image.set(OTHER, ntfs_simple_record(NTFS_ROOT_FRN, u"Other", 0, true));
    image.set(OTHER_FILE, ntfs_simple_record(frn_of(OTHER), u"o.txt", 3, false));
    // A parent reference whose sequence number is not the folder's.
    image.set(STALE, ntfs_simple_record(frn_of(DATA, 2), u"stale.txt", 1, false));
    // Built by hand because it needs its own attributes: 0x12 is hidden (0x2) plus directory
    // (0x10). When hidden folders are excluded, this one is not stored.
    image.set(HIDDEN, NtfsRecord(1024, 1, 3)
                          .standard_information(1, 2, 3, 0x12)
                          .file_name(NTFS_ROOT_FRN, u".hid")
                          .finish());
    // The file itself is not hidden. It disappears only because its parent does, which shows that
    // a record whose folder was filtered out is dropped with it.
    image.set(IN_HIDDEN, ntfs_simple_record(frn_of(HIDDEN), u"in-hidden.txt", 1, false));
    image.set(LONG_NAME, ntfs_simple_record(NTFS_ROOT_FRN, long_name(), 5, false));
    // An FRN whose high 32 bits are not zero.
    image.set(HIGH, ntfs_simple_record(NTFS_ROOT_FRN, u"High", 0, true, HIGH_SEQUENCE));
    image.set(HIGH_FILE, ntfs_simple_record(frn_of(HIGH, HIGH_SEQUENCE), u"h.txt", 2, false));
    // Kept optional because walking up from A or B never reaches the root: 20 leads to 21 and 21
    // back to 20. The file in record 22 hangs below that loop. A walk that only stops at the root
    // or at a wanted folder would not end.
    if (with_cycle) {
        // A and B name each other, below the record numbers of Data.
        image.set(20, ntfs_simple_record(frn_of(21), u"A", 0, true));
        image.set(21, ntfs_simple_record(frn_of(20), u"B", 0, true));
        image.set(22, ntfs_simple_record(frn_of(20), u"a.txt", 1, false));
    }
    return image;
}

class DbRebuildVolume : public RebuildTest {};

}  // namespace

namespace {

// The filter and layout of a callback case.
struct Filter {
    // Bits of the layout flags choose which properties are stored. The cases show 0x1 giving a
    // file its 8-byte size and a folder nothing, and 0x20 giving a folder an 8-byte size.
    uint32_t layout;
    bool hidden, system;
    const char *include_only, *exclude;
};

// One record handed to a callback: NTFS uses the first halves only.
struct Input {
    int32_t type;
    uint64_t id_low, id_high, parent_low, parent_high;
    uint32_t attributes;
    std::u16string name;
};

Input ntfs_input(uint64_t frn, uint64_t parent, uint32_t attributes, std::u16string name)
{
    return {DB_INDEX_NTFS, frn, 0, parent, 0, attributes, std::move(name)};
}

Input refs_input(refs_file_id id, refs_file_id parent, uint32_t attributes, std::u16string name)
{
    return {DB_INDEX_REFS, id.low, id.high, parent.low, parent.high, attributes, std::move(name)};
}

// What the callback stored: nothing, or one folder or file record.
struct Stored {
    int kind;  // 0 nothing, 1 a folder, 2 a file
    bool top;
    std::string name;
    // Before linking, the slot is no pointer yet. For NTFS it holds the low 32 bits of the
    // parent's FRN; for ReFS and for a top it is 0.
    uint64_t slot;  // the parent slot as a number
    // The bytes behind the properties that linking works from. An NTFS folder has its own FRN (8)
    // and the high half of its parent's (4), and an NTFS file just that high half. A ReFS folder
    // has its own id and its parent's (16 each), and a ReFS file only its parent's id.
    std::vector<uint8_t> tail;
    std::vector<uint8_t> data;  // the properties
};

// Only the kind matters here. The test checks that both lists are empty and then goes on to the
// next case without looking at the other members.
const Stored NOTHING = {0, false, "", 0, {}, {}};

}  // namespace

// Feeds one record at a time straight into a callback and inspects the raw record, without a
// volume, linking or sorting. This pins the byte format that the later linking step reads.
TEST(DbRebuildVolumeRecords, CallbacksStoreWhatTheFilterAndLayoutKeep)
{
    std::string long_utf8;
    for (int i = 0; i < 200; i++) long_utf8 += "\xc3\xa9";
    const uint32_t D = 0x10;
    const Filter plain = {0x1, false, false, "", ""}, no_hidden = {0x1, true, false, "", ""},
                 no_system = {0x1, false, true, "", ""}, no_tmp = {0x1, false, false, "", "*.tmp"},
                 only_txt = {0x1, false, false, "*.txt", ""};
    // The folder tail is for record 0x46 below parent 0x40. That parent fits into 32 bits, so the
    // stored high half is 0.
    const std::vector<uint8_t> size7 = le(7, 8), ntfs_folder_tail = cat({le(0x46, 8), le(0, 4)});
    struct Case {
        const char *what;
        Filter filter;
        Input input;
        Stored stored;
    };
    // A root is kept even when it is hidden and system and both are excluded, since the whole tree
    // hangs from it. Parent 0 drops an NTFS record, and on ReFS a zero parent drops everything but
    // the two accepted root ids. Name patterns apply to files only, so the folder x.tmp stays.
    // Parent 0x0003000100000010 is split into slot 0x10 and tail 0x00030001.
    const Case cases[] = {
        {"ntfs root hidden and system",
         {0x1, true, true, "", ""},
         ntfs_input(NTFS_ROOT_FRN, NTFS_ROOT_FRN, D | 6, u"."),
         {1, true, "X:", 0, cat({le(NTFS_ROOT_FRN, 8), le(0, 4)}), {}}},
        {"folder with parent 0", plain, ntfs_input(0x40, 0, D, u"f"), NOTHING},
        {"file with parent 0", plain, ntfs_input(0x41, 0, 0x20, u"f"), NOTHING},
        {"hidden file excluded", no_hidden, ntfs_input(0x42, 0x40, 0x22, u"h"), NOTHING},
        {"hidden file kept",
         no_system,
         ntfs_input(0x42, 0x40, 0x22, u"h"),
         {2, false, "h", 0x40, le(0, 4), size7}},
        {"system folder excluded", no_system, ntfs_input(0x43, 0x40, D | 4, u"s"), NOTHING},
        {"system folder kept",
         no_hidden,
         ntfs_input(0x43, 0x40, D | 4, u"s"),
         {1, false, "s", 0x40, cat({le(0x43, 8), le(0, 4)}), {}}},
        {"excluded file name", no_tmp, ntfs_input(0x44, 0x40, 0x20, u"x.tmp"), NOTHING},
        {"folders get no name test",
         no_tmp,
         ntfs_input(0x46, 0x40, D, u"x.tmp"),
         {1, false, "x.tmp", 0x40, ntfs_folder_tail, {}}},
        {"include-only drops a.doc", only_txt, ntfs_input(0x45, 0x40, 0x20, u"a.doc"), NOTHING},
        {"include-only keeps a.txt",
         only_txt,
         ntfs_input(0x45, 0x40, 0x20, u"a.txt"),
         {2, false, "a.txt", 0x40, le(0, 4), size7}},
        {"folder size starts at 0",
         {0x20, false, false, "", ""},
         ntfs_input(0x46, 0x40, D, u"d"),
         {1, false, "d", 0x40, ntfs_folder_tail, le(0, 8)}},
        {"every property of a folder",
         {0x3F, false, false, "", ""},
         ntfs_input(0x46, 0x40, D, u"d"),
         {1, false, "d", 0x40, ntfs_folder_tail,
          cat({le(0, 8), le(0x20, 8), le(0x10, 8), le(0x30, 8), le(D, 4)})}},
        {"parent frn split between slot and tail",
         plain,
         ntfs_input(0x47, 0x0003000100000010ull, 0x20, u"p"),
         {2, false, "p", 0x10, le(0x00030001, 4), size7}},
        {"long name",
         plain,
         ntfs_input(0x48, 0x40, 0x20, std::u16string(200, u'\u00e9')),
         {2, false, long_utf8, 0x40, le(0, 4), size7}},
        {"refs file with parent zero", plain, refs_input({0x700, 1}, {0, 0}, 0x20, u"f"), NOTHING},
        {"refs root (0x600, 0)",
         plain,
         refs_input({0x600, 0}, {0, 0}, D, u""),
         {1, true, "X:", 0, cat({le(0x600, 8), le(0, 24)}), {}}},
        {"refs root (0, 0x600)",
         plain,
         refs_input({0, 0x600}, {0, 0}, D, u""),
         {1, true, "X:", 0, cat({le(0, 8), le(0x600, 8), le(0, 16)}), {}}},
        {"refs folder with parent zero", plain, refs_input({0x701, 1}, {0, 0}, D, u"f"), NOTHING},
        {"refs folder",
         plain,
         refs_input({0x702, 1}, {0x600, 0}, D, u"f"),
         {1, false, "f", 0, cat({le(0x702, 8), le(1, 8), le(0x600, 8), le(0, 8)}), {}}},
        {"refs file",
         plain,
         refs_input({0x703, 1}, {0x702, 1}, 0x20, u"g"),
         {2, false, "g", 0, cat({le(0x702, 8), le(1, 8)}), size7}},
        {"refs hidden folder", no_hidden, refs_input({0x704, 1}, {0x600, 0}, D | 2, u".h"), NOTHING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Filter &f = c.filter;
        const Input &in = c.input;
        // A fresh run for each case, so list counts and context counters start at 0 and no filter
        // carries over.
        CallbackRun run(in.type, f.layout, f.hidden, f.system, f.include_only, f.exclude);
        std::wstring wide(in.name.begin(), in.name.end());
        // A record without a name is handed over as a null pointer with length 0. The two ReFS
        // root cases go this way, and the callback has to name them by the volume path.
        const wchar_t *name = wide.empty() ? nullptr : wide.c_str();
        if (in.type == DB_INDEX_NTFS) {
            // The size 7 and the times 0x10, 0x20 and 0x30 all differ, so a property stored in the
            // wrong place shows up. The case with every property expects 0x20 before 0x10, so the
            // stored order is not the order of these fields.
            ntfs_enum_record r = {in.id_low,     in.parent_low,        7,   0x10, 0x20, 0x30,
                                  in.attributes, uint8_t(wide.size()), name};
            _db_rebuild_ntfs_record_proc(&run.context, &r);
        } else {
            refs_enum_record r = {{in.id_low, in.id_high},
                                  {in.parent_low, in.parent_high},
                                  7,
                                  0x10,
                                  0x20,
                                  0x30,
                                  in.attributes,
                                  uint8_t(wide.size()),
                                  name};
            _db_rebuild_refs_record_proc(&run.context, &r);
        }
        const Stored &e = c.stored;
        uint32_t folders = ptr_page_list_get_count(&run.job.folders),
                 files = ptr_page_list_get_count(&run.job.files);
        EXPECT_EQ(e.kind == 1 ? 1u : 0u, folders);
        EXPECT_EQ(e.kind == 2 ? 1u : 0u, files);
        // The callback has to raise the counter that belongs to the list it added to, and leave
        // both alone when it drops the record.
        EXPECT_EQ(int32_t(folders), run.context.folder_count);
        EXPECT_EQ(int32_t(files), run.context.file_count);
        if (!e.kind) continue;
        void *record = _db_rebuild_list_get(e.kind == 1 ? &run.job.folders : &run.job.files, 0);
        EXPECT_EQ(e.name, std::string(_db_item_get_name(record), _db_item_get_name_length(record)));
        // Read as a plain number, because the callback has only parked part of the parent's id
        // there. Following it as a pointer is valid only after linking.
        EXPECT_EQ(e.slot, uint64_t(reinterpret_cast<uintptr_t>(_db_item_get_parent(record))));
        // A top has no parent, but leads to the source it was read from.
        if (e.top) {
            EXPECT_EQ(static_cast<db_index *>(&run.source), _db_root_get_index(record));
        }
        // A length of 255 or more does not fit the record's length byte. That byte, at offset 8,
        // then holds 255 as a marker, and the true length stands in the 32-bit word 4 bytes before
        // the record. For the long name that word is 400.
        if (e.name.size() >= 255) {
            // The long-length word in front of the record.
            EXPECT_EQ(255, static_cast<uint8_t *>(record)[8]);
            uint32_t length;
            memcpy(&length, static_cast<uint8_t *>(record) - 4, 4);
            EXPECT_EQ(e.name.size(), length);
        }
        // Folders and files have separate property sizes, and the tail begins directly behind the
        // properties. With layout 0x1 a file's tail starts 8 bytes into its data, a folder's at
        // once.
        size_t data_size =
            size_t(e.kind == 1 ? run.job.layout.folder_data_size : run.job.layout.file_data_size);
        const uint8_t *data = _db_item_get_data(record);
        EXPECT_EQ(e.data, std::vector<uint8_t>(data, data + data_size));
        EXPECT_EQ(e.tail, std::vector<uint8_t>(data + data_size, data + data_size + e.tail.size()));
    }
}

// Linking pairs children with parents by sorted ids, so these comparison functions have to agree
// on one total order. The test sorts records that hold nothing but a name and the id in their
// tail.
TEST(DbRebuildVolumeRecords, LinkingOrdersSortFrnsUnsignedAndIdsBySecondHalfThenFirst)
{
    struct Case {
        int32_t type;
        std::vector<std::pair<uint64_t, uint64_t>> ids;  // first half, second half
        std::vector<int> order;                          // positions of ids in sorted order
    };
    // The NTFS ids share the low half 5, so a 32-bit compare would see them all as equal, and a
    // signed one would put 0x8000000000000005 first instead of last. For ReFS, {3, 0} comes first
    // because its second half is smallest; ordering by the first half would start with {1, 2}.
    const Case cases[] = {
        {DB_INDEX_NTFS, {{0x8000000000000005ull, 0}, {5, 0}, {0x100000005ull, 0}, {5, 0}}, {1, 3, 2, 0}},
        {DB_INDEX_REFS, {{2, 1}, {1, 2}, {3, 0}, {2, 1}}, {2, 0, 3, 1}},
    };
    for (const Case &c : cases) {
        CallbackRun run(c.type, 0x1, false, false, "", "");
        std::vector<void *> records;
        for (const auto &[first, second] : c.ids) {
            void *r = _db_rebuild_record_new(&run.job, nullptr, nullptr, "n", 1, 1,
                                             _db_rebuild_folder_tail_size(c.type));
            // The comparison functions expect the id at the start of the tail, where the callbacks
            // put it, so it is written behind the folder properties in the same way.
            uint8_t *tail = _db_item_get_data(r) + run.job.layout.folder_data_size;
            memcpy(tail, &first, 8);
            if (c.type == DB_INDEX_REFS) memcpy(tail + 8, &second, 8);
            records.push_back(r);
        }
        // Equal ids order by address.
        std::vector<int> expected = c.order;
        // The table cannot know which of two equal records has the lower address, so the expected
        // order is adjusted here. One pass over neighbours is enough, because each case has
        // exactly one pair of equal ids.
        for (size_t i = 0; i + 1 < expected.size(); i++)
            if (c.ids[expected[i]] == c.ids[expected[i + 1]] &&
                records[expected[i]] > records[expected[i + 1]])
                std::swap(expected[i], expected[i + 1]);
        std::vector<void *> items = records;
        // The input starts in reverse, which is the expected order of neither case, so a sort that
        // moved nothing would fail.
        std::reverse(items.begin(), items.end());
        sort_quicksort_ctx(items.data(), int32_t(items.size()), &run.job,
                           c.type == DB_INDEX_NTFS ? _db_rebuild_compare_frn : _db_rebuild_compare_file_id);
        for (size_t i = 0; i < items.size(); i++)
            EXPECT_EQ(records[expected[i]], items[i]) << c.type << " " << i;
    }
}

// Compares a real rebuild of four sources with a db built independently from rows read straight
// from the volumes. It then shows that an unchanged configuration copies the indexes, while a
// forced rebuild reads the volumes again.
TEST_F(DbRebuildVolume, ImagesFolderVolumeAndFolderMatchTheExpectedDbAndAreReused)
{
    std::string basic = ntfs_fixture_image("basic.img"), frag = ntfs_fixture_image("frag.img");
    ASSERT_FALSE(basic.empty());
    ASSERT_FALSE(frag.empty());
    TempDir dir;
    std::string host = dir.file("refs"), top = dir.file("top");
    make_folder(host);
    make_folder(host + "\\Sub");
    make_folder(host + "\\.hidden");
    // Each file gets a fixed time, one second (10,000,000 ticks of 100 ns) after the one before,
    // so the modified dates are known and no two files share one.
    make_file(host + "\\a.txt", "abc", 132223104000000000ull);
    make_file(host + "\\Sub\\b.dat", "12345", 132223104010000000ull);
    make_folder(top);
    make_file(top + "\\one.txt", "1", 132223104020000000ull);
    ImageVolume x(basic), y(frag);
    FolderVolume r(host);
    ASSERT_TRUE(x.registered && y.registered && r.registered);
    // Rows read straight from each volume, before the rebuild touches them.
    std::vector<VolumeRow> x_rows = read_ntfs(x.open()), y_rows = read_ntfs(y.open());

    // The whole sequence runs once for each property layout. The images and the host folder are
    // reused, so the end of the body has to put back whatever it changed.
    for (uint32_t flags : {0x2505u, ALL_FLAGS}) {
        SCOPED_TRACE(flags);
        // The configuration lists are global and still hold the sources of the previous pass.
        // Without clearing them the second pass would add its sources to the old ones.
        config_ntfs_volume_list_free();
        config_refs_volume_list_free();
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        // Folder times that reading the tree never moves (the access time lies ahead).
        for (const char *f : {"\\Sub", "\\.hidden", ""}) set_folder_times(host + f, 132223104050000000ull);
        set_folder_times(top, 132223104050000000ull);
        // Read anew in each pass, after the folder times are set, because creating and deleting
        // new.txt moves the host folder's times. The rows of the two images can be read once
        // before the loop, since the image files themselves do not change.
        std::vector<VolumeRow> r_rows = read_refs(r.open());
        settings_.layout(flags);
        // The order of the sources matters: X:, Y:, R: and the folder become indexes 0 to 3, and
        // the expected items below refer to them by those numbers. Only X: is monitored.
        settings_.ntfs_volume(x.volume, "X:", "", "", 1);
        settings_.ntfs_volume(y.volume, "Y:");
        settings_.refs_volume(r.volume, "R:");
        settings_.folder(top);
        take_interim_log();
        struct db *db = rebuilt_db();
        EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));

        fixture_spec spec;
        spec.layout_flags = flags;
        fixture_index xi = volume_index(DB_INDEX_NTFS, x.volume, "X:"),
                      yi = volume_index(DB_INDEX_NTFS, y.volume, "Y:"),
                      ri = volume_index(DB_INDEX_REFS, r.volume, "R:"), folder;
        // Asked after the rebuild, because the rebuild stores the journal's position in the index.
        // With nothing written to the journal in between, both have to show the same id and next
        // USN.
        os_volume_image_journal_info journal = journal_info(x.journal);
        EXPECT_EQ(os_volume_image_journal_state::active, journal.state);
        xi.journal_id = journal.journal_id;
        xi.next_usn = uint64_t(journal.next_usn);
        xi.monitor = 1;
        folder.tops = {top};
        // Must list the indexes in the same order as the numbers given to volume_items and walk.
        spec.indexes = {xi, yi, ri, folder};
        std::vector<std::string> x_paths = volume_items(x_rows, DB_INDEX_NTFS, "X:", 0, &spec.items);
        volume_items(y_rows, DB_INDEX_NTFS, "Y:", 1, &spec.items);
        volume_items(r_rows, DB_INDEX_REFS, "R:", 2, &spec.items);
        walk(top, 3, &spec.items);
        // The linked paths are the image's own.
        EXPECT_TRUE(has(x_paths, "X:\\Dokumente\\Übersicht\\日本語\\résumé.txt"));
        EXPECT_TRUE(has(x_paths, "X:\\Dokumente\\notes.txt"));
        EXPECT_TRUE(has(x_paths, "X:\\notes-link.txt"));
        std::string error;
        struct db *expected = db_fixture_build(spec, &error);
        ASSERT_NE(nullptr, expected) << error;
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        expect_same_arrays(db, expected);
        std::vector<std::string> indexes, expected_indexes = {
                                              describe_index(expected->index_first),
                                              describe_index(expected->index_first->next),
                                              describe_index(expected->index_first->next->next),
                                          };
        // Stops before the folder index, which describe_index could not read. The two lines after
        // the comparison check that a fourth index follows and that it is the folder.
        for (db_index *i = db->index_first; i && i->type != DB_INDEX_FOLDER; i = i->next)
            indexes.push_back(describe_index(i));
        EXPECT_EQ(expected_indexes, indexes);
        ASSERT_NE(nullptr, db->index_first->next->next->next);
        EXPECT_EQ(DB_INDEX_FOLDER, db->index_first->next->next->next->type);
        // Only the up-to-date monitored index gets its monitor.
        EXPECT_EQ(std::vector<db_index *>{db->index_first}, monitored_indexes(db));

        // Nothing changed: no volume is read, so neither change is seen.
        ASSERT_TRUE(os_volume_image_register(x.volume.c_str(), frag.c_str(), x.journal.c_str()));
        make_file(host + "\\new.txt", "n", 132223104030000000ull);
        // The image behind X: was exchanged and a file was added to R:, yet the db still has to
        // equal the expected one. Only copying the old indexes can give that.
        rebuild(db);
        EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));
        EXPECT_EQ(1, db_check(db, &report)) << report;
        expect_same_arrays(db, expected);
        // The second argument marks all indexes as out of date, which forces a read. Now the new
        // file appears on R: and the files of the first image are gone from X:.
        rebuild(db, 1);
        EXPECT_TRUE(has(paths_of(db, false), "R:\\new.txt"));
        EXPECT_FALSE(has(paths_of(db, false), "X:\\Dokumente\\notes.txt"));
        // X: now holds what Y: holds.
        std::vector<std::string> files = paths_of(db, false);
        auto under = [&](const char *prefix) {
            return std::count_if(files.begin(), files.end(),
                                 [&](const std::string &p) { return p.rfind(prefix, 0) == 0; });
        };
        EXPECT_EQ(under("Y:\\"), under("X:\\"));
        EXPECT_EQ(1, db_check(db, &report)) << report;
        // Puts the first image back under X: and removes the added file, so that the next pass
        // meets the volumes that x_rows and its own expected tree describe.
        ASSERT_TRUE(os_volume_image_register(x.volume.c_str(), basic.c_str(), x.journal.c_str()));
        ASSERT_TRUE(DeleteFileW(to_wide(host + "\\new.txt").c_str()));
        // The expected db was made by the fixture and is released by the fixture's own function;
        // the rebuilt one goes through db_destroy.
        db_fixture_free(expected);
        db_destroy(db);
    }
}

namespace {

// The crafted image as X:, a second image as Y: whose records reuse X:'s record numbers.
NtfsImage overlapping_image()
{
    // Records 64 and 65 have the same FRNs as Data and d.txt on X:. If the linking mixed the
    // volumes, y.txt could end up below X:\Data, or d.txt below Y:\YData.
    NtfsImage image;
    image.set(DATA, ntfs_simple_record(NTFS_ROOT_FRN, u"YData", 0, true));
    image.set(DATA_FILE, ntfs_simple_record(frn_of(DATA), u"y.txt", 1, false));
    // Its parent exists only on X:.
    image.set(80, ntfs_simple_record(frn_of(DATA_SUB), u"cross.txt", 1, false));
    return image;
}

}  // namespace

// Two volumes with clashing FRNs, a stale reference, an orphan and a high FRN all go through one
// rebuild. The path lists have to be exact, so a wrongly linked record fails just like a lost one.
TEST_F(DbRebuildVolume, ParentsLinkByTheWholeFrnWithinTheirOwnVolume)
{
    ImageVolume x(crafted_image(false)), y(overlapping_image());
    ASSERT_TRUE(x.registered && y.registered);
    // Drops the folder .hid, and with it in-hidden.txt, whose parent is then not in the db.
    exclude_hidden_files_and_folders = 1;
    settings_.ntfs_volume(x.volume, "X:");
    settings_.ntfs_volume(y.volume, "Y:");
    struct db *db = rebuilt_db();
    std::string report;
    EXPECT_EQ(1, db_check(db, &report)) << report;
    EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));
    std::vector<std::string> folders = {"X:",       "X:\\Data",  "X:\\Data\\Sub",  "X:\\High", "X:\\Other",
                                        "X:\\Temp", "X:\\Users", "X:\\Users\\Bob", "Y:",       "Y:\\YData"};
    std::string long_path = "X:\\";
    for (int i = 0; i < 200; i++) long_path += "\xc3\xa9";
    // Three files are missing on purpose. stale.txt names Data with sequence 2 while the folder
    // has 1, in-hidden.txt lost its folder to the filter, and cross.txt on Y: names a parent that
    // only X: has.
    std::vector<std::string> files = {"X:\\Data\\d.txt", "X:\\High\\h.txt", "X:\\Other\\o.txt", long_path,
                                      "Y:\\YData\\y.txt"};
    EXPECT_EQ(sorted(folders), sorted(paths_of(db, true)));
    EXPECT_EQ(sorted(files), sorted(paths_of(db, false)));
    void *high = find_record(db, "X:\\High", true);
    ASSERT_NE(nullptr, high);
    // The stored FRN has to come back with its sequence number, as 0x123400000000004C. The child
    // count of 1 below shows that h.txt was linked through that full value.
    EXPECT_EQ(frn_of(HIGH, HIGH_SEQUENCE), _db_folder_get_frn(db, static_cast<db_folder *>(high)));
    EXPECT_EQ(1, _db_ntfs_folder_get_child_count(db, static_cast<db_folder *>(high)));
    db_destroy(db);
}

TEST_F(DbRebuildVolume, RootAndIncludeOnlyFoldersNarrowTheVolume)
{
    ImageVolume x(crafted_image(false));
    ASSERT_TRUE(x.registered);
    TempDir dir;
    std::string host = dir.file("refs");
    // Parents stand before their children, because each entry is created as a single folder.
    for (const char *f : {"", "\\Data", "\\Data\\Sub", "\\Users", "\\Users\\Bob", "\\Temp"})
        make_folder(host + f);
    make_file(host + "\\Data\\d.txt", "d", 132223104000000000ull);
    make_file(host + "\\top.txt", "t", 132223104000000000ull);
    FolderVolume r(host);
    ASSERT_TRUE(r.registered);
    struct Case {
        const char *what;
        int32_t type;
        const char *root, *include_only;
        std::vector<std::string> folders, files;
    };
    // A root is found regardless of case and takes the place of the volume's top, so Data\d.txt
    // becomes X:\d.txt; a root that is not found leaves the whole volume. Include-only folders
    // become tops under their full path, a missing one is skipped, and if none is found the index
    // is empty. With both set, the include-only path is looked up below the new root, so x:\sub is
    // the folder Data\Sub.
    const Case cases[] = {
        {"root", DB_INDEX_NTFS, "data", "", {"X:", "X:\\Sub"}, {"X:\\d.txt"}},
        {"root in upper case", DB_INDEX_NTFS, "DATA", "", {"X:", "X:\\Sub"}, {"X:\\d.txt"}},
        {"root not found",
         DB_INDEX_NTFS,
         "nothing",
         "",
         {"X:", "X:\\Data", "X:\\Data\\Sub", "X:\\High", "X:\\Other", "X:\\Temp", "X:\\Users",
          "X:\\Users\\Bob"},
         {}},
        {"include-only with a missing folder",
         DB_INDEX_NTFS,
         "",
         "X:\\Users;X:\\Temp\\;X:\\Missing",
         {"X:\\Temp", "X:\\Users", "X:\\Users\\Bob"},
         {}},
        {"include-only nested",
         DB_INDEX_NTFS,
         "",
         "X:\\Users;X:\\Users\\Bob",
         {"X:\\Users", "X:\\Users\\Bob"},
         {}},
        {"include-only below a root", DB_INDEX_NTFS, "data", "x:\\sub", {"X:\\Sub"}, {}},
        {"only a missing folder", DB_INDEX_NTFS, "", "X:\\Missing", {}, {}},
        {"refs root", DB_INDEX_REFS, "Data", "", {"R:", "R:\\Sub"}, {"R:\\d.txt"}},
        {"refs include-only", DB_INDEX_REFS, "", "R:\\Users", {"R:\\Users", "R:\\Users\\Bob"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        config_ntfs_volume_list_free();
        config_refs_volume_list_free();
        if (c.type == DB_INDEX_NTFS)
            settings_.ntfs_volume(x.volume, "X:", c.root, c.include_only);
        else
            settings_.refs_volume(r.volume, "R:", c.root, c.include_only);
        struct db *db = rebuilt_db();
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));
        std::vector<std::string> files = c.files;
        // The long name lies in the volume's top folder.
        if (std::string(c.what) == "root not found") {
            std::string long_path = "X:\\";
            for (int i = 0; i < 200; i++) long_path += "\xc3\xa9";
            // Hidden folders are not excluded in this test, so .hid and its child belong to the
            // whole volume. They are added here rather than in the table.
            files = {"X:\\Data\\d.txt", "X:\\Data\\stale.txt",    "X:\\High\\h.txt", "X:\\Other\\o.txt",
                     long_path,         "X:\\.hid\\in-hidden.txt"};
            std::vector<std::string> folders = c.folders;
            folders.push_back("X:\\.hid");
            EXPECT_EQ(sorted(folders), sorted(paths_of(db, true)));
        } else {
            EXPECT_EQ(sorted(c.folders), sorted(paths_of(db, true)));
        }
        // Takes stale.txt out of the expectation again: its parent reference does not match Data's
        // sequence number, so the file is not linked even though the whole volume is kept.
        files.erase(std::remove(files.begin(), files.end(), "X:\\Data\\stale.txt"), files.end());
        EXPECT_EQ(sorted(files), sorted(paths_of(db, false)));
        // Selects the two cases where the root was found. The case of the missing root has eight
        // folders in the table, and the include-only folder below a root has one.
        if (*c.root && c.type == DB_INDEX_NTFS && c.folders.size() == 2) {
            // The top is the volume path with the found folder's FRN.
            void *top = find_record(db, "X:", true);
            ASSERT_NE(nullptr, top);
            EXPECT_EQ(frn_of(DATA), _db_folder_get_frn(db, static_cast<db_folder *>(top)));
        }
        if (std::string(c.what) == "include-only nested") {
            // Bob is a top of its own, not also below Users.
            void *users = find_record(db, "X:\\Users", true);
            ASSERT_NE(nullptr, users);
            // Bob is the only folder below Users and there are no files, so the count drops to 0
            // once Bob stands as a top. A count of 1 would mean that he was reached twice.
            EXPECT_EQ(0, _db_ntfs_folder_get_child_count(db, static_cast<db_folder *>(users)));
        }
        // A second rebuild reuses the index: the same records.
        std::vector<std::string> before_folders = paths_of(db, true), before_files = paths_of(db, false);
        // The configuration is unchanged, so the narrowed tops have to survive the copy. The lists
        // are compared unsorted, which also fixes their order.
        rebuild(db);
        EXPECT_EQ(before_folders, paths_of(db, true));
        EXPECT_EQ(before_files, paths_of(db, false));
        EXPECT_EQ(1, db_check(db, &report)) << report;
        db_destroy(db);
    }
}

// Rebuilds the crafted image with a cycle (A and B naming each other) under a root and under an
// include-only folder; exits 0 when both end with the records of the image without the cycle.
TEST_CHILD(rebuild_volume_cycle)
{
    // Runs in a child process, because a walk caught in the cycle would never return and would
    // block the whole test run. The exit codes tell the stages apart: 2 for the volume, 3 for a
    // rebuild that did not become idle, 4 for wrong records.
    ui_thread_init();
    RebuildSettings settings;
    ImageVolume x(crafted_image(true));
    if (!x.registered) return 2;
    struct Case {
        const char *root, *include_only;
        std::vector<std::string> folders, files;
    };
    // A, B and a.txt must not show up: their parent chain runs in a circle and reaches neither the
    // new root nor the include-only folder.
    const Case cases[] = {
        {"data", "", {"X:", "X:\\Sub"}, {"X:\\d.txt"}},
        {"", "X:\\Data", {"X:\\Data", "X:\\Data\\Sub"}, {"X:\\Data\\d.txt"}},
    };
    int failures = 0;
    for (const Case &c : cases) {
        config_ntfs_volume_list_free();
        settings.ntfs_volume(x.volume, "X:", c.root, c.include_only);
        struct db *db = _db_new(nullptr);
        db_rebuild(db, 0);
        if (!pump_until_idle(db)) return 3;
        std::string report;
        if (sorted(paths_of(db, true)) != sorted(c.folders) ||
            sorted(paths_of(db, false)) != sorted(c.files) || !db_check(db, &report))
            failures++;
        db_destroy(db);
    }
    return failures ? 4 : 0;
}

TEST(DbRebuildVolumeCycle, RootAndIncludeOnlyWalksEndOnParentCycles)
{
    RunOptions options;
    // Turns an endless walk into a failure: after 60 seconds the run counts as timed out.
    options.timeout_ms = 60000;
    RunResult result = run_child("rebuild_volume_cycle", options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(0u, result.exit_code);
}

// The log lines of roots, include-only folders, reuse and the probe; args: none.
TEST_CHILD(rebuild_volume_log)
{
    // The log is opened before any rebuild, so that the parent process can count every line of the
    // sequence below.
    debug_open_log(0);
    ui_thread_init();
    RebuildSettings settings;
    ImageVolume x(crafted_image(false));
    TempDir dir;
    std::string host = dir.file("refs");
    for (const char *f : {"", "\\Data", "\\Data\\One", "\\Data\\Two"})
        CreateDirectoryW(to_wide(host + f).c_str(), nullptr);
    FolderVolume r(host);
    if (!x.registered || !r.registered) return 2;
    settings.ntfs_volume(x.volume, "X:", "", "X:\\Users;X:\\Temp\\;X:\\Missing");
    struct db *db = _db_new(nullptr);
    // The first rebuild reads X: and searches for the include-only folders. The second finds
    // nothing changed and copies the index, so the lines about searching must not appear twice.
    for (int i = 0; i < 2; i++) {
        db_rebuild(db, 0);
        if (!pump_until_idle(db)) return 3;
    }
    config_ntfs_volume_list_free();
    // Both roots are given in lower case, while the folders are named Data. The log shows the name
    // found on the volume.
    settings.ntfs_volume(x.volume, "X:", "data");
    settings.refs_volume(r.volume, "R:", "data");
    db_rebuild(db, 0);
    if (!pump_until_idle(db)) return 4;
    // The probe of an out-of-date index whose volume answers, then of one that is gone.
    db->index_first->out_of_date = 1;
    if (_db_is_out_of_date_index_available(db) != 1) return 5;
    os_volume_image_unregister_all();
    if (_db_is_out_of_date_index_available(db) != 0) return 6;
    db_destroy(db);
    return 0;
}

TEST(DbRebuildVolumeLog, RootsIncludeOnlyFoldersReuseAndProbesAreLogged)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    ASSERT_EQ(0u, run_child("rebuild_volume_log", options).exit_code);
    std::vector<std::string> lines = read_debug_log(logs.path());
    // Lines without their line ends.
    for (std::string &line : lines)
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Counts whole lines, so text that merely contains the wanted words does not match. The prefix
    // variant below is for lines that end in a value the test does not predict.
    auto count = [&](const std::string &text) { return std::count(lines.begin(), lines.end(), text); };
    auto count_prefix = [&](const std::string &prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
    };
    // The include-only folders are found once; the reused index is copied, not searched again.
    EXPECT_EQ(1, count("include only X:\\Users"));
    EXPECT_EQ(1, count("include only X:\\Temp"));
    EXPECT_EQ(1, count("could not find root 0 x:\\missing"));
    EXPECT_EQ(1, count("new root count 2"));
    EXPECT_EQ(1, count("using existing NTFS index X:"));
    // Once on X: and once on R:.
    EXPECT_EQ(2, count("found root Data"));
    // One line per child folder of the found ReFS folder.
    EXPECT_EQ(2, count("replace old root folder with new root "));
    // The volume path, then ": " and the answer.
    EXPECT_EQ(1, count("is out of date volume available X:: 1"));
    EXPECT_EQ(1, count("is out of date volume available X:: 0"));
    // Both NTFS reads and the ReFS read link their records; the reused index does not.
    EXPECT_EQ(3, count_prefix("convert parent frn to parent pointers: "));
}

namespace {

// One volume of the reuse rows: X: (a crafted image; the swap puts another image in its place) or
// R: (a folder volume; the swap adds a file to its host folder).
struct SwappableVolume {
    int32_t type;
    TempDir dir;
    // Exactly one of the two pointers is set, depending on the type, and the other methods choose
    // their branch by testing image.
    std::unique_ptr<ImageVolume> image;
    std::unique_ptr<FolderVolume> folder;
    NtfsImage other = overlapping_image();
    std::string other_path;
    std::string guid() const { return image ? image->volume : folder->volume; }
    std::string journal() const { return image ? image->journal : folder->journal; }
    const char *path() const { return image ? "X:" : "R:"; }
    // A record that only a read made after the swap shows, and one that only a copy keeps.
    std::string swapped_file() const { return image ? "X:\\YData\\y.txt" : "R:\\new.txt"; }
    std::string kept_file() const { return image ? "X:\\Data\\d.txt" : "R:\\old.txt"; }
    explicit SwappableVolume(int32_t t) : type(t)
    {
        if (type == DB_INDEX_NTFS) {
            image = std::make_unique<ImageVolume>(crafted_image(false));
            // The replacement image is written to a file now but not registered. The volume shows
            // its first content until swap is called.
            other_path = dir.file("other.img");
            other.write(other_path);
        } else {
            make_folder(dir.file("host"));
            make_file(dir.file("host\\old.txt"), "o", 132223104000000000ull);
            folder = std::make_unique<FolderVolume>(dir.file("host"));
        }
    }
    bool registered() const { return image ? image->registered : folder->registered; }
    void swap()
    {
        // The GUID path and the journal stay the same and only the image behind them changes, so
        // the configuration still matches the old index. A difference in the db can then only come
        // from reading the volume.
        if (image) {
            ASSERT_TRUE(
                os_volume_image_register(image->volume.c_str(), other_path.c_str(), image->journal.c_str()));
        } else {
            make_file(dir.file("host\\new.txt"), "n", 132223104000000000ull);
            // Removing the old file as well makes the two outcomes exclusive: a copy shows old.txt
            // alone, a fresh read new.txt alone.
            ASSERT_TRUE(DeleteFileW(to_wide(dir.file("host\\old.txt")).c_str()));
        }
    }
    void configure(RebuildSettings *settings, int monitor)
    {
        if (image)
            settings->ntfs_volume(guid(), "X:", "", "", monitor);
        else
            settings->refs_volume(guid(), "R:", "", "", monitor);
    }
};

}  // namespace

TEST_F(DbRebuildVolume, ReuseOrReadFollowsTheIndexStateAndTheVolume)
{
    struct Case {
        const char *what;
        bool index;  // a rebuild before the change made an index
        int monitor;
        int ood;       // the index's out-of-date flag before the rebuild
        bool offline;  // the volume is gone from the backend
        int all;       // db_rebuild's all-out-of-date flag
        bool read;     // the swapped records are seen
        bool kept;     // the old records are seen
        int ood_after;
    };
    // Reading happens only if the index is missing or out of date, by its own flag or by the call,
    // and the volume answers. An out-of-date index whose volume is offline is copied and stays out
    // of date. Without an old index an offline volume gives no records, and it is marked out of
    // date only when it is to be monitored.
    const Case cases[] = {
        {"up to date", true, 1, 0, false, 0, false, true, 0},
        {"all out of date", true, 1, 0, false, 1, true, false, 0},
        {"out of date and readable", true, 0, 1, false, 0, true, false, 0},
        {"out of date and offline", true, 1, 1, true, 0, false, true, 1},
        {"no index and offline, monitored", false, 1, 0, true, 0, false, false, 1},
        {"no index and offline", false, 0, 0, true, 0, false, false, 0},
    };
    for (int32_t type : {DB_INDEX_NTFS, DB_INDEX_REFS}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (type ? " refs" : " ntfs"));
            config_ntfs_volume_list_free();
            config_refs_volume_list_free();
            // A new volume for each case, since the swap changes the content and the offline cases
            // take it out of the backend.
            SwappableVolume v(type);
            ASSERT_TRUE(v.registered());
            v.configure(&settings_, c.monitor);
            struct db *db = _db_new(nullptr);
            uint64_t journal_id = 0, next_usn = 0;
            if (c.index) {
                rebuild(db);
                ASSERT_NE(nullptr, db->index_first);
                auto *index = static_cast<db_index_volume *>(db->index_first);
                journal_id = index->journal_id;
                next_usn = index->next_usn;
                if (c.monitor) {
                    // A monitored index has to have taken its journal's id during the first
                    // rebuild. Otherwise the comparison of positions further down would only
                    // compare zeros.
                    EXPECT_NE(0u, journal_id);
                }
                index->out_of_date = c.ood;
            }
            // The swap has to come before the volumes go offline. For X: it registers the image
            // again, so in the other order the volume would be back before the rebuild.
            v.swap();
            if (c.offline) os_volume_image_unregister_all();
            rebuild(db, c.all);
            std::vector<std::string> files = paths_of(db, false);
            EXPECT_EQ(c.read, has(files, v.swapped_file()));
            EXPECT_EQ(c.kept, has(files, v.kept_file()));
            ASSERT_NE(nullptr, db->index_first);
            auto *index = static_cast<db_index_volume *>(db->index_first);
            EXPECT_EQ(c.ood_after, index->out_of_date);
            // The position must not move forward with a copy, since the copied records do not
            // include what happened after it. A fresh read, checked below, starts from the
            // journal's present position instead.
            if (!c.read && c.index) {
                // A copied index keeps its journal position.
                EXPECT_EQ(journal_id, index->journal_id);
                EXPECT_EQ(next_usn, index->next_usn);
            }
            if (c.read && c.monitor) {
                os_volume_image_journal_info info = journal_info(v.journal());
                EXPECT_EQ(info.journal_id, index->journal_id);
                EXPECT_EQ(uint64_t(info.next_usn), index->next_usn);
            }
            std::string report;
            EXPECT_EQ(1, db_check(db, &report)) << report;
            db_destroy(db);
        }
    }
}

// Covers the recovery after a single failing journal query: the records are usable, but without a
// journal position the index cannot be monitored until a second rebuild succeeds.
TEST_F(DbRebuildVolume, FailedJournalQueryReadsTheVolumeAndTheDecisionRebuildsIt)
{
    SwappableVolume v(DB_INDEX_NTFS);
    ASSERT_TRUE(v.registered());
    ASSERT_TRUE(os_volume_image_journal_activate(v.journal().c_str()));
    os_volume_image_change change = {0x100, 0x20, frn_of(90), NTFS_ROOT_FRN, 1, "before.txt"};
    // The entries move the journal past its start, so the final check that the next USN is above 0
    // shows that a real position was stored.
    ASSERT_GE(os_volume_image_journal_append(v.journal().c_str(), &change), 0);
    ASSERT_GE(os_volume_image_journal_append(v.journal().c_str(), &change), 0);
    // Only the next query fails. The one made by the second rebuild succeeds, and this is what
    // lets the index become up to date.
    ASSERT_TRUE(os_volume_image_journal_fail_next(v.journal().c_str(), FSCTL_QUERY_USN_JOURNAL, 1,
                                                  ERROR_INVALID_FUNCTION));
    v.configure(&settings_, 1);
    struct db *db = _db_new(nullptr);
    ASSERT_NE(nullptr, db_rebuild(db, 0));
    // The first rebuild reads the records but leaves the index out of date; its load-complete
    // decision finds the volume answering again and rebuilds.
    ASSERT_TRUE(pump_until([&] { return db->loaded && db->index_first && !db->index_first->out_of_date; }));
    ASSERT_TRUE(pump_until_idle(db));
    // Fetched after both rebuilds are done, because the index of the first one may no longer be
    // the db's.
    auto *index = static_cast<db_index_volume *>(db->index_first);
    os_volume_image_journal_info info = journal_info(v.journal());
    EXPECT_EQ(info.journal_id, index->journal_id);
    EXPECT_EQ(uint64_t(info.next_usn), index->next_usn);
    EXPECT_GT(index->next_usn, 0u);
    EXPECT_TRUE(has(paths_of(db, false), "X:\\Data\\d.txt"));
    EXPECT_EQ(std::vector<db_index *>{index}, monitored_indexes(db));
    db_destroy(db);
}

TEST_F(DbRebuildVolume, CopiedRecordsLackAPropertyTheOldLayoutDidNotStore)
{
    SwappableVolume v(DB_INDEX_NTFS);
    ASSERT_TRUE(v.registered());
    v.configure(&settings_, 0);
    struct db *db = rebuilt_db();
    // Adds bit 0x8, the accessed date, to a layout that did not have it. The source is unchanged,
    // so the rebuild copies the records and does not read the volume for the missing value.
    settings_.layout(0x2505 | 0x8);
    rebuild(db);
    ASSERT_TRUE(db->layout.flags & 0x8);
    // Without records the loops below would check nothing and still pass.
    EXPECT_GT(db->file_name_array.count, 0);
    for (void *file : items_of(&db->file_name_array))
        EXPECT_EQ(NA, _db_item_get_u64(file, db->layout.file_date_accessed_offset)) << full_path(file);
    for (void *folder : items_of(&db->folder_name_array))
        EXPECT_EQ(NA, _db_item_get_u64(folder, db->layout.folder_date_accessed_offset)) << full_path(folder);
    db_destroy(db);
}

namespace {

// The volumes of the decision cases: X: and a second GUID path for its image, Y:, and R:.
struct DecisionVolumes {
    // The member other has the same content as x under another GUID path, so a change to it
    // differs in the GUID alone.
    ImageVolume x{crafted_image(false)}, other{crafted_image(false)}, y{overlapping_image()};
    TempDir dir;
    // Created in the constructor body, because its host folder has to exist before the volume is
    // made from it.
    std::unique_ptr<FolderVolume> r;
    RebuildSettings *settings;
    explicit DecisionVolumes(RebuildSettings *s) : settings(s)
    {
        CreateDirectoryW(to_wide(dir.file("host")).c_str(), nullptr);
        r = std::make_unique<FolderVolume>(dir.file("host"));
    }
    bool registered() const { return x.registered && other.registered && y.registered && r->registered; }
    // Every volume in the backend, X: configured, and R: too unless alone.
    void reset(bool alone)
    {
        // An earlier case may have taken all volumes offline or changed the settings, so the
        // backend, the switch and both configuration lists are brought back to a known state.
        os_volume_image_unregister_all();
        for (ImageVolume *v : {&x, &other, &y})
            os_volume_image_register(v->volume.c_str(), v->image.c_str(), v->journal.c_str());
        os_volume_image_register_folder(r->volume.c_str(), r->boot.c_str(), r->journal.c_str(),
                                        r->host.c_str(), 0);
        auto_remove_offline_ntfs_volumes = 0;
        config_ntfs_volume_list_free();
        config_refs_volume_list_free();
        settings->ntfs_volume(x.volume, "X:", "", "", 1);
        if (!alone) settings->refs_volume(r->volume, "R:");
    }
    void reconfigure(const std::string &guid, const char *path, const char *root, const char *include_only,
                     int monitor, int recent)
    {
        // Replaces the whole NTFS list by one entry. Each case passes the values that reset uses
        // except for one, so the decision can report only that difference.
        config_ntfs_volume_list_free();
        config_ntfs_volume_set(guid.c_str(), path, root, 1, recent, include_only, monitor);
    }
};

struct DecisionCase {
    const char *what;
    // Runs after the first rebuild is idle and before the decision is asked, so the db still
    // reflects the old settings.
    std::function<void(DecisionVolumes &, struct db *)> change;
    int rebuild;
    // Compared only when no rebuild is expected. If one is, the test looks at the first number of
    // the answer alone.
    int recent_changed, monitors_changed;
    const char *line;    // the decision's line that tells why, or null for none
    // The decision compares sources with indexes position by position. With R: present, a new Y:
    // would meet the ReFS index at position 1 and be reported as a changed type, not as a new
    // volume.
    bool alone = false;  // X: is the only source (else R: follows it)
};

std::vector<DecisionCase> decision_cases()
{
    // Changes to what an index contains ask for a rebuild and log one reason. Changes to
    // monitoring or to loading recent changes answer 0 and set only their own flag, so the records
    // can stay.
    return {
        {"nothing", [](DecisionVolumes &, struct db *) {}, 0, 0, 0, nullptr},
        {"new ntfs volume",
         [](DecisionVolumes &v, struct db *) { v.settings->ntfs_volume(v.y.volume, "Y:"); }, 1, 0, 0,
         "rebuild: new ntfs volume", true},
        {"ntfs entry where the index is refs",
         [](DecisionVolumes &v, struct db *) {
             // Sorted after X:, it meets R:'s index.
             config_refs_volume_list_free();
             v.settings->ntfs_volume(v.r->volume, "Y:");
         },
         1, 0, 0, "rebuild: index type changed"},
        {"guid changed",
         [](DecisionVolumes &v, struct db *) { v.reconfigure(v.other.volume, "X:", "", "", 1, 0); }, 1, 0, 0,
         "rebuild: guid changed"},
        {"path changed",
         [](DecisionVolumes &v, struct db *) { v.reconfigure(v.x.volume, "W:", "", "", 1, 0); }, 1, 0, 0,
         "rebuild: path changed"},
        {"root changed",
         [](DecisionVolumes &v, struct db *) { v.reconfigure(v.x.volume, "X:", "data", "", 1, 0); }, 1, 0, 0,
         "rebuild: root changed"},
        {"include-only changed",
         [](DecisionVolumes &v, struct db *) { v.reconfigure(v.x.volume, "X:", "", "X:\\Users", 1, 0); }, 1,
         0, 0, "rebuild: include only changed"},
        {"refs root alone",
         [](DecisionVolumes &v, struct db *) {
             // Changing the root of a ReFS volume is expected to give 0 and no reason line, unlike
             // the same change on the NTFS entry above.
             config_refs_volume_list_free();
             v.settings->refs_volume(v.r->volume, "R:", "data");
         },
         0, 0, 0, nullptr},
        {"monitor changed",
         [](DecisionVolumes &v, struct db *) { v.reconfigure(v.x.volume, "X:", "", "", 0, 0); }, 0, 0, 1,
         nullptr},
        {"load recent changes changed",
         [](DecisionVolumes &v, struct db *) { v.reconfigure(v.x.volume, "X:", "", "", 1, 1); }, 0, 1, 0,
         nullptr},
        {"offline volumes leave the list",
         [](DecisionVolumes &, struct db *) { auto_remove_offline_ntfs_volumes = 1; }, 1, 0, 0,
         "rebuild: index removed", true},
        {"out of date, volume back",
         [](DecisionVolumes &, struct db *db) { db->index_first->out_of_date = 1; }, 1, 0, 0,
         "is out of date volume available X:: 1"},
        {"out of date, volume offline",
         [](DecisionVolumes &, struct db *db) {
             // Being out of date is not enough for a rebuild. The volume is probed first, and
             // while it does not answer the decision stays at 0, which avoids rebuilding over and
             // over without getting new records.
             db->index_first->out_of_date = 1;
             os_volume_image_unregister_all();
         },
         0, 0, 0, "is out of date volume available X:: 0"},
    };
}

}  // namespace

// Runs the decision cases with the debug log open: each case's decision lies between the lines
// "decision asked <case>" and "decision answered <rebuild> <recent> <monitors>". Exit code 0 when
// every case could be set up.
TEST_CHILD(rebuild_volume_decision)
{
    debug_open_log(0);
    ui_thread_init();
    RebuildSettings settings;
    DecisionVolumes volumes(&settings);
    if (!volumes.registered()) return 2;
    for (const DecisionCase &c : decision_cases()) {
        volumes.reset(c.alone);
        struct db *db = _db_new(nullptr);
        db_rebuild(db, 0);
        if (!pump_until_idle(db) || !db->index_first) return 3;
        c.change(volumes, db);
        // Both start at -1, a value that no case expects. If the decision left one of them
        // unwritten, the logged answer would not match.
        int32_t recent = -1, monitors = -1;
        // The marker lines fence off this one call. The rebuild above can log the same kinds of
        // lines, and those must not be counted for the case.
        debug_printf("decision asked %s\n", c.what);
        int answer = _db_rebuild_is_needed(db, &recent, &monitors);
        debug_printf("decision answered %d %d %d\n", answer, recent, monitors);
        db_destroy(db);
    }
    // A drive path in another case with a trailing separator marks its index.
    volumes.reset(false);
    struct db *db = _db_new(nullptr);
    db_rebuild(db, 0);
    if (!pump_until_idle(db)) return 4;
    // The configured path is "X:", so the lookup has to ignore both the case and the trailing
    // separator. The exit code 5 stands for an index that was not marked.
    db_mark_out_of_date_by_path(db, "x:\\");
    int marked = db->index_first->out_of_date;
    db_destroy(db);
    return marked ? 0 : 5;
}

TEST(DbRebuildVolumeDecision, ComparesVolumesAndProbesOutOfDateOnes)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    ASSERT_EQ(0u, run_child("rebuild_volume_decision", options).exit_code);
    // The lines of each case's decision.
    std::map<std::string, std::vector<std::string>> asked;
    std::string current;
    // Lines before the first marker and between an answer and the next question are skipped,
    // because current is empty there. The answer line is stored before current is cleared, so it
    // is the last line of its case.
    for (std::string line : read_debug_log(logs.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("decision asked ", 0) == 0) {
            current = line.substr(15);
            // Creates the entry even if nothing follows, so a case whose question was logged can
            // be told from one that was not reached.
            asked[current];
        } else if (!current.empty()) {
            asked[current].push_back(line);
            if (line.rfind("decision answered ", 0) == 0) current.clear();
        }
    }
    for (const DecisionCase &c : decision_cases()) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(asked.count(c.what));
        const std::vector<std::string> &lines = asked[c.what];
        ASSERT_FALSE(lines.empty());
        std::string answer = "decision answered " + std::to_string(c.rebuild) + " " +
                             std::to_string(c.recent_changed) + " " + std::to_string(c.monitors_changed);
        if (c.rebuild) {
            EXPECT_EQ(0u, lines.back().rfind("decision answered 1 ", 0)) << lines.back();
        } else {
            EXPECT_EQ(answer, lines.back());
        }
        // Finds the first line that gives a reason, either a difference in the sources or the
        // result of a probe. Other lines logged during the decision are ignored.
        auto reason = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
            return l.rfind("rebuild: ", 0) == 0 || l.rfind("is out of date volume available", 0) == 0;
        });
        if (c.line) {
            ASSERT_NE(lines.end(), reason);
            EXPECT_EQ(c.line, *reason);
        } else {
            // The iterator is read only when the check fails, and then it points at the unexpected
            // line. On success it equals the end and the message is not evaluated.
            EXPECT_EQ(lines.end(), reason) << *reason;
        }
    }
}

// Without access and without a service there is nothing to read. The rebuild still has to end with
// an index for the volume, so that it can be filled once access is possible.
TEST_F(DbRebuildVolume, DeniedVolumeWithoutServiceGivesAnEmptyOutOfDateIndex)
{
    ImageVolume x(crafted_image(false));
    ASSERT_TRUE(x.registered);
    ASSERT_TRUE(os_volume_image_deny(x.volume.c_str(), 1));
    settings_.ntfs_volume(x.volume, "X:", "", "", 1);
    struct db *db = _db_new(nullptr);
    std::vector<query_event> log;
    {
        StandInQuery query(db, &log, 1);
        rebuild(db);
        // Lets messages that are still queued arrive, so a second access-denied event or a
        // repeated rebuild would be seen by the checks below.
        ASSERT_TRUE(pump_queued());
        ASSERT_NE(nullptr, db->index_first);
        EXPECT_EQ(1, db->index_first->out_of_date);
        EXPECT_EQ(0, db->folder_name_array.count);
        EXPECT_EQ(0, db->file_name_array.count);
        // The probe cannot open it either: no second rebuild.
        EXPECT_EQ(0, _db_is_out_of_date_index_available(db));
    }
    std::vector<int> codes = codes_of(log, 1);
    // The query must hear of the denial exactly once, not once for each attempt to open the
    // volume.
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), int(DB_QUERY_EVENT_ACCESS_DENIED)));
    db_destroy(db);
}

// A volume this process may not open, rebuilt through a "-svc" child that may: the same db as
// the local road gives.
TEST_F(DbRebuildVolume, DeniedVolumeThroughTheServiceGivesTheLocalRoadsDb)
{
    ImageVolume x(ntfs_fixture_image("basic.img"));
    ASSERT_TRUE(x.registered);
    settings_.ntfs_volume(x.volume, "X:", "", "", 1);
    // Built first, while this process can still open the volume. It is the reference for the db
    // that comes through the service.
    struct db *local = rebuilt_db();
    ServiceChild child({x.table_line()});
    ASSERT_TRUE(child.ready());
    // Declared after the child, so the global pipe name is put back before the child is destroyed.
    ScopedValue<char *> pipe(service_pipe_name, (char *)child.pipe_name().c_str());
    // The denial holds for this process only. The child has its own volume table from the line
    // passed at its start and can still open the image.
    ASSERT_TRUE(os_volume_image_deny(x.volume.c_str(), 1));
    struct db *served = rebuilt_db();
    EXPECT_EQ(0, served->access_denied);
    ASSERT_NE(nullptr, served->index_first);
    EXPECT_EQ(0, served->index_first->out_of_date);
    EXPECT_EQ(describe_index(local->index_first), describe_index(served->index_first));
    expect_same_arrays(local, served);
    db_destroy(served);
    db_destroy(local);
    // The child is stopped before its log is read, so that the log is complete.
    child.stop();
    int enumerations = 0;
    for (const std::string &l : read_debug_log(child.folder(), true)) {
        // The line end is part of the text, so a longer command number starting with the same
        // digits does not match. A count of exactly one shows that the second db really came
        // through the child, with a single enumeration.
        enumerations += l.find(": got command 20\r\n") != std::string::npos;
    }
    EXPECT_EQ(1, enumerations);
}

// Follows a volume from discovery to the db and back into the configuration: nothing is configured
// at the start, and one complete entry has to exist at the end.
TEST_F(DbRebuildVolume, FoundVolumeIsIndexedAndWrittenIntoTheConfiguration)
{
    ImageVolume x(crafted_image(false));
    ASSERT_TRUE(x.registered);
    // The same image as a volume that discovery finds at K:, configured nowhere.
    VolumeTable table;
    std::string guid = volume_table_guid(0x28);
    ASSERT_TRUE(table.add(guid + "\t" + x.image + "\t" + x.journal + "\tpaths=K:"));
    // Switches on the adding of volumes found by discovery. Both configuration lists are empty, so
    // without it the rebuild would have no source.
    auto_include_fixed_volumes = 1;
    struct db *db = rebuilt_db();
    EXPECT_TRUE(has(paths_of(db, false), "K:\\Data\\d.txt"));
    ASSERT_NE(nullptr, config_ntfs_volume_head);
    const config_volume *c = config_ntfs_volume_head;
    EXPECT_EQ(guid, c->guid);
    EXPECT_STREQ("K:", c->path);
    EXPECT_EQ(1, c->include);
    EXPECT_EQ(1, c->monitor);
    EXPECT_EQ(0, c->load_recent_changes);
    // Only the volume from the table may be added. The volume x is registered in the backend too,
    // but must not turn up as a second entry.
    EXPECT_EQ(nullptr, c->next);
    // Up to date and monitored: its monitor is registered, and the decision asks for nothing.
    ASSERT_NE(nullptr, db->index_first);
    EXPECT_EQ(0, db->index_first->out_of_date);
    EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));
    db_destroy(db);
}

}  // namespace db_rebuild_volume_test
