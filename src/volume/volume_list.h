#pragma once
// The NTFS and ReFS volume lists: the configured volumes merged with those found on the system
// (drive letters, mount folders, SUBST drives, drives of other drivers), with the auto-include and
// auto-remove settings applied, sorted. Each build asks Windows again; the caller owns the list.
#include <cstdint>

// One configured or found volume.
struct volume_entry {
    volume_entry *next;
    char *path;              // drive ("C:") or mount folder, without a trailing separator
    char *volume_guid_path;  // without its trailing backslash, or "\\.\X:" for a drive without a volume name
    char *root;              // folder of the volume at which the index starts; "" for the whole volume
    uint8_t present;         // found on the system, or the GUID path is not a device path
    uint8_t moved;           // a drive not present while another present entry has its GUID path and root
    char *include_only;
    uint8_t monitor;
    uint32_t load_recent_changes;
    uint8_t include;
    uint8_t configured;
    uint32_t drive_type;  // 2, 3 or 6; 0 for a configured volume not found
};

struct volume_list_kind;

// A list under construction, with its mode.
struct volume_list_build {
    volume_entry *first;
    volume_entry *last;
    int add_found_volumes;  // 1: index mode, 0: show-all mode
    const volume_list_kind *kind;
};

// add_found_volumes 1 (index mode): only included entries, found volumes joining as the
// auto-include keys say. 0 (show-all mode): every configured and found volume, new ones with the
// include flag the keys give. Returns the first entry or null.
volume_entry *ntfs_volume_list_create(int add_found_volumes);
volume_entry *refs_volume_list_create(int add_found_volumes);
void ntfs_volume_list_free(volume_entry *first);
void refs_volume_list_free(volume_entry *first);
// The entry whose three texts equal the arguments byte for byte, or null.
volume_entry *ntfs_volume_list_find(volume_entry *first, const char *volume_guid_path, const char *path,
                                    const char *root);
volume_entry *refs_volume_list_find(volume_entry *first, const char *volume_guid_path, const char *path,
                                    const char *root);
// Merges one volume found on the system.
void ntfs_volume_list_add_found(volume_list_build *list, uint32_t drive_type, const char *volume_guid_path,
                                const char *path, const char *root, int skip_if_present);
void refs_volume_list_add_found(volume_list_build *list, uint32_t drive_type, const char *volume_guid_path,
                                const char *path, const char *root, int skip_if_present);
// Appends a new entry; path and GUID path lose one trailing separator, present becomes 1 when the
// GUID path is not a device path.
volume_entry *ntfs_volume_list_append(volume_list_build *list, const char *volume_guid_path, const char *path,
                                      const char *root, uint8_t include, const char *include_only,
                                      uint8_t monitor, uint32_t load_recent_changes, uint8_t present,
                                      uint32_t drive_type, uint8_t configured);
// Path, GUID path, root ignoring case; when all three are equal so, the same bytes compared.
int ntfs_volume_list_compare(const volume_entry *a, const volume_entry *b);
int refs_volume_list_compare(const volume_entry *a, const volume_entry *b);
