#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/config_keys.h"
#include "app/config_lists.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "volume/volume_list.h"

namespace {

const char GUID_A[] = "\\\\?\\Volume{0000000a-2222-3333-4444-555555555555}";
const char GUID_B[] = "\\\\?\\Volume{0000000b-2222-3333-4444-555555555555}";

std::string describe(const volume_entry *e)
{
    return std::string(e->path) + " | " + e->volume_guid_path + " | " + e->root + " | " +
           std::to_string(e->present) + std::to_string(e->moved) + std::to_string(e->include) +
           std::to_string(e->configured) + " " + std::to_string(e->drive_type);
}

std::vector<std::string> describe_all(const volume_entry *first)
{
    std::vector<std::string> out;
    for (const volume_entry *e = first; e; e = e->next) out.push_back(describe(e));
    return out;
}

config_volume configured(const char *guid, const char *path, int8_t include)
{
    return {nullptr, (char *)guid, (char *)path, (char *)"", (char *)"", include, 0, 1};
}

// Links a table of configured volumes for a scope.
struct Configured {
    std::vector<config_volume> volumes;
    ScopedValue<config_volume *> head;
    Configured(config_volume *&slot, std::vector<config_volume> v)
        : volumes(std::move(v)), head(slot, nullptr)
    {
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
    for (int mode : {1, 0}) {
        volume_entry *ntfs = ntfs_volume_list_create(mode);
        volume_entry *refs = refs_volume_list_create(mode);
        EXPECT_EQ(describe_all(ntfs), std::vector<std::string>{});
        EXPECT_EQ(describe_all(refs), std::vector<std::string>{});
        ntfs_volume_list_free(ntfs);
        refs_volume_list_free(refs);
    }
}

TEST(VolumeList, ConfiguredVolumesFollowTheModeAndTheRemoveKeys)
{
    struct Case {
        const char *name;
        std::vector<config_volume> volumes;
        int8_t remove_offline;
        int mode;
        std::vector<std::string> expected;
    };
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
    ScopedValue<int8_t> offline(auto_remove_offline_ntfs_volumes, 0);
    Configured list(config_ntfs_volume_head, {configured(GUID_A, "R:", 1)});
    UINT mode = SetErrorMode(0);
    SetErrorMode(mode);
    volume_entry *first = ntfs_volume_list_create(1);
    EXPECT_EQ(SetErrorMode(mode), mode);
    EXPECT_NE(ntfs_volume_list_find(first, GUID_A, "R:", ""), nullptr);
    EXPECT_EQ(ntfs_volume_list_find(first, GUID_A, "r:", ""), nullptr);
    std::string lower = GUID_A;
    lower[4] = 'v';
    EXPECT_EQ(ntfs_volume_list_find(first, lower.c_str(), "R:", ""), nullptr);
    ntfs_volume_list_free(first);
}
