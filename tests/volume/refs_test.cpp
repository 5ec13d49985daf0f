/*
 * Checks the ReFS calls for enumeration, serial number and file details against a volume that
 * FolderVolume builds over an ordinary host folder. The enumeration tests turn callback records
 * into Entry values and, for the generated tree, compare them with a second walk made through
 * FindFirstFileW, both sorted because the two walks may list in different orders. Cases that
 * depend on the debug log or on replaced OS entry points run in a child process, which prints its
 * result for the parent and leaves a log to be read once it has exited. Access times take part in
 * the comparison, so a throwaway walk comes before the one that counts.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_folder.h"
#include "os/os_volume_image.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "volume/refs.h"

namespace refs_test {

namespace {

// Passing -1 makes the API count the terminating null: "ab" gives n = 3 and a string of 2. The
// second call writes that null onto the string's own terminator. Empty input gives n = 1 and input
// that fails to convert gives 0, and both return an empty string without the second call.
std::wstring wide(const std::string &s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

// The length is explicit, so w needs no terminator and none is counted in the result. With n = 0
// the API fails and returns 0, which gives an empty string.
std::string narrow(const wchar_t *w, size_t n)
{
    int len = WideCharToMultiByte(CP_UTF8, 0, w, (int)n, nullptr, 0, nullptr, nullptr);
    std::string s(len, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, (int)n, s.data(), len, nullptr, nullptr);
    return s;
}

// One reported object in a form that both walks can produce, so that whole lists compare with ==.
struct Entry {
    uint64_t id_low, id_high, parent_low, parent_high;
    std::string name;
    uint64_t size, modified, created, accessed;
    uint32_t attributes;
    // Ordering and equality both go through this tuple of references, so they cannot disagree. A
    // field added to Entry is compared by the tests only once it is added here too.
    auto key() const
    {
        return std::tie(id_low, id_high, parent_low, parent_high, name, size, modified, created, accessed,
                        attributes);
    }
    bool operator<(const Entry &o) const { return key() < o.key(); }
    bool operator==(const Entry &o) const { return key() == o.key(); }
};

struct Walk {
    std::vector<Entry> entries;
    // Ids reported so far as (low, high) pairs, needed to tell whether a parent came before its
    // child.
    std::set<std::pair<uint64_t, uint64_t>> seen;
    bool parent_before_child = true;
    std::string delete_when_seen;  // a folder deleted by the callback when its own entry arrives
    std::string host;
};

// Callback for refs_enum, with user_data pointing to a Walk. It stores the record first and
// deletes the chosen folder afterwards, so that folder is still counted in entries.
void collect(void *user_data, const refs_enum_record *r)
{
    Walk *w = (Walk *)user_data;
    Entry e = {r->id.low,
               r->id.high,
               r->parent_id.low,
               r->parent_id.high,
               r->name ? narrow(r->name, r->name_len) : std::string(),
               r->size,
               r->date_modified,
               r->date_created,
               r->date_accessed,
               r->attributes};
    // A parent id of zero in both halves marks a root and is exempt. The check runs before the
    // entry's own id is inserted, so an entry naming itself as parent also clears the flag.
    if ((e.parent_low || e.parent_high) && !w->seen.count({e.parent_low, e.parent_high}))
        w->parent_before_child = false;
    w->seen.insert({e.id_low, e.id_high});
    w->entries.push_back(e);
    // The path is built from the host folder and the bare name, so this reaches direct children of
    // the root. RemoveDirectoryW also refuses a folder that still has contents, hence the choice
    // of "empty" by the callers.
    if (!w->delete_when_seen.empty() && e.name == w->delete_when_seen)
        RemoveDirectoryW(wide(w->host + "\\" + e.name).c_str());
}

// Joins the two halves into one 64-bit count. The cast is applied before the shift; shifting the
// 32-bit half by 32 would be undefined.
uint64_t ft(const FILETIME &t)
{
    return (uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime;
}

// The test's own walk: FindFirstFileW, with the host indexes as ids.
void own_walk(const std::string &folder, uint64_t parent_low, uint64_t parent_high, std::vector<Entry> *out)
{
    WIN32_FIND_DATAW d;
    // A folder that cannot be opened adds nothing here; the comparison of the lists then shows the
    // difference.
    HANDLE find = FindFirstFileW(wide(folder + "\\*").c_str(), &d);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = narrow(d.cFileName, wcslen(d.cFileName));
        // Exact comparison keeps the file named "..." while dropping the two links to the folder
        // itself and its parent, which would make the recursion endless.
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        uint64_t index = 0;
        // The long-path prefix is needed for "...", whose trailing dots ordinary path handling
        // would strip.
        EXPECT_TRUE(folder_volume_host_id("\\\\?\\" + path, &index));
        out->push_back({index, OS_VOLUME_FOLDER_ID_HIGH, parent_low, parent_high, name,
                        (uint64_t)d.nFileSizeHigh << 32 | d.nFileSizeLow, ft(d.ftLastWriteTime),
                        ft(d.ftCreationTime), ft(d.ftLastAccessTime), d.dwFileAttributes});
        // The child folder's own index becomes the parent id of what lies below it, matching the
        // parent ids that the enumeration must report.
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            own_walk(path, index, OS_VOLUME_FOLDER_ID_HIGH, out);
    } while (FindNextFileW(find, &d));
    FindClose(find);
}

// Builds the sorted list that an enumeration of host has to equal. root_high chooses which half of
// the 128-bit root id holds 0x600; the other half is 0.
std::vector<Entry> expected_walk(const std::string &host, bool root_high)
{
    std::vector<Entry> out;
    uint64_t low = root_high ? 0 : 0x600, high = root_high ? 0x600 : 0;
    WIN32_FILE_ATTRIBUTE_DATA a;
    // own_walk skips "." and so never yields the folder it starts from. The root is added by hand,
    // with an empty name, size 0 and a zero parent id.
    EXPECT_TRUE(GetFileAttributesExW(wide(host).c_str(), GetFileExInfoStandard, &a));
    out.push_back({low, high, 0, 0, "", 0, ft(a.ftLastWriteTime), ft(a.ftCreationTime),
                   ft(a.ftLastAccessTime), a.dwFileAttributes});
    own_walk(host, low, high, &out);
    std::sort(out.begin(), out.end());
    return out;
}

// An ASSERT in this helper returns from the helper alone; the calling code goes on with the
// failure recorded.
void make_file(const std::string &path, size_t size, uint64_t time)
{
    ASSERT_TRUE(write_file(path, std::string(size, 'x')));
    // The right to write attributes is enough for SetFileTime, so the handle does not ask for
    // access to the data.
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME t = {(DWORD)time, (DWORD)(time >> 32)};
    // Creation, access and write time all get the same value, in that order of arguments.
    SetFileTime(h, &t, &t, &t);
    CloseHandle(h);
}

// Nested folders, an empty folder, a hidden folder, a file named "...", a folder of 100 files.
void make_tree(const std::string &root)
{
    // CreateDirectoryW makes just the last component of a path, so the list has to name parents
    // before their children.
    for (const char *folder : {"\\a", "\\a\\b", "\\a\\b\\c", "\\empty", "\\.x", "\\many"})
        ASSERT_TRUE(CreateDirectoryW(wide(root + folder).c_str(), nullptr));
    make_file(root + "\\a\\one.txt", 1, 130000000000000000ull);
    make_file(root + "\\a\\b\\c\\deep.bin", 4096, 131000000000000000ull);
    make_file(root + "\\.x\\hidden.txt", 7, 132000000000000000ull);
    // Win32 path handling drops trailing dots: only the long-path form names "...".
    make_file("\\\\?\\" + root + "\\...", 3, 133000000000000000ull);
    for (int i = 0; i < 100; i++) {
        char name[64];
        snprintf(name, sizeof name, "\\many\\file number %03d with a longer name.txt", i);
        // Sizes run from 0 to 99, so the first file is empty, and the times differ by one 100 ns
        // tick. A record paired with the wrong file therefore shows up in size and time as well as
        // in name.
        make_file(root + name, (size_t)i, 134000000000000000ull + (uint64_t)i);
    }
}

// A temp folder holding the tree; "..." goes first, by the long-path form that alone names it.
struct Tree {
    TempDir dir;
    Tree() { make_tree(dir.path()); }
    // A destructor's body runs before the members are destroyed, which is what puts this deletion
    // ahead of the clean-up by dir.
    ~Tree() { DeleteFileW(wide("\\\\?\\" + dir.path() + "\\...").c_str()); }
    const std::string &path() const { return dir.path(); }
};

// True when the four numeric fields carry the not-available marker and the attributes are 0; one
// real value among them makes it false.
bool unknown(const file_info &fi)
{
    return fi.size == FILE_INFO_NOT_AVAILABLE && fi.date_modified == FILE_INFO_NOT_AVAILABLE &&
           fi.date_created == FILE_INFO_NOT_AVAILABLE && fi.date_accessed == FILE_INFO_NOT_AVAILABLE &&
           fi.attributes == 0;
}

// Runs one full enumeration and returns what the callback gathered. The Walk lives on this stack
// frame and the volume handle is closed right after, so this relies on the callbacks being over
// when refs_enum returns.
Walk walk(const FolderVolume &v, const std::string &delete_when_seen = {})
{
    Walk w;
    w.host = v.host;
    w.delete_when_seen = delete_when_seen;
    HANDLE volume = v.open();
    EXPECT_NE(volume, INVALID_HANDLE_VALUE);
    refs_enum(volume, 0, 0, &w, collect);
    CloseHandle(volume);
    return w;
}

std::vector<Entry> sorted(std::vector<Entry> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}

TEST(RefsEnum, ReportsTheTreeOfTheHostWalkUnderBothRootFormsAndBufferSizes)
{
    Tree host;
    struct Case {
        bool root_high;
        int32_t buffer;
    };
    const Case cases[] = {{false, 1024}, {false, 65536}, {true, 1024}, {true, 65536}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.root_high << " " << c.buffer);
        // The setting is in force for this pass of the loop and is put back when the pass ends,
        // including when an ASSERT leaves the test early.
        ScopedValue<int32_t> size(refs_file_id_extd_directory_info_buffer_size, c.buffer);
        FolderVolume v(host.path(), c.root_high);
        ASSERT_TRUE(v.registered);
        // The result is dropped on purpose: this listing may move access times, which are part of
        // Entry::key, and the next one is compared.
        walk(v);
        Walk w = walk(v);
        EXPECT_TRUE(w.parent_before_child);
        EXPECT_EQ(sorted(w.entries), expected_walk(host.path(), c.root_high));
        int roots = 0, dots = 0;
        for (const Entry &e : w.entries) {
            // Counts entries whose parent id is zero in both halves. Exactly one is expected, so
            // the root form that the volume lacks must not be reported.
            roots += !e.parent_low && !e.parent_high;
            dots += e.name == "." || e.name == "..";
        }
        EXPECT_EQ(roots, 1);
        EXPECT_EQ(dots, 0);
        // Guards against a filter that drops names by their leading dots instead of comparing with
        // "." and ".." exactly.
        EXPECT_EQ(
            std::count_if(w.entries.begin(), w.entries.end(), [](const Entry &e) { return e.name == "..."; }),
            1);
    }
}

// A negative size once asked for gigabytes, and one below a long-named entry lost the rest of
// the folder: both now give the walk of the default size; a small buffer lists in batches.
TEST(RefsEnum, ListingBufferSettingIsClampedAndSmallBuffersListInBatches)
{
    Tree host;
    FolderVolume v(host.path());
    ASSERT_TRUE(v.registered);
    // Listing a folder may move its access time once: the reference walk comes after a first walk.
    walk(v);
    std::vector<Entry> expected = expected_walk(host.path(), false);
    std::map<int32_t, int32_t> calls;
    for (int32_t size : {65536, 16, -1, 0, 1024}) {
        SCOPED_TRACE(size);
        ScopedValue<int32_t> setting(refs_file_id_extd_directory_info_buffer_size, size);
        // The counter keeps growing through the process, so the calls made by one walk are the
        // difference taken around it.
        int32_t before = os_volume_folder_listing_calls.load();
        EXPECT_EQ(sorted(walk(v).entries), expected);
        calls[size] = os_volume_folder_listing_calls.load() - before;
    }
    // A negative size costs as many listing calls as 65536, and 16 as many as 1024. For 0 just the
    // entries are checked.
    EXPECT_EQ(calls[-1], calls[65536]);
    EXPECT_EQ(calls[16], calls[1024]);
    // Names in the folder of 100 files are 38 UTF-16 units long, 76 bytes. At most 13 of them fit
    // in 1024 bytes, while all 7600 bytes fit in 65536, so the small buffer must need clearly more
    // calls.
    EXPECT_GE(calls[1024], calls[65536] + 8);
}

// Takes a mode and a host path, enumerates once with the log open and prints the number of
// entries. A process of its own keeps the log and the replaced entry points away from the other
// tests.
TEST_CHILD(refs_logged)
{
    std::vector<std::string> args = child_arguments();
    debug_open_log(0);
    // Just "high" puts the root id in the upper half; the other modes use the lower one.
    FolderVolume v(args.at(1), args.at(0) == "high");
    Walk w;
    w.host = v.host;
    if (args.at(0) == "delete") w.delete_when_seen = "empty";
    HANDLE volume = v.open();
    if (args.at(0) == "no-open") {
        // The volume handle is already open at this point, so the missing entry point affects the
        // enumeration and not the opening of the volume. The override ends with this block.
        EntryOverride<decltype(os_OpenFileById)> open(os_OpenFileById, nullptr);
        refs_enum(volume, 0, 0, &w, collect);
    } else if (args.at(0) == "no-info") {
        EntryOverride<decltype(os_GetFileInformationByHandleEx)> info(os_GetFileInformationByHandleEx,
                                                                      nullptr);
        refs_enum(volume, 0, 0, &w, collect);
    } else {
        refs_enum(volume, 0, 0, &w, collect);
    }
    CloseHandle(volume);
    debug_close_log();
    printf("%zu\n", w.entries.size());
    return 0;
}

TEST(RefsEnum, LogsMissingRootsDeletedFoldersAndMissingEntryPoints)
{
    Tree host;
    // The roots, then the tree.
    size_t all = expected_walk(host.path(), false).size();
    struct Case {
        const char *mode;
        std::string line;
        int lines;
        size_t entries;  // reported
    };
    // Ids are printed with the high half first. A volume whose root is in the high half therefore
    // fails on ...0600, the low form it does not have, and the "low" case is the mirror image.
    // Both still report the whole tree: 1 root, 6 folders and 104 files, 111 entries.
    const Case cases[] = {
        {"high", "failed to open dir 00000000000000000000000000000600 2", 2, all},
        {"low", "failed to open dir 00000000000006000000000000000000 2", 2, all},
        // The empty folder is reported by its parent, then gone when its turn to be listed comes.
        {"delete", "", 1, all},
        {"no-open", "failed to open dir", 0, 0},
        {"no-info", "failed to open dir", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        // Each case gets a fresh tree because the "delete" child removes a folder. It has the same
        // shape as host, so the count taken there still applies.
        Tree tree;
        RunOptions opts = temp_run_options(dir.path());
        opts.stdout_mode = ChildStdout::file;
        // The path is quoted so that a temp folder with spaces stays one argument.
        opts.args = std::string(c.mode) + " \"" + tree.path() + "\"";
        std::string line = c.line;
        if (std::string(c.mode) == "delete") {
            uint64_t index = 0;
            // The index has to be read before the child runs, since the folder no longer exists
            // afterwards.
            ASSERT_TRUE(folder_volume_host_id(tree.path() + "\\empty", &index));
            char buf[80];
            snprintf(buf, sizeof buf, "failed to open dir %016llx%016llx 2",
                     (unsigned long long)OS_VOLUME_FOLDER_ID_HIGH, (unsigned long long)index);
            line = buf;
        }
        RunResult r = run_child("refs_logged", opts);
        ASSERT_EQ(r.exit_code, 0u);
        int lines = 0, seconds = 0;
        for (const std::string &l : read_debug_log(dir.path())) {
            // rfind with position 0 matches at the start of the line alone, so this counts lines
            // that begin with the expected text.
            lines += l.rfind(line, 0) == 0;
            seconds += l.find(" seconds") != std::string::npos;
        }
        EXPECT_EQ(lines, c.lines);
        // A line with a duration is required in every mode, including those in which nothing could
        // be enumerated.
        EXPECT_GE(seconds, 1);
        EXPECT_EQ(std::stoul(r.out), c.entries);
    }
}

// Takes a host path, a sector size and an error code. Prints the result and the serial in hex, so
// that the parent can compare a single line.
TEST_CHILD(refs_serial_logged)
{
    std::vector<std::string> args = child_arguments();
    debug_open_log(0);
    FolderVolume v(args.at(0), false, (uint32_t)std::stoul(args.at(1)));
    // An error code of 0 arranges no failure. Otherwise the next geometry request is made to fail,
    // which has to be set up after the volume has its journal and before the serial number is
    // asked for.
    if (std::stoul(args.at(2)))
        os_volume_image_journal_fail_next(v.journal.c_str(), IOCTL_DISK_GET_DRIVE_GEOMETRY, 1,
                                          (DWORD)std::stoul(args.at(2)));
    HANDLE volume = v.open();
    uint64_t serial = 0;
    int ok = refs_get_serial_number(volume, &serial);
    CloseHandle(volume);
    debug_close_log();
    printf("%d %llx\n", ok, (unsigned long long)serial);
    return 0;
}

TEST(RefsSerialNumber, ComesFromTheBootRecordWhateverTheGeometryAnswers)
{
    TempDir host;
    struct Case {
        uint32_t bytes_per_sector;
        DWORD geometry_error;
        const char *out;
        const char *line;  // a line the log must hold
    };
    // Two of the geometry errors still lead to a serial number with a sector size of 512, while
    // ERROR_NOT_SUPPORTED, code 50, is final. A sector size of 32 is refused although the geometry
    // request itself succeeds.
    const Case cases[] = {
        {512, 0, "1 1122334455667788", "refs sector size 512"},
        {4096, 0, "1 1122334455667788", "refs sector size 4096"},
        {512, ERROR_INVALID_FUNCTION, "1 1122334455667788",
         "serial number 1122334455667788, sector size 512"},
        {512, ERROR_INVALID_PARAMETER, "1 1122334455667788",
         "serial number 1122334455667788, sector size 512"},
        {512, ERROR_NOT_SUPPORTED, "0 0", "failed to get refs drive geometry 50"},
        {32, 0, "0 0", "bad refs sector size 32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        RunOptions opts = temp_run_options(dir.path());
        opts.stdout_mode = ChildStdout::file;
        opts.args = "\"" + host.path() + "\" " + std::to_string(c.bytes_per_sector) + " " +
                    std::to_string(c.geometry_error);
        RunResult r = run_child("refs_serial_logged", opts);
        ASSERT_EQ(r.exit_code, 0u);
        // Cuts the output at its first line ending. Without one, find_first_of gives npos and the
        // whole text is compared.
        EXPECT_EQ(r.out.substr(0, r.out.find_first_of("\r\n")), c.out);
        int found = 0;
        for (const std::string &l : read_debug_log(dir.path())) found += l.rfind(c.line, 0) == 0;
        EXPECT_EQ(found, 1);
    }
}

TEST(RefsFileInfo, EqualsTheWalkRecordOrStaysUnknown)
{
    Tree host;
    FolderVolume v(host.path());
    ASSERT_TRUE(v.registered);
    walk(v);
    std::vector<Entry> entries = walk(v).entries;
    HANDLE volume = v.open();
    for (const char *name : {"one.txt", "b", "deep.bin", "many"}) {
        SCOPED_TRACE(name);
        auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &x) { return x.name == name; });
        ASSERT_NE(e, entries.end());
        file_info fi;
        refs_get_file_info(volume, {e->id_low, e->id_high}, &fi);
        EXPECT_EQ(fi.size, e->size);
        EXPECT_EQ(fi.date_modified, e->modified);
        EXPECT_EQ(fi.date_created, e->created);
        // The access time is not among the compared fields, since it may move between the walk and
        // this query.
        EXPECT_EQ(fi.attributes, e->attributes);
    }
    auto gone =
        std::find_if(entries.begin(), entries.end(), [](const Entry &x) { return x.name == "empty"; });
    ASSERT_NE(gone, entries.end());
    ASSERT_TRUE(RemoveDirectoryW(wide(host.path() + "\\empty").c_str()));
    file_info fi;
    // The id comes from the earlier walk; entries has not changed since, so the iterator still
    // points to it although the folder is gone.
    refs_get_file_info(volume, {gone->id_low, gone->id_high}, &fi);
    EXPECT_TRUE(unknown(fi));
    {
        // The file one.txt still exists, so here the unknown result belongs to the missing entry
        // point and not to a missing object.
        EntryOverride<decltype(os_OpenFileById)> none(os_OpenFileById, nullptr);
        auto one =
            std::find_if(entries.begin(), entries.end(), [](const Entry &x) { return x.name == "one.txt"; });
        refs_get_file_info(volume, {one->id_low, one->id_high}, &fi);
        EXPECT_TRUE(unknown(fi));
    }
    CloseHandle(volume);
}

// A link to a folder is reported as a folder and never entered: a link back up its own chain
// would queue the same folders without end, a link elsewhere would bring in another tree.
TEST(RefsEnumLinksIsolated, LinksAreReportedButNotEntered)
{
    // The host folders have fixed paths and are not created by this test; they must be in place
    // before it runs.
    struct Case {
        const char *host;
        std::multiset<std::string> names;  // the root's empty name included
        std::set<std::string> links;
    };
    const Case cases[] = {
        {"C:\\index-links\\loop",
         {"", "a", "b", "self", "top.txt", "fa.txt", "up", "fb.txt"},
         {"self", "up"}},
        {"C:\\index-links\\pair",
         {"", "other", "tree", "fo.txt", "deep", "fd.txt", "inner", "to_other", "fi.txt"},
         {"to_other"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        FolderVolume v(c.host);
        ASSERT_TRUE(v.registered);
        Walk w = walk(v);
        // A link's id is its target's, so what lies below a link shows as names listed twice.
        std::multiset<std::string> names;
        for (const Entry &e : w.entries) {
            names.insert(e.name);
            if (c.links.count(e.name)) {
                // Masking and comparing with both bits requires the two together; a plain non-zero
                // test would accept a link that had lost its folder bit.
                EXPECT_EQ(e.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
                          (uint32_t)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                    << e.name;
            }
        }
        EXPECT_EQ(names, c.names);
        EXPECT_TRUE(w.parent_before_child);
    }
}

}  // namespace refs_test
