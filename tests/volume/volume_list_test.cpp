/*
 * Checks the NTFS and ReFS volume lists: which entries a create call yields, in what order and
 * with which flags, and how a lookup matches. The create calls take only a mode, so a test first
 * puts its input into global state: a linked table of configured volumes, the auto-include and
 * auto-remove keys and, where volumes are to be found, a VolumeTable. The resulting list is
 * flattened to strings and compared whole, so a missing, surplus or misplaced entry fails just as
 * a wrong flag does. It is then freed by the call of its own kind, before the scoped settings end.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "os/os_init.h"
#include "os/os_init_internal.h"
#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/volume_table.h"
#include "volume/volume_list.h"

namespace volume_list_test {

namespace {

const char GUID_A[] = "\\\\?\\Volume{0000000a-2222-3333-4444-555555555555}";
const char GUID_B[] = "\\\\?\\Volume{0000000b-2222-3333-4444-555555555555}";

// The four digits are present, moved, include and configured, in that order, and the drive type
// follows. A configured, included volume that was not found ends in "0011 0"; a found fixed drive
// that nobody configured ends in "1010 3".
std::string describe(const volume_entry *e)
{
    return std::string(e->path) + " | " + e->volume_guid_path + " | " + e->root + " | " +
           std::to_string(e->present) + std::to_string(e->moved) + std::to_string(e->include) +
           std::to_string(e->configured) + " " + std::to_string(e->drive_type);
}

// Keeps the order of the list, so comparing the result also checks the sorting. A null head gives
// an empty vector, which is how the tests expect "nothing listed".
std::vector<std::string> describe_all(const volume_entry *first)
{
    std::vector<std::string> out;
    for (const volume_entry *e = first; e; e = e->next) out.push_back(describe(e));
    return out;
}

// Copies no text: the entry keeps the pointers it is given, so guid and path must outlive it. The
// callers pass literals or strings at namespace level. The next pointer stays null until
// Configured links the entries.
config_volume configured(const char *guid, const char *path, int8_t include)
{
    return {nullptr, (char *)guid, (char *)path, (char *)"", (char *)"", include, 0, 1};
}

// Links a table of configured volumes for a scope.
struct Configured {
    // Must stay declared before head. Members are destroyed in reverse order, so the global head
    // lets go of these elements before the vector frees them.
    std::vector<config_volume> volumes;
    ScopedValue<config_volume *> head;
    // Takes the vector by value, so the next pointers are written into a private copy and a const
    // case table can be used again for another list.
    Configured(config_volume *&slot, std::vector<config_volume> v)
        : volumes(std::move(v)), head(slot, nullptr)
    {
        // Links by element address, so the vector must not grow afterwards. Three volumes become 0
        // to 1 to 2 to null; an empty vector skips the loop and leaves the head null.
        for (size_t i = 0; i < volumes.size(); i++)
            volumes[i].next = i + 1 < volumes.size() ? &volumes[i + 1] : nullptr;
        slot = volumes.empty() ? nullptr : &volumes[0];
    }
};

}

// Wine's own volumes (C: and Z:) are never listed: their drive type is 0 and their letters lead
// to "\Device\HarddiskVolume" devices.
TEST(VolumeList, WithoutConfiguredVolumesWineListsNothing)
{
    // Show-all mode (0) drops less than index mode (1), so a stray drive could appear in one mode
    // and not in the other.
    for (int mode : {1, 0}) {
        volume_entry *ntfs = ntfs_volume_list_create(mode);
        volume_entry *refs = refs_volume_list_create(mode);
        EXPECT_EQ(describe_all(ntfs), std::vector<std::string>{});
        EXPECT_EQ(describe_all(refs), std::vector<std::string>{});
        ntfs_volume_list_free(ntfs);
        refs_volume_list_free(refs);
    }
}

// No VolumeTable is set up here, so none of the configured volumes is found: the expected entries
// all have present 0 and drive type 0, and only include, the mode and the remove key decide
// whether they stay.
TEST(VolumeList, ConfiguredVolumesFollowTheModeAndTheRemoveKeys)
{
    struct Case {
        const char *name;
        std::vector<config_volume> volumes;
        int8_t remove_offline;
        int mode;
        std::vector<std::string> expected;
    };
    // In index mode an entry needs include 1 and a remove key of 0 to stay. Show-all mode keeps it
    // even with include 0 and a remove key of 1. In the sorted row "s:\", "S:" and "R:" go in and
    // "R:", "S:", "s:" come out: the last two are equal without case, and the byte 0x53 comes
    // before 0x73.
    const Case cases[] = {
        {"offline removed", {configured(GUID_A, "R:", 1)}, 1, 1, {}},
        {"offline kept",
         {configured(GUID_A, "R:", 1)},
         0,
         1,
         {std::string("R: | ") + GUID_A + " |  | 0011 0"}},
        {"not included, index mode", {configured(GUID_A, "R:", 0)}, 0, 1, {}},
        {"not included, show-all mode",
         {configured(GUID_A, "R:", 0)},
         1,
         0,
         {std::string("R: | ") + GUID_A + " |  | 0001 0"}},
        // Sorted by path ignoring case, then by bytes; a trailing separator goes.
        {"sorted",
         {configured(GUID_B, "s:\\", 1), configured(GUID_A, "S:", 1), configured(GUID_A, "R:", 1)},
         0,
         1,
         {std::string("R: | ") + GUID_A + " |  | 0011 0", std::string("S: | ") + GUID_A + " |  | 0011 0",
          std::string("s: | ") + GUID_B + " |  | 0011 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // NTFS and ReFS have separate remove keys. Both get the row's value, because the same
        // expectation is checked against both lists below.
        ScopedValue<int8_t> offline(auto_remove_offline_ntfs_volumes, c.remove_offline);
        ScopedValue<int8_t> refs_offline(auto_remove_offline_refs_volumes, c.remove_offline);
        {
            Configured list(config_ntfs_volume_head, c.volumes);
            volume_entry *first = ntfs_volume_list_create(c.mode);
            EXPECT_EQ(describe_all(first), c.expected);
            ntfs_volume_list_free(first);
        }
        {
            // A configured GUID path survives the ReFS list's path resolution.
            Configured list(config_refs_volume_head, c.volumes);
            volume_entry *first = refs_volume_list_create(c.mode);
            EXPECT_EQ(describe_all(first), c.expected);
            refs_volume_list_free(first);
        }
    }
}

TEST(VolumeList, FindMatchesExactBytesAndTheErrorModeIsRestored)
{
    // With removal on, the configured R: would be dropped, since no volume in the table carries
    // its GUID, and the lookups below would have nothing to find.
    ScopedValue<int8_t> offline(auto_remove_offline_ntfs_volumes, 0);
    Configured list(config_ntfs_volume_head, {configured(GUID_A, "R:", 1)});
    VolumeTable table;
    ASSERT_TRUE(table.volume(GUID_B, "paths=S:"));
    // Starts from a known mode of 0 and keeps the process's own mode to put back later.
    UINT mode = SetErrorMode(0);
    // Cleared first, so that a value left by an earlier list cannot satisfy the check below.
    os_volume_image_seen_error_mode = 0;
    volume_entry *first = ntfs_volume_list_create(1);
    // Empty drives raise no dialog while the list asks about them.
    EXPECT_EQ(os_volume_image_seen_error_mode.load(), (uint32_t)SEM_FAILCRITICALERRORS);
    // SetErrorMode returns the mode it replaces. One call therefore proves that the list went back
    // to 0 and also restores the mode saved above.
    EXPECT_EQ(SetErrorMode(mode), 0u);
    EXPECT_NE(ntfs_volume_list_find(first, GUID_A, "R:", ""), nullptr);
    EXPECT_EQ(ntfs_volume_list_find(first, GUID_A, "r:", ""), nullptr);
    // Index 4 is the V of "Volume", after the four characters of the "\\?\" prefix. Only its case
    // changes, so a lookup that ignored case in the GUID would wrongly find the entry.
    std::string lower = GUID_A;
    lower[4] = 'v';
    EXPECT_EQ(ntfs_volume_list_find(first, lower.c_str(), "R:", ""), nullptr);
    ntfs_volume_list_free(first);
}

namespace {

// Strings at namespace level, because the case table stores their c_str() pointers in configured
// entries without copying the text.
const std::string A = volume_table_guid(0xa);
const std::string B = volume_table_guid(0xb);

// The settings of a row that passes {}: fixed drives are included, removable ones are not, and
// moved or offline configured entries are removed.
struct Keys {
    int8_t fixed = 1;
    int8_t removable = 0;
    int8_t moved = 1;
    int8_t offline = 1;
    int8_t mount_points_on_removable = 0;
};

// The entry points a row replaces for the whole build.
enum class Override { none, no_path_names, no_volume_enumeration, subst_answers_late };

// The root of S: resolves to A only from its second question on: the volume arrives between the
// SUBST lookup and the letter's own.
decltype(os_GetVolumeNameForVolumeMountPointW) saved_name_for_mount_point;
int late_questions;

// Matches the mount point of S: without regard to case and passes other questions through
// unchanged. The first question about S: fails with ERROR_FILE_NOT_FOUND; later ones get the
// answer for R:, which is volume A in the row that uses this.
BOOL WINAPI answer_late(LPCWSTR mount_point, LPWSTR volume, DWORD length)
{
    if (_wcsicmp(mount_point, L"S:\\") != 0) return saved_name_for_mount_point(mount_point, volume, length);
    if (late_questions++ == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return saved_name_for_mount_point(L"R:\\", volume, length);
}

}

// Found volumes merged with the configured ones, in index (1) and show-all (0) mode.
TEST(VolumeList, FoundVolumesJoinAsTheKeysSay)
{
    struct Line {
        std::string name;  // a GUID path, or a letter and colon
        std::string fields;
    };
    struct Case {
        const char *name;
        bool refs;
        std::vector<Line> table;
        std::vector<config_volume> volumes;
        Keys keys;
        int mode;
        Override override_;
        std::vector<std::string> expected;
    };
    // Builds the same text as describe, with the four flag digits given as one string. For
    // example, R:, A, an empty root, "1011" and 3 end in "1011 3".
    auto row = [](const char *path, const std::string &guid, const char *root, const char *flags, int type) {
        return std::string(path) + " | " + guid + " | " + root + " | " + flags + " " + std::to_string(type);
    };
    // Volume A has two paths and so yields two entries. They are not kept together: sorting by
    // path puts B's Q: first, then A's Q:\mnt, then A's R:.
    const std::vector<Line> letter_and_mount = {{B, "paths=Q:"}, {A, "paths=R:;Q:\\mnt"}};
    const std::vector<std::string> both_paths = {
        row("Q:", B, "", "1010", 3), row("Q:\\mnt", A, "", "1010", 3), row("R:", A, "", "1010", 3)};
    // A fixed volume mounted in a folder of a removable drive. With only removable drives
    // included, Q: alone is expected; Q:\mnt joins once mount points on removable volumes are
    // searched too.
    const std::vector<Line> removable = {{B, "type=2\tpaths=Q:"}, {A, "paths=Q:\\mnt"}};
    // With moved_only, the configured R: can disappear only through the moved key, as offline
    // removal is off. With kept, both removals are off and the same R: stays as "0011 0" beside
    // the found S: as "1010 3".
    Keys moved_only, kept, removable_on, mount_points;
    moved_only.offline = 0;
    kept.moved = kept.offline = 0;
    removable_on.removable = 1;
    mount_points.removable = mount_points.mount_points_on_removable = 1;
    // A found volume and a configured entry with the same path and GUID become one line: include 1
    // gives "1011 3", while include 0 is dropped in index mode and gives "1001 3" in show-all
    // mode. For found volumes without a configured entry the auto-include key decides: a removable
    // drive with the key off is dropped in index mode and gives "1000 2" in show-all mode.
    const Case cases[] = {
        {"letter and mount folder", false, letter_and_mount, {}, {}, 1, Override::none, both_paths},
        {"moved letter removed",
         false,
         {{A, "paths=S:"}},
         {configured(A.c_str(), "R:", 1)},
         moved_only,
         1,
         Override::none,
         {row("S:", A, "", "1010", 3)}},
        {"moved letter kept",
         false,
         {{A, "paths=S:"}},
         {configured(A.c_str(), "R:", 1)},
         kept,
         1,
         Override::none,
         {row("R:", A, "", "0011", 0), row("S:", A, "", "1010", 3)}},
        {"offline removed",
         false,
         {{A, "offline\tpaths=R:"}},
         {configured(A.c_str(), "R:", 1)},
         {},
         1,
         Override::none,
         {}},
        {"offline kept",
         false,
         {{A, "offline\tpaths=R:"}},
         {configured(A.c_str(), "R:", 1)},
         kept,
         1,
         Override::none,
         {row("R:", A, "", "0011", 0)}},
        {"offline, not included, show-all",
         false,
         {{A, "offline\tpaths=R:"}},
         {configured(A.c_str(), "R:", 0)},
         {},
         0,
         Override::none,
         {row("R:", A, "", "0001", 0)}},
        {"removable, auto-include off", false, {{A, "type=2\tpaths=R:"}}, {}, {}, 1, Override::none, {}},
        {"removable, auto-include on",
         false,
         {{A, "type=2\tpaths=R:"}},
         {},
         removable_on,
         1,
         Override::none,
         {row("R:", A, "", "1010", 2)}},
        {"removable, show-all",
         false,
         {{A, "type=2\tpaths=R:"}},
         {},
         {},
         0,
         Override::none,
         {row("R:", A, "", "1000", 2)}},
        {"FAT never listed", false, {{A, "fs=FAT32\tpaths=R:"}}, {}, {}, 0, Override::none, {}},
        // The merge takes the drive type before it reads the file system.
        {"FAT under a configured entry",
         false,
         {{A, "fs=FAT32\tpaths=R:"}},
         {configured(A.c_str(), "R:", 1)},
         kept,
         1,
         Override::none,
         {row("R:", A, "", "0011", 3)}},
        {"SUBST letter",
         false,
         {{A, "paths=R:"}, {"S:", "device=\\??\\R:\\data\\docs"}},
         {},
         {},
         1,
         Override::none,
         {row("R:", A, "", "1010", 3), row("S:", A, "data\\docs", "1010", 3)}},
        {"ReFS SUBST letter without its volume",
         true,
         {{A, "fs=ReFS\tpaths=R:"}, {"S:", "device=\\??\\P:\\data"}},
         {},
         {},
         1,
         Override::none,
         {row("R:", A, "", "1010", 3)}},
        {"ReFS SUBST letter resolving its own root",
         true,
         {{A, "fs=ReFS\tpaths=R:"}, {"S:", "device=\\??\\P:\\data"}},
         {},
         {},
         1,
         Override::subst_answers_late,
         {row("R:", A, "", "1010", 3), row("S:", A, "", "1010", 3)}},
        {"another driver with a volume name",
         false,
         {{A, "type=3"}, {"O:", "device=\\Device\\Other\tvolume=" + A}},
         {},
         {},
         1,
         Override::none,
         {row("O:", A, "", "1010", 3)}},
        {"another driver without a volume name",
         false,
         {{"P:", "device=\\Device\\Other"}},
         {},
         {},
         1,
         Override::none,
         {row("P:", "\\\\.\\P:", "", "1010", 3)}},
        {"letters and mount points without path names",
         false,
         letter_and_mount,
         {},
         {},
         1,
         Override::no_path_names,
         both_paths},
        {"removable without its mount points",
         false,
         removable,
         {},
         removable_on,
         1,
         Override::no_path_names,
         {row("Q:", B, "", "1010", 2)}},
        {"removable with its mount points",
         false,
         removable,
         {},
         mount_points,
         1,
         Override::no_path_names,
         {row("Q:", B, "", "1010", 2), row("Q:\\mnt", A, "", "1010", 3)}},
        {"NTFS without volume enumeration",
         false,
         {{A, "paths=R:"}},
         {},
         {},
         1,
         Override::no_volume_enumeration,
         {}},
        {"ReFS without volume enumeration",
         true,
         {{A, "fs=ReFS\tpaths=R:"}},
         {},
         {},
         1,
         Override::no_volume_enumeration,
         {row("R:", "\\\\.\\R:", "", "1010", 3)}},
        {"letter and mount folder, show-all", false, letter_and_mount, {}, {}, 0, Override::none, both_paths},
        {"found, configured not included",
         false,
         {{A, "paths=R:"}},
         {configured(A.c_str(), "R:", 0)},
         {},
         1,
         Override::none,
         {}},
        {"found, configured not included, show-all",
         false,
         {{A, "paths=R:"}},
         {configured(A.c_str(), "R:", 0)},
         {},
         0,
         Override::none,
         {row("R:", A, "", "1001", 3)}},
        {"found equals configured",
         false,
         {{A, "paths=R:"}},
         {configured(A.c_str(), "R:", 1)},
         {},
         1,
         Override::none,
         {row("R:", A, "", "1011", 3)}},
        {"ReFS found equals configured",
         true,
         {{A, "fs=ReFS\tpaths=R:"}},
         {configured(A.c_str(), "R:", 1)},
         {},
         1,
         Override::none,
         {row("R:", A, "", "1011", 3)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VolumeTable table;
        // The length of the name tells the two kinds of line apart: two characters are a letter
        // and colon, anything else is a volume GUID path. The table must be filled before the list
        // is created.
        for (const Line &l : c.table)
            ASSERT_TRUE(l.name.size() == 2 ? table.letter(l.name, l.fields) : table.volume(l.name, l.fields));
        // Both branches are variables of the same type, so the conditional yields the chosen
        // variable itself and the scoped value changes that one key. The other file system's key
        // keeps its value.
        ScopedValue<int8_t> fixed(c.refs ? auto_include_fixed_refs_volumes : auto_include_fixed_volumes,
                                  c.keys.fixed);
        ScopedValue<int8_t> removable(
            c.refs ? auto_include_removable_refs_volumes : auto_include_removable_volumes, c.keys.removable);
        ScopedValue<int8_t> moved(c.refs ? auto_remove_moved_refs_volumes : auto_remove_moved_ntfs_volumes,
                                  c.keys.moved);
        ScopedValue<int8_t> offline(
            c.refs ? auto_remove_offline_refs_volumes : auto_remove_offline_ntfs_volumes, c.keys.offline);
        ScopedValue<int8_t> mount(find_mount_points_on_removable_volumes, c.keys.mount_points_on_removable);
        Configured list(c.refs ? config_refs_volume_head : config_ntfs_volume_head, c.volumes);
        // Rows without this override assign the entry point to itself, so the scoped object can be
        // built unconditionally. With the fallback in place, letters and mount folders must still
        // be found, as both_paths expects.
        EntryOverride<decltype(os_GetVolumePathNamesForVolumeNameW)> path_names(
            os_GetVolumePathNamesForVolumeNameW,
            c.override_ == Override::no_path_names
                ? _os_dynamic_import_fallback(os_GetVolumePathNamesForVolumeNameW)
                : os_GetVolumePathNamesForVolumeNameW);
        // Without volume enumeration the NTFS row expects an empty list, while the ReFS row still
        // expects R:, named by its device path "\\.\R:" instead of a volume GUID.
        EntryOverride<decltype(os_FindFirstVolumeW)> enumeration(
            os_FindFirstVolumeW, c.override_ == Override::no_volume_enumeration
                                     ? _os_dynamic_import_fallback(os_FindFirstVolumeW)
                                     : os_FindFirstVolumeW);
        // Has to be saved before the override below is installed; otherwise answer_late would call
        // itself. The counter restarts for each row, so that the first question about S: fails
        // again.
        saved_name_for_mount_point = os_GetVolumeNameForVolumeMountPointW;
        late_questions = 0;
        EntryOverride<decltype(os_GetVolumeNameForVolumeMountPointW)> late(
            os_GetVolumeNameForVolumeMountPointW,
            c.override_ == Override::subst_answers_late ? answer_late : os_GetVolumeNameForVolumeMountPointW);
        volume_entry *first = c.refs ? refs_volume_list_create(c.mode) : ntfs_volume_list_create(c.mode);
        EXPECT_EQ(describe_all(first), c.expected);
        if (c.refs)
            refs_volume_list_free(first);
        else
            ntfs_volume_list_free(first);
    }
}

}  // namespace volume_list_test
