/*
 * Checks the NTFS reader against volume images: committed ones compared with stored listings, and
 * small ones built record by record to provoke particular cases. A test wraps an image in
 * ImageVolume, enumerate or lookup opens it and runs the reader, and the results are compared.
 * Where the outcome shows in the debug log, or a lookup might never end, a child process does the
 * work and the parent reads its log or output. Lookups that fall back to an open by id reach a
 * fake sharing two globals with the tests: the target path, set beforehand, and the ids asked for.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "volume/ntfs.h"
#include "volume/ntfs_internal.h"

namespace ntfs_test {

namespace {

// A file reference holds the record number in its low 48 bits and a sequence number in the top 16.
// Masking gives the bare number: 40 | 1ull << 48 becomes 40.
constexpr uint64_t MASK48 = 0xFFFFFFFFFFFFull;

// One file name as both sides of the oracle comparison see it. A file with several links gives
// several rows with the same record, so the ordering runs over every field to make the sorted
// lists line up.
struct Row {
    uint64_t record;
    uint64_t parent;
    uint64_t size;
    bool folder;
    std::string name;
    bool operator<(const Row &o) const
    {
        return std::tie(record, parent, size, folder, name) <
               std::tie(o.record, o.parent, o.size, o.folder, o.name);
    }
    bool operator==(const Row &o) const
    {
        return record == o.record && parent == o.parent && size == o.size && folder == o.folder &&
               name == o.name;
    }
};

// Lets a failed ASSERT_EQ on two rows print their fields instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << r.record << " " << r.parent << " " << r.size << " " << r.folder << " " << r.name;
}

// Parses lines of record, parent, size, folder flag and name, separated by tabs, and returns them
// sorted. Empty lines are skipped, and a last line without a newline still counts. A number field
// that doesn't start with digits makes stoull throw.
std::vector<Row> read_oracle(const char *name)
{
    std::string text;
    read_file(exe_folder() + "\\" + name, &text);
    std::vector<Row> rows;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        Row r;
        size_t p = 0;
        auto field = [&]() {
            size_t tab = line.find('\t', p);
            std::string f = line.substr(p, tab - p);
            p = tab + 1;
            return f;
        };
        r.record = std::stoull(field());
        r.parent = std::stoull(field());
        r.size = std::stoull(field());
        r.folder = field() == "1";
        // The name is the rest of the line rather than one more field, so it needs no closing tab.
        r.name = line.substr(p);
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct Callback {
    ntfs_enum_record r;
    std::string name;
};

// Callback for ntfs_enum_mft; user must point to a std::vector<Callback>. The name comes with a
// length, so it is copied by that length rather than up to a terminator.
void collect(void *user, const ntfs_enum_record *r)
{
    Callback c = {*r, to_utf8(std::wstring(r->name, r->name_len))};
    // The copied record must not keep a pointer into the reader's memory; the text lives on in
    // Callback::name.
    c.r.name = nullptr;
    ((std::vector<Callback> *)user)->push_back(c);
}

// The outcome of one run. The calls stay in callback order, which some tests check; rows() returns
// a sorted copy for comparisons where order doesn't matter.
struct Enumeration {
    bool info_ok = false;
    ntfs_volume_info info = {};
    std::vector<Callback> calls;
    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        // References are cut to record numbers and the attributes to the directory bit, 0x10, to
        // match what the oracle lists.
        for (const Callback &c : calls)
            out.push_back(
                {c.r.frn & MASK48, c.r.parent_frn & MASK48, c.r.size, (c.r.attributes & 0x10) != 0, c.name});
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns the first callback with that name, or null. The pointer leads into calls, so it
    // holds only while this Enumeration lives and the vector is unchanged.
    const Callback *find(const std::string &name) const
    {
        for (const Callback &c : calls)
            if (c.name == name) return &c;
        return nullptr;
    }
};

// Opens the volume, reads its info and enumerates it with the given flags. If the open or the info
// fails, info_ok stays false and calls stays empty, so callers check info_ok before they trust an
// empty list.
Enumeration enumerate(const ImageVolume &v, uint32_t flags = 31)
{
    Enumeration e;
    HANDLE volume = v.open();
    if (volume == INVALID_HANDLE_VALUE) return e;
    e.info_ok = ntfs_get_volume_info(volume, &e.info) != 0;
    if (e.info_ok) ntfs_enum_mft(volume, &e.info, flags, &e.calls, collect);
    CloseHandle(volume);
    return e;
}

// FILETIME counts 100 ns units from 1601, which lies 11644473600 seconds before the Unix epoch.
// For 981173106 the sum is 12625646706 seconds, giving 126256467060000000.
uint64_t unix_to_filetime(uint64_t seconds)
{
    return (seconds + 11644473600ull) * 10000000ull;
}

}

TEST(NtfsEnum, CommittedImagesMatchTheirOracles)
{
    for (const char *name : {"basic", "frag"}) {
        SCOPED_TRACE(name);
        std::string image = ntfs_fixture_image((std::string(name) + ".img").c_str());
        ASSERT_FALSE(image.empty());
        ImageVolume v(image);
        Enumeration e = enumerate(v);
        ASSERT_TRUE(e.info_ok);
        std::vector<Row> expected = read_oracle((std::string(name) + ".oracle").c_str());
        // Guards against a missing or cut oracle: two empty lists would otherwise compare as
        // equal.
        ASSERT_GT(expected.size(), 100u);
        std::vector<Row> got = e.rows();
        // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
        // one.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], expected[i]) << i;
    }
}

TEST(NtfsEnum, BasicImageReportsWhatTheVolumeHolds)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    Enumeration e = enumerate(v);
    ASSERT_TRUE(e.info_ok);
    EXPECT_EQ(e.info.bytes_per_sector, 512u);
    EXPECT_EQ(e.info.reserved, 0u);

    const Callback *root = e.find(".");
    ASSERT_NE(root, nullptr);
    // The root directory is its own parent, so both references are the same.
    EXPECT_EQ(root->r.frn, NTFS_ROOT_FRN);
    EXPECT_EQ(root->r.parent_frn, NTFS_ROOT_FRN);

    const Callback *dated = e.find("dated.txt");
    ASSERT_NE(dated, nullptr);
    EXPECT_EQ(dated->r.date_modified, unix_to_filetime(981173106));

    const Callback *hidden = e.find("hidden.txt");
    ASSERT_NE(hidden, nullptr);
    // 0x22 is hidden (0x02) plus archive (0x20).
    EXPECT_EQ(hidden->r.attributes, 0x22u);

    // The Win32 name of a Win32+DOS pair, once.
    int pair = 0;
    // Each callback adds one if it carries either name. Reporting both names of the pair would
    // give 2, and losing the file would give 0.
    for (const Callback &c : e.calls) pair += c.name == "Long file name.text" || c.name == "LONGFI~1.TXT";
    EXPECT_EQ(pair, 1);

    // The multi-link file: one callback per link, all after every plain record, each with the size.
    size_t first_multi = e.calls.size(), last_plain = 0, links = 0;
    // Set once a link's name exceeds 116 bytes in UTF-8, so the run is known to have covered long
    // names too.
    bool long_name = false;
    for (size_t i = 0; i < e.calls.size(); i++) {
        const Callback &c = e.calls[i];
        if (c.name.rfind("multi-", 0) == 0) {
            first_multi = std::min(first_multi, i);
            links++;
            EXPECT_EQ(c.r.size, 3000u);
            long_name |= c.name.size() > 116;
        } else {
            last_plain = i;
        }
    }
    EXPECT_EQ(links, 150u);
    // The lowest index of a link lies above the highest index of a plain record, so the two groups
    // can't be interleaved. The count above rules out the case of no links, where first_multi
    // would keep its starting value.
    EXPECT_GT(first_multi, last_plain);
    EXPECT_TRUE(long_name);
}

TEST(NtfsEnum, FlagsZeroReadNeitherSizesNorStandardInformation)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    Enumeration e = enumerate(v, 0);
    ASSERT_GT(e.calls.size(), 100u);
    for (const Callback &c : e.calls) {
        // With no flags a size reads 0 while a date reads ~0, the mark for unknown. Of the
        // attributes only the directory bit may still be set.
        EXPECT_EQ(c.r.size, 0u) << c.name;
        EXPECT_EQ(c.r.date_modified, ~0ull) << c.name;
        EXPECT_EQ(c.r.date_created, ~0ull) << c.name;
        EXPECT_EQ(c.r.date_accessed, ~0ull) << c.name;
        EXPECT_EQ(c.r.attributes & ~0x10u, 0u) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Crafted images

namespace {

using Names = std::vector<std::string>;

// Writes each callback as name@record, such as "after@21", in callback order, so one comparison
// checks names, numbers and order together.
Names names_of(const Enumeration &e)
{
    Names out;
    for (const Callback &c : e.calls) out.push_back(c.name + "@" + std::to_string(c.r.frn & MASK48));
    return out;
}

ntfs_bytes bad_attribute_record()
{
    NtfsRecord r;
    r.standard_information(1, 2, 3, 0x20).file_name(NTFS_ROOT_FRN, u"short-attr");
    // Bytes 0 to 3 of an attribute hold its type, here 0x80 for $DATA, and bytes 4 to 7 its
    // length.
    ntfs_bytes attribute(16, 0);
    attribute[0] = 0x80;
    attribute[4] = 8;  // a length below 16 ends the scan; the name before it counts
    r.raw(attribute);
    return r.finish();
}

// A $FILE_NAME whose value starts at an odd offset, so that its name lies at an odd address,
// then a well-formed one.
ntfs_bytes misaligned_name_record()
{
    const std::u16string odd = u"odd";
    // The value starts at 25 and the name 66 bytes into it, at 91, which is odd. Three characters
    // make the value 66 + 6 = 72 bytes; 25 + 72 = 97 rounds up to an attribute length of 104, a
    // multiple of 8 as the next attribute needs.
    const uint32_t value = 25, value_length = 66 + 2 * (uint32_t)odd.size();
    const uint32_t length = (value + value_length + 7) & ~7u;
    ntfs_bytes attribute(length, 0);
    attribute[0] = 0x30;
    // The length, value length and value offset are wider fields, but 104, 72 and 25 each fit in
    // the low byte, and the rest is already zero.
    attribute[4] = (uint8_t)length;
    attribute[16] = (uint8_t)value_length;
    attribute[20] = (uint8_t)value;
    uint64_t parent = NTFS_ROOT_FRN;
    memcpy(&attribute[value], &parent, sizeof parent);
    // Offset 64 of the value counts the characters of the name and offset 65 is the namespace, 1
    // for Win32.
    attribute[value + 64] = (uint8_t)odd.size();
    attribute[value + 65] = 1;
    memcpy(&attribute[value + 66], odd.data(), 2 * odd.size());
    NtfsRecord r;
    r.standard_information(1, 2, 3, 0x20).raw(attribute).file_name(NTFS_ROOT_FRN, u"even");
    return r.finish();
}

ntfs_bytes base_with_list(uint64_t sequence)
{
    // The list entry names record 40 with sequence 1 whatever sequence is passed, so the record
    // has to be placed in slot 40.
    NtfsRecord r(1024, (uint16_t)sequence, 1);
    r.standard_information(1, 2, 3, 0x20).attribute_list_resident({{0x30, 0, 40 | 1ull << 48, u""}});
    return r.finish();
}

ntfs_bytes extension_of(uint64_t base, const std::u16string &name, uint32_t size)
{
    // The fourth argument is the base reference, which makes this an extension record; its name
    // and size belong to the file whose base record that is.
    NtfsRecord r(1024, 1, 1, base);
    r.file_name(NTFS_ROOT_FRN, name).data_resident(size);
    return r.finish();
}

}

// Enumerates a registered image with the debug log open; args: volume, image, journal.
TEST_CHILD(ntfs_enum_logged)
{
    std::vector<std::string> args = child_arguments();
    // Opened before the volume is read, so that complaints about the boot sector reach the log as
    // well. The exit code is 0 even if the volume info fails: the parent judges by the log alone.
    debug_open_log(0);
    os_volume_image_register(args.at(0).c_str(), args.at(1).c_str(), args.at(2).c_str());
    HANDLE volume = os_volume_open(args.at(0).c_str(), GENERIC_READ, 0);
    ntfs_volume_info info;
    std::vector<Callback> calls;
    if (ntfs_get_volume_info(volume, &info)) ntfs_enum_mft(volume, &info, 31, &calls, collect);
    CloseHandle(volume);
    debug_close_log();
    return 0;
}

namespace {

// Checks a line the log must hold (its start) and one it must not, for the cases where the log is
// all there is to see.
void expect_enumeration_log(const ImageVolume &v, const char *line, const char *absent)
{
    // With nothing to look for, no child process is started.
    if (!line && !absent) return;
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    opts.args = "\"" + v.volume + "\" \"" + v.image + "\" \"" + v.journal + "\"";
    RunResult r = run_child("ntfs_enum_logged", opts);
    ASSERT_EQ(r.exit_code, 0u);
    bool found = false, unwanted = false;
    for (const std::string &l : read_debug_log(dir.path())) {
        // rfind with position 0 matches only at the start of the line, so the expected text is a
        // prefix and the rest of the line may vary.
        found |= line && l.rfind(line, 0) == 0;
        unwanted |= absent && l.rfind(absent, 0) == 0;
    }
    if (line) {
        EXPECT_TRUE(found) << line;
    }
    if (absent) {
        EXPECT_FALSE(unwanted) << absent;
    }
}

}

TEST(NtfsEnum, CraftedImagesGiveTheirCallbacks)
{
    struct Case {
        const char *name;
        std::function<void(NtfsImage &)> build;
        Names expected;  // in callback order
        const char *line = nullptr;
        const char *absent = nullptr;
    };
    const std::vector<Case> cases = {
        {"bad update sequence keeps later numbers",
         [](NtfsImage &i) {
             // Record 20 is damaged and gives no callback, yet it still uses up its number: the
             // next record is reported as 21, not 20.
             i.set(20, NtfsRecord().file_name(NTFS_ROOT_FRN, u"broken").finish(1, 1));
             i.set(21, ntfs_simple_record(NTFS_ROOT_FRN, u"after", 1, false));
         },
         {".@5", "after@21"},
         "bad US "},
        {"short attribute, namespace 4, nonresident and system names",
         [](NtfsImage &i) {
             // Records 20 and 21 each keep one good name beside something unusable. Record 22 has
             // its name outside the record, 23 has record 11 ($Extend) as parent, and 3 is a
             // system record; these three give no callback.
             i.set(20, bad_attribute_record());
             i.set(21,
                   NtfsRecord().file_name(NTFS_ROOT_FRN, u"ns4", 4).file_name(NTFS_ROOT_FRN, u"ok").finish());
             i.set(22, NtfsRecord().file_name_nonresident(NTFS_ROOT_FRN, u"nonres").finish());
             i.set(23, NtfsRecord().file_name(0x000B00000000000Bull, u"in-extend").finish());
             i.set(3, ntfs_simple_record(NTFS_ROOT_FRN, u"system", 1, false));
         },
         {".@5", "short-attr@20", "ok@21"},
         "\t20: BAD record length 8 < 16"},
        {"a name at an odd offset is left out",
         [](NtfsImage &i) { i.set(20, misaligned_name_record()); },
         {".@5", "even@20"},
         "misaligned name attribute"},
        {"MFT continued in its extension record",
         [](NtfsImage &i) {
             // Runs are pairs of cluster count and start. At four 1024-byte records per 4096-byte
             // cluster they hold records 0 to 15, 16 to 23 and 24 to 39. Record 0 describes just
             // the first run, so record 30 is found only if the reader joins the runs from the
             // extension record.
             i.options.mft_runs = {{4, 16}, {2, 40}, {4, 60}};
             i.options.runs_in_record0 = 1;
             i.set(30, ntfs_simple_record(NTFS_ROOT_FRN, u"far", 1, false));
         },
         {".@5", "far@30"},
         "process extended MFT file record"},
        {"sparse MFT run uses no record numbers",
         [](NtfsImage &i) {
             // The runs cover slots 0 to 7, a hole of eight slots, and 16 to 31. The hole takes no
             // numbers, so slot 30 is reported as 30 - 8 = 22.
             i.options.mft_runs = {{2, 16}, {2, 0, true}, {4, 60}};
             i.options.valid_records = 32;
             // Slot 30 of the image is the 22nd record the reader numbers.
             i.set(30, ntfs_simple_record(NTFS_ROOT_FRN, u"shifted", 1, false));
         },
         {".@5", "shifted@22"}},
        {"extension merged, other sequence dropped, below and missing bases",
         [](NtfsImage &i) {
             // Record 41 matches the base's sequence 1 and is merged, while 42 asks for sequence 2
             // and is dropped. Records 43 and 44 name bases that were never placed, 30 and 50, and
             // are reported under those numbers. The log line shows the first of them in hex:
             // sequence 1, record 0x1e, which is 30.
             i.set(40, base_with_list(1));
             i.set(41, extension_of(40 | 1ull << 48, u"merged", 5));
             i.set(42, extension_of(40 | 2ull << 48, u"stale", 5));
             i.set(43, extension_of(30 | 1ull << 48, u"orphan", 7));
             i.set(44, extension_of(50 | 1ull << 48, u"orphan2", 7));
             i.set(45, ntfs_simple_record(NTFS_ROOT_FRN, u"plain", 1, false));
         },
         {".@5", "plain@45", "orphan@30", "orphan2@50", "merged@40"},
         "extended fragmented file record missing base file record with attribute list 000100000000001e"},
        {"only extensions",
         [](NtfsImage &i) { i.set(41, extension_of(40 | 1ull << 48, u"alone", 5)); },
         {".@5", "alone@40"}},
        {"valid data length clamps",
         [](NtfsImage &i) {
             i.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"inside", 1, false));
             i.set(30, ntfs_simple_record(NTFS_ROOT_FRN, u"beyond", 1, false));
             // The run has room for 8 * 4 = 32 records, but only 21 are valid, numbers 0 to 20.
             // Record 20 is the last one read; 30 lies within the run but past the valid length.
             i.options.mft_runs = {{8, 16}};
             i.options.valid_records = 21;
         },
         {".@5", "inside@20"}},
        {"unreadable record 0",
         [](NtfsImage &i) {
             // Without a usable record 0 the reader can't locate the table, so not even the root
             // is reported. The boot sector is intact, which is why the loop below can still
             // demand info_ok.
             i.options.record0 = ntfs_bytes(1024, 0);
             i.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"never", 1, false));
         },
         {},
         "\tBAD mft record length 0"},
        {"runs that never join",
         [](NtfsImage &i) {
             // The first part covers clusters 0 and 1 of the table and the second starts at
             // cluster 5. Clusters 2 to 4 are described nowhere, so the second part is left over
             // and logged, while the eight records of the first are still read, the root among
             // them.
             NtfsRecord r0(1024, 1, 1);
             r0.data_nonresident(0, 8 * 4096, {{2, 16}}, u"", 8 * 1024);
             r0.data_nonresident(5, 8 * 4096, {{2, 30}});
             i.options.record0 = r0.finish();
         },
         {".@5"},
         "1 unprocessed MFT data runs"},
        {"a 2^40-cluster run ends after the valid records",
         [](NtfsImage &i) {
             // The first two clusters already hold the eight valid records, so the huge second run
             // must not be read at all. The absent line proves it: no failed cluster read may
             // appear in the log.
             NtfsRecord r0(1024, 1, 1);
             r0.data_nonresident(0, 8 * 4096, {{2, 16}, {1ull << 40, 100}}, u"", 8 * 1024);
             i.options.record0 = r0.finish();
         },
         {".@5"},
         "more data than file record run 64 > 8",
         "read cluster failed"},
        {"9-byte count field",
         [](NtfsImage &i) {
             NtfsRecord r0(1024, 1, 1);
             r0.data_nonresident(0, 8 * 4096, {{2, 16}}, u"", 8 * 1024);
             ntfs_bytes record = r0.finish();
             // The mapping pairs sit at offset 64 of the attribute after the standard header.
             for (size_t at = 56; at + 72 <= record.size(); at++)
                 if (record[at] == 0x80 && record[at + 8] == 1) {
                     // The low half of this byte gives the size of the cluster count and the high
                     // half the size of the offset: 9 bytes and 1 byte. A 64-bit count has room
                     // for 8 at most.
                     record[at + 64] = 0x19;
                     break;
                 }
             i.options.record0 = record;
         },
         {},
         "unsupported mapping pair len size 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NtfsImage image;
        c.build(image);
        ImageVolume v(image);
        ASSERT_TRUE(v.registered);
        // The enumeration in this process gives the callbacks. The log is checked by a second run
        // in a child, which registers the image for itself.
        Enumeration e = enumerate(v);
        ASSERT_TRUE(e.info_ok);
        EXPECT_EQ(names_of(e), c.expected);
        os_volume_image_unregister_all();
        expect_enumeration_log(v, c.line, c.absent);
    }
}

TEST(NtfsBoot, BootSectorFieldsAreChecked)
{
    struct Case {
        const char *name;
        std::function<void(NtfsImageOptions &)> change;
        bool ok;
        uint32_t cluster;
        uint32_t record;
        const char *line = nullptr;
    };
    // Both size fields change meaning with their value. Sectors per cluster 0xF4 is 244, and 256 -
    // 244 = 12 gives 2^12 sectors of 512 bytes, or 2 MiB; 129 would mean 2^127 and is refused.
    // Clusters per record -10 means 2^10 = 1024 bytes and 2 means 2 * 4096 = 8192; 32 gives 131072
    // and -40 gives 2^40, both refused.
    const std::vector<Case> cases = {
        {"plain", [](NtfsImageOptions &) {}, true, 4096, 1024},
        {"bad OEM id", [](NtfsImageOptions &o) { o.oem[0] = 'X'; }, false, 0, 0,
         "bad NTFS signature: XTFS    "},
        {"s = 8", [](NtfsImageOptions &o) { o.sectors_per_cluster = 8; }, true, 4096, 1024},
        {"s = 0xF4", [](NtfsImageOptions &o) { o.sectors_per_cluster = 0xF4; }, true, 2u << 20, 1024},
        {"s = 129", [](NtfsImageOptions &o) { o.sectors_per_cluster = 129; }, false, 0, 0,
         "invalid bytes_per_cluster 18446744073709551615"},
        {"s = 0", [](NtfsImageOptions &o) { o.sectors_per_cluster = 0; }, false, 0, 0,
         "invalid bytes_per_cluster 0"},
        {"c = -10", [](NtfsImageOptions &o) { o.clusters_per_record = -10; }, true, 4096, 1024},
        {"c = 2", [](NtfsImageOptions &o) { o.clusters_per_record = 2; }, true, 4096, 8192},
        {"c = 32", [](NtfsImageOptions &o) { o.clusters_per_record = 32; }, false, 0, 0,
         "invalid bytes_per_file_record 131072"},
        {"c = -40", [](NtfsImageOptions &o) { o.clusters_per_record = -40; }, false, 0, 0,
         "invalid bytes_per_file_record 0"},
        // The image answers the geometry with the boot sector's own value.
        {"bytes per sector 0", [](NtfsImageOptions &o) { o.bytes_per_sector = 0; }, false, 0, 0,
         "bad sector size 0"},
        {"bytes per sector 100", [](NtfsImageOptions &o) { o.bytes_per_sector = 100; }, false, 0, 0,
         "invalid bytes_per_sector 100"},
        {"bytes per sector 8192", [](NtfsImageOptions &o) { o.bytes_per_sector = 8192; }, false, 0, 0,
         "invalid bytes_per_sector 8192"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NtfsImage image;
        c.change(image.options);
        ImageVolume v(image);
        HANDLE volume = v.open();
        ntfs_volume_info info;
        // The device's sector size only sizes the read.
        EXPECT_EQ(ntfs_read_boot_sector(volume, &info, 512) != 0, c.ok);
        // After a refusal the sizes are not compared, so the zeros in the failing cases are mere
        // placeholders.
        if (c.ok) {
            EXPECT_EQ(info.bytes_per_cluster, c.cluster);
            EXPECT_EQ(info.bytes_per_file_record, c.record);
        }
        CloseHandle(volume);
        os_volume_image_unregister_all();
        expect_enumeration_log(v, c.line, nullptr);
    }
    NtfsImage image;
    ImageVolume v(image);
    HANDLE volume = v.open();
    ntfs_volume_info info;
    // The image is a good one; 64 bytes are too few to hold a boot sector, so the call must fail
    // on the size alone.
    EXPECT_FALSE(ntfs_read_boot_sector(volume, &info, 64));
    // A record filled by the caller with sizes no boot sector holds is refused.
    info = {16, 1, 4096, 1u << 30, 512, 0};
    std::vector<Callback> calls;
    ntfs_enum_mft(volume, &info, 31, &calls, collect);
    EXPECT_TRUE(calls.empty());
    CloseHandle(volume);
}

TEST(NtfsBoot, GeometryErrorsChooseTheSectorSize)
{
    struct Case {
        DWORD error;
        bool ok;
    };
    // The first two errors are what a device without drive geometry may answer, and the volume
    // info must still succeed. Errors 50 (not supported) and 5 (access denied) must make it fail.
    const Case cases[] = {
        {ERROR_INVALID_FUNCTION, true}, {ERROR_INVALID_PARAMETER, true}, {50, false}, {5, false}};
    for (const Case &c : cases) {
        ImageVolume v{NtfsImage()};
        // Armed for a single geometry request, and before the call that sends it.
        os_volume_image_journal_fail_next(v.journal.c_str(), IOCTL_DISK_GET_DRIVE_GEOMETRY, 1, c.error);
        HANDLE volume = v.open();
        ntfs_volume_info info;
        EXPECT_EQ(ntfs_get_volume_info(volume, &info) != 0, c.ok) << c.error;
        if (!c.ok) {
            // Read before CloseHandle, which could change it. The caller has to see the device's
            // own error, not one left by later cleanup.
            EXPECT_EQ(GetLastError(), c.error);
        }
        CloseHandle(volume);
    }
}

// ---------------------------------------------------------------------------------------------
// Lookup by FRN

namespace {

// Globals because the fake replaces a plain function pointer and can't carry state of its own.
std::vector<uint64_t> open_by_id_calls;
std::string open_by_id_target;

// The caller's flags reach the open, so a folder opens only with FILE_FLAG_BACKUP_SEMANTICS, as
// the system's open by id asks.
HANDLE WINAPI fake_open_file_by_id(HANDLE, LPFILE_ID_DESCRIPTOR id, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                                   DWORD flags)
{
    // Noted before the open, so an attempt counts even if the target can't be opened.
    open_by_id_calls.push_back((uint64_t)id->FileId.QuadPart);
    return CreateFileW(to_wide(open_by_id_target).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Puts the fake in place and starts with an empty list of ids, so a count covers one instance
// only. The target path is left as it is; a test that expects an open sets it itself.
struct ByIdOverride {
    EntryOverride<decltype(os_OpenFileById)> entry{os_OpenFileById, fake_open_file_by_id};
    ByIdOverride() { open_by_id_calls.clear(); }
};

// The outcome is judged by the returned fields alone, where a size of ~0 means it is unknown. The
// reference must carry its sequence number in the top 16 bits if the record is to be matched by
// it.
file_info lookup(const ImageVolume &v, uint64_t frn)
{
    HANDLE volume = v.open();
    file_info fi;
    ntfs_get_file_info(volume, frn, &fi);
    CloseHandle(volume);
    return fi;
}

// The records of the image whose base reference names `base`.
uint64_t find_extension(const ImageVolume &v, uint64_t base)
{
    // Asks for the records one by one from 16 up, past the system files. The result is a bare
    // record number without a sequence; 0 means none was found, which is unambiguous because
    // record 0 is never asked for.
    HANDLE volume = v.open();
    uint64_t found = 0;
    // The reply is an 8-byte reference, a 4-byte length and then the record itself, hence 12 bytes
    // of header.
    alignas(8) uint8_t out[12 + 4096];
    for (uint64_t n = 16; n < 2000 && !found; n++) {
        DWORD bytes;
        if (!os_device_io_control(volume, FSCTL_GET_NTFS_FILE_RECORD, &n, 8, out, sizeof out, &bytes,
                                  nullptr))
            break;
        uint64_t got, reference;
        std::memcpy(&got, out, 8);
        // The base reference sits at offset 32 of the record. That is byte 44 of the buffer, not a
        // multiple of 8, so it is copied out rather than read through a pointer.
        std::memcpy(&reference, out + 12 + 32, 8);
        // For a record not in use the system answers with a lower one that is, so a reply with
        // another number is skipped; otherwise one extension could be credited to a free slot
        // above it.
        if (got == n && (reference & MASK48) == (base & MASK48)) found = n;
    }
    CloseHandle(volume);
    return found;
}

}

TEST(NtfsFileInfo, LookupsAgreeWithTheEnumeration)
{
    ImageVolume v(ntfs_fixture_image("basic.img"));
    Enumeration e = enumerate(v);
    // Installed so that an open by id is noted; the check at the end needs the list to be empty.
    ByIdOverride by_id;
    for (const char *name : {"large.bin", "resident.txt", "empty.txt", "hidden.txt", "dated.txt",
                             "multi-000.dat", "résumé.txt"}) {
        SCOPED_TRACE(name);
        const Callback *c = e.find(name);
        ASSERT_NE(c, nullptr);
        file_info fi = lookup(v, c->r.frn);
        EXPECT_EQ(fi.size, c->r.size);
        EXPECT_EQ(fi.date_modified, c->r.date_modified);
        EXPECT_EQ(fi.date_created, c->r.date_created);
        EXPECT_EQ(fi.date_accessed, c->r.date_accessed);
        EXPECT_EQ(fi.attributes, c->r.attributes);
    }
    // A folder is complete with its standard information; its size stays unknown.
    const Callback *folder = e.find("Dokumente");
    file_info fi = lookup(v, folder->r.frn);
    EXPECT_EQ(fi.size, ~0ull);
    EXPECT_EQ(fi.date_modified, folder->r.date_modified);
    // The lookup's attributes may lack the directory bit, which the enumeration does report, so it
    // is added before comparing.
    EXPECT_EQ(fi.attributes | 0x10, folder->r.attributes);
    // The multi-link file needs no open.
    EXPECT_TRUE(open_by_id_calls.empty());
}

TEST_CHILD(ntfs_lookup_logged)
{
    std::vector<std::string> args = child_arguments();
    debug_open_log(0);
    // Verbose logging is switched on for this child, whose parent counts particular lines in the
    // log.
    debug_verbose = 1;
    os_volume_image_register(args.at(0).c_str(), args.at(1).c_str(), args.at(2).c_str());
    HANDLE volume = os_volume_open(args.at(0).c_str(), GENERIC_READ, 0);
    EntryOverride<decltype(os_OpenFileById)> entry(os_OpenFileById, fake_open_file_by_id);
    file_info fi;
    ntfs_get_file_info(volume, std::stoull(args.at(3)), &fi);
    CloseHandle(volume);
    debug_close_log();
    // The parent compares this line as text: the size, with ~0 printed as 18446744073709551615,
    // then the number of opens by id.
    printf("%llu %zu\n", (unsigned long long)fi.size, open_by_id_calls.size());
    return 0;
}

TEST(NtfsFileInfo, ExtensionAndFreeRecordsAreLogged)
{
    std::string image = ntfs_fixture_image("basic.img");
    ImageVolume v(image);
    Enumeration e = enumerate(v);
    const Callback *multi = e.find("multi-000.dat");
    ASSERT_NE(multi, nullptr);
    // Any extension of the multi-link file will do. Looking it up must lead back to the base
    // record and give the file's 3000 bytes without an open.
    uint64_t extension = find_extension(v, multi->r.frn);
    ASSERT_NE(extension, 0u);
    os_volume_image_unregister_all();
    struct Case {
        uint64_t frn;
        const char *out;
        const char *line;
        int line_count;
    };
    const Case cases[] = {
        {extension, "3000 0", "retry with base ", 1},
        {1900, "18446744073709551615 0", "FRN not in use ", 1},
    };
    for (const Case &c : cases) {
        TempDir dir;
        RunOptions opts = temp_run_options(dir.path());
        opts.stdout_mode = ChildStdout::file;
        opts.args = "\"" + v.volume + "\" \"" + v.image + "\" \"" + v.journal + "\" " + std::to_string(c.frn);
        RunResult r = run_child("ntfs_lookup_logged", opts);
        ASSERT_EQ(r.exit_code, 0u);
        // Cut at the first line end, since the child's output may end in a carriage return and a
        // newline.
        EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), c.out) << c.frn;
        int count = 0;
        for (const std::string &line : read_debug_log(dir.path())) count += line.rfind(c.line, 0) == 0;
        // An exact count, so a lookup that retried twice would fail here although its size came
        // out right.
        EXPECT_EQ(count, c.line_count) << c.frn;
    }
}

TEST(NtfsFileInfo, CraftedRecordsFollowTheirLists)
{
    // Records 40 and 41, each with sequence 1, which is the sequence the builders below give them.
    constexpr uint64_t A = 40 | 1ull << 48, B = 41 | 1ull << 48;
    struct Case {
        const char *name;
        std::function<void(NtfsImage &)> build;
        uint64_t frn;
        uint64_t size;
        size_t opens;
    };
    const std::vector<Case> cases = {
        {"data in an extension named by a resident list",
         [](NtfsImage &i) {
             // The base has no $DATA of its own; its list sends the lookup to record 41, where the
             // 77 bytes are found without an open.
             i.set(40, NtfsRecord(1024, 1, 1)
                           .standard_information(1, 2, 3, 0x20)
                           .file_name(NTFS_ROOT_FRN, u"a")
                           .attribute_list_resident({{0x80, 0, 41 | 1ull << 48, u""}})
                           .finish());
             i.set(41, NtfsRecord(1024, 1, 1, 40 | 1ull << 48).data_resident(77).finish());
         },
         A, 77, 0},
        {"a later extent listed after the first",
         [](NtfsImage &i) {
             // The entry for cluster 9 is listed ahead of the one for cluster 0. In NTFS the
             // extent starting at cluster 0 is the one that holds the file's size, so the lookup
             // must not settle for whichever entry comes first.
             i.set(40, NtfsRecord(1024, 1, 1)
                           .standard_information(1, 2, 3, 0x20)
                           .attribute_list_resident(
                               {{0x80, 9, 42 | 1ull << 48, u""}, {0x80, 0, 41 | 1ull << 48, u""}})
                           .finish());
             i.set(41,
                   NtfsRecord(1024, 1, 1, 40 | 1ull << 48).data_nonresident(0, 99999, {{9, 100}}).finish());
             i.set(42,
                   NtfsRecord(1024, 1, 1, 40 | 1ull << 48).data_nonresident(9, 99999, {{9, 200}}).finish());
         },
         A, 99999, 0},
        {"no unnamed data",
         [](NtfsImage &i) {
             // The 5 bytes belong to a named stream and must not pass for the file's size. With no
             // unnamed data the lookup opens by id, and the size 4 is that of the text "four" in
             // the target.
             i.set(41, NtfsRecord(1024, 1, 1)
                           .standard_information(1, 2, 3, 0x20)
                           .data_resident(5, u"stream")
                           .finish());
         },
         B, 4, 1},
    };
    TempDir dir;
    open_by_id_target = dir.file("target.bin");
    write_file(open_by_id_target, "four");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NtfsImage image;
        c.build(image);
        ImageVolume v(image);
        ByIdOverride by_id;
        file_info fi = lookup(v, c.frn);
        EXPECT_EQ(fi.size, c.size);
        EXPECT_EQ(open_by_id_calls.size(), c.opens);
    }
}

TEST(NtfsFileInfo, FallbackOpensTheFileById)
{
    TempDir dir;
    write_file(dir.file("target.bin"), std::string(1234, 't'));
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir.file("folder")).c_str(), nullptr));
    NtfsImage image;
    // With neither standard information nor unnamed data, the dates, attributes and size must come
    // from the opened file.
    image.set(41, NtfsRecord(1024, 1, 1).data_resident(5, u"stream").finish());
    ImageVolume v(image);
    struct Case {
        const char *target;
        uint64_t size;
    };
    for (const Case &c : {Case{"target.bin", 1234}, Case{"folder", 0}}) {
        SCOPED_TRACE(c.target);
        open_by_id_target = dir.file(c.target);
        ByIdOverride by_id;
        file_info fi = lookup(v, 41 | 1ull << 48);
        // Exactly one open, and with the whole reference: the sequence number must not be stripped
        // on the way.
        ASSERT_EQ(open_by_id_calls, std::vector<uint64_t>{41 | 1ull << 48});
        WIN32_FILE_ATTRIBUTE_DATA data;
        GetFileAttributesExW(to_wide(open_by_id_target).c_str(), GetFileExInfoStandard, &data);
        EXPECT_EQ(fi.size, c.size);
        // The cast and shift apply before the |, so the high half moves up 32 bits and the low
        // half fills the space.
        EXPECT_EQ(fi.date_modified,
                  (uint64_t)data.ftLastWriteTime.dwHighDateTime << 32 | data.ftLastWriteTime.dwLowDateTime);
        EXPECT_EQ(fi.attributes, data.dwFileAttributes);
    }
    open_by_id_target = dir.file("target.bin");
    {
        ByIdOverride by_id;
        // With the setting off, the same record leads to no open and its size stays unknown. The
        // old value is put back straight after the lookup, because the setting is global.
        int8_t saved = allow_ntfs_open_file_by_id;
        allow_ntfs_open_file_by_id = 0;
        file_info fi = lookup(v, 41 | 1ull << 48);
        allow_ntfs_open_file_by_id = saved;
        EXPECT_TRUE(open_by_id_calls.empty());
        EXPECT_EQ(fi.size, ~0ull);
    }
}

// Records whose lists point at each other (A to B to A) would chain for ever: the lookup runs in a
// child under the harness timeout. Prints the size found and the number of opens by id.
TEST_CHILD(ntfs_list_loop)
{
    std::string target = child_arguments().at(0);
    NtfsImage image;
    // Record 40 says its data is in 41, and 41 says it is in 40; neither holds any.
    image.set(40, NtfsRecord(1024, 1, 1)
                      .standard_information(1, 2, 3, 0x20)
                      .attribute_list_resident({{0x80, 0, 41 | 1ull << 48, u""}})
                      .finish());
    image.set(41, NtfsRecord(1024, 1, 1).attribute_list_resident({{0x80, 0, 40 | 1ull << 48, u""}}).finish());
    ImageVolume v(image);
    open_by_id_target = target;
    ByIdOverride by_id;
    file_info fi = lookup(v, 40 | 1ull << 48);
    printf("%llu %zu\n", (unsigned long long)fi.size, open_by_id_calls.size());
    return 0;
}

TEST(NtfsFileInfo, AttributeListLoopEndsInTheFallback)
{
    TempDir dir;
    write_file(dir.file("target.bin"), "four");
    RunOptions opts;
    opts.args = "\"" + dir.file("target.bin") + "\"";
    opts.stdout_mode = ChildStdout::file;
    // An endless chain is cut off after 30 seconds. The timeout is checked before the exit code,
    // so a hang is reported as one.
    opts.timeout_ms = 30000;
    RunResult r = run_child("ntfs_list_loop", opts);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0u);
    // The lookup gave up on the lists and opened by id once: 4 is the length of "four".
    EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), "4 1");
}

}  // namespace ntfs_test
