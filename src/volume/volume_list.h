#pragma once
// The NTFS and ReFS volume lists: the configured volumes, and those found on the system.
#include <cstdint>

// One configured or found volume.
struct volume_entry {
    volume_entry *next;
    char *volume_name;  // volume GUID path
    char *path;         // drive or mount point
    char *root;         // indexed folder of the volume, "" for the whole volume
    uint8_t monitor;    // monitor the volume's change journal
    int32_t load_recent_changes;
};

struct volume_list {
    volume_entry *first;
    volume_entry *last;
};

// The configured volumes, and with include_found the volumes found on the system.
// Interim until the volume layer exists: an empty list.
volume_list *ntfs_volume_list_create(int include_found);
volume_list *refs_volume_list_create(int include_found);
void ntfs_volume_list_free(volume_list *list);
void refs_volume_list_free(volume_list *list);
// The entry whose three texts equal the arguments byte for byte, or null.
volume_entry *ntfs_volume_list_find(volume_list *list, const char *volume_name, const char *path,
                                    const char *root);
volume_entry *refs_volume_list_find(volume_list *list, const char *volume_name, const char *path,
                                    const char *root);
