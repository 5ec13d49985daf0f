// The volume lists.
#include "volume/volume_list.h"

#include <cstring>

#include "base/mem.h"

namespace {

volume_list *_volume_list_new()
{
    volume_list *list = static_cast<volume_list *>(mem_alloc(sizeof(volume_list)));
    list->first = nullptr;
    list->last = nullptr;
    return list;
}

void _volume_list_free(volume_list *list)
{
    if (!list) return;
    volume_entry *entry = list->first;
    while (entry) {
        volume_entry *next = entry->next;
        mem_free(entry->volume_name);
        mem_free(entry->path);
        mem_free(entry->root);
        mem_free(entry);
        entry = next;
    }
    mem_free(list);
}

volume_entry *_volume_list_find(volume_list *list, const char *volume_name, const char *path,
                                const char *root)
{
    if (!list) return nullptr;
    for (volume_entry *entry = list->first; entry; entry = entry->next) {
        if (strcmp(entry->volume_name, volume_name) == 0 && strcmp(entry->path, path) == 0 &&
            strcmp(entry->root, root) == 0) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace

// Interim until the volume layer exists: no volume is configured or found.
volume_list *ntfs_volume_list_create(int)
{
    return _volume_list_new();
}

// Interim until the volume layer exists: no volume is configured or found.
volume_list *refs_volume_list_create(int)
{
    return _volume_list_new();
}

void ntfs_volume_list_free(volume_list *list)
{
    _volume_list_free(list);
}

void refs_volume_list_free(volume_list *list)
{
    _volume_list_free(list);
}

volume_entry *ntfs_volume_list_find(volume_list *list, const char *volume_name, const char *path,
                                    const char *root)
{
    return _volume_list_find(list, volume_name, path, root);
}

volume_entry *refs_volume_list_find(volume_list *list, const char *volume_name, const char *path,
                                    const char *root)
{
    return _volume_list_find(list, volume_name, path, root);
}
