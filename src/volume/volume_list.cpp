// The volume lists.
#include "volume/volume_list.h"

#include <windows.h>

#include <cstring>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/sort.h"

// What differs between the NTFS and the ReFS list.
struct volume_list_kind {
    const char *fs_name;  // accepted file system, ignoring case
    // Points at the head variable rather than at the first entry, so each list is built from the
    // configuration of that moment. The settings below are pointers for the same reason.
    config_volume **configured;
    // Decides for RAM disks as well: every type but DRIVE_REMOVABLE uses it.
    int8_t *auto_include_fixed;
    int8_t *auto_include_removable;
    // Drops a missing drive whose volume is present under another path.
    int8_t *auto_remove_moved;
    int8_t *auto_remove_offline;
    bool refs;  // resolves configured paths, tries letters without volume enumeration, logs less
};

namespace {

// The length given to the system calls. The arrays are at least one unit longer and zeroed, so
// their text stays terminated.
constexpr DWORD NAME_UNITS = MAX_PATH;
constexpr DWORD MOUNT_POINT_UNITS = 257;

// The initialisers go by position, so a new field in the struct must be added at the same place in
// both kinds.
const volume_list_kind _ntfs_kind = {"ntfs",
                                     &config_ntfs_volume_head,
                                     &auto_include_fixed_volumes,
                                     &auto_include_removable_volumes,
                                     &auto_remove_moved_ntfs_volumes,
                                     &auto_remove_offline_ntfs_volumes,
                                     false};
const volume_list_kind _refs_kind = {"refs",
                                     &config_refs_volume_head,
                                     &auto_include_fixed_refs_volumes,
                                     &auto_include_removable_refs_volumes,
                                     &auto_remove_moved_refs_volumes,
                                     &auto_remove_offline_refs_volumes,
                                     true};

// Network drives, optical drives and paths without a root are never listed.
bool _listed_type(UINT type)
{
    return type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

// Removes at most one trailing separator: "C:\" becomes "C:", and an empty text stays empty.
// Lookups compare exactly, so entries must be stored in this one form.
char *_dup_strip(const char *text)
{
    size_t n = std::strlen(text);
    if (n > 0 && (text[n - 1] == '\\' || text[n - 1] == '/')) n--;
    char *out = (char *)mem_alloc(n + 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    return out;
}

// An exact copy. The root uses it and so keeps a trailing separator, unlike the two paths.
char *_dup(const char *text)
{
    size_t n = std::strlen(text);
    char *out = (char *)mem_alloc(n + 1);
    std::memcpy(out, text, n + 1);
    return out;
}

// Does not follow next, so the caller must have read it before.
void _entry_free(volume_entry *e)
{
    mem_free(e->path);
    mem_free(e->volume_guid_path);
    mem_free(e->root);
    mem_free(e->include_only);
    mem_free(e);
}

// UTF-8 of a wide text, into a buffer the caller kills.
void _utf8(utf8_buf *out, const wchar_t *w)
{
    // Emptied first because utf8_buf_cat_wchar adds to what is there; the buffer must already be
    // initialised.
    utf8_buf_empty(out);
    utf8_buf_cat_wchar(out, w);
}

// Adds an entry at the tail without looking for duplicates; that is left to the caller. The
// strings are copied, so the caller may reuse its buffers at once.
volume_entry *_append(volume_list_build *list, const char *guid, const char *path, const char *root,
                      uint8_t include, const char *include_only, uint8_t monitor,
                      uint32_t load_recent_changes, uint8_t present, uint32_t drive_type, uint8_t configured)
{
    volume_entry *e = (volume_entry *)mem_alloc(sizeof(volume_entry));
    e->next = nullptr;
    e->path = _dup_strip(path);
    e->volume_guid_path = _dup_strip(guid);
    e->root = _dup(root);
    // A path that is no device is not met by the volume search, so it counts as present whatever
    // the caller says. Otherwise it could be removed as offline.
    e->present = os_path_is_not_device(e->volume_guid_path) ? 1 : present;
    e->moved = 0;
    e->include_only = _dup(include_only);
    e->monitor = monitor;
    e->load_recent_changes = load_recent_changes;
    e->include = include;
    e->configured = configured;
    e->drive_type = drive_type;
    if (list->last)
        list->last->next = e;
    else
        list->first = e;
    list->last = e;
    if (!list->kind->refs)
        debug_color_printf(DEBUG_YELLOW, "add volume: %s | %s | %s\n", e->volume_guid_path, e->path, e->root);
    return e;
}

// Merges a volume into the list: a match on path, GUID path and root updates that entry, anything
// else may become a new one. The comparison is exact and entries are stored without a trailing
// separator, so the arguments must come without one or the same volume is added twice.
void _add_found(volume_list_build *list, uint32_t type, const char *guid, const char *path, const char *root,
                int skip_if_present)
{
    const volume_list_kind *k = list->kind;
    volume_entry *found = nullptr;
    for (volume_entry *e = list->first; e && !found; e = e->next)
        if (!std::strcmp(e->path, path) && !std::strcmp(e->volume_guid_path, guid) &&
            !std::strcmp(e->root, root))
            found = e;
    uint8_t auto_include = type == DRIVE_REMOVABLE ? *k->auto_include_removable : *k->auto_include_fixed;
    if (found) {
        // When found volumes are being added, an excluded entry is left as it is, since _finish
        // drops it anyway.
        if (list->add_found_volumes && !found->include) return;
        // The first report of a volume is enough, which saves asking it for its file system again.
        if (skip_if_present && found->present) return;
        found->drive_type = type;
    } else if (list->add_found_volumes && !auto_include) {
        return;
    }
    utf8_buf fs;
    utf8_buf_init(&fs);
    // A failed query says nothing about the file system and so rules nothing out: a known entry
    // keeps its present flag, and a new volume is still added.
    if (os_volume_get_information(guid, nullptr, nullptr, nullptr, nullptr, &fs)) {
        bool accepted = utf8_compare_nocase(fs.buf, k->fs_name) == 0;
        utf8_buf_kill(&fs);
        // For the NTFS list a FAT32 volume ends here. A configured entry for it is not marked
        // present, though its drive type has been set.
        if (!accepted) return;
        debug_color_printf(DEBUG_CYAN, "add found %s volume: %s | %s | %s | %p\n", k->fs_name, guid, path,
                           root, found);
        if (found) found->present = 1;
    } else {
        utf8_buf_kill(&fs);
    }
    if (found) return;
    debug_color_printf(DEBUG_CYAN, "add new found %s volume: %s | %s | %s | %p\n", k->fs_name, guid, path,
                       root, found);
    // A new entry takes include from the automatic setting, is monitored and present, and is
    // marked as not configured.
    _append(list, guid, path, root, auto_include, "", 1, 0, 1, type, 0);
}

// Merges a volume found under a wide GUID path (trailing backslash dropped) and a wide path.
void _add_found_w(volume_list_build *list, uint32_t type, const wchar_t *guid, const wchar_t *path,
                  const wchar_t *root, int skip_if_present)
{
    utf8_buf g, p, r;
    utf8_buf_init(&g);
    utf8_buf_init(&p);
    utf8_buf_init(&r);
    _utf8(&g, guid);
    _utf8(&p, path);
    _utf8(&r, root);
    // "C:\" becomes "C:", the form _append stores. The root is left alone because _append keeps it
    // unchanged too.
    if (g.len > 0 && g.buf[g.len - 1] == '\\') g.buf[--g.len] = 0;
    if (p.len > 0 && p.buf[p.len - 1] == '\\') p.buf[--p.len] = 0;
    _add_found(list, type, g.buf, p.buf, r.buf, skip_if_present);
    utf8_buf_kill(&g);
    utf8_buf_kill(&p);
    utf8_buf_kill(&r);
}

UINT _drive_type_w(const wchar_t *path)
{
    utf8_buf p;
    utf8_buf_init(&p);
    _utf8(&p, path);
    UINT type = os_volume_get_drive_type(p.buf);
    utf8_buf_kill(&p);
    return type;
}

// Puts the configured volumes in first, so that the search finds them and updates them instead of
// adding the same volume with default settings.
void _add_configured(volume_list_build *list)
{
    const volume_list_kind *k = list->kind;
    utf8_buf guid, path;
    utf8_buf_init(&guid);
    utf8_buf_init(&path);
    for (config_volume *c = *k->configured; c; c = c->next) {
        // A missing text becomes an empty one, as the copying and comparing need a real string.
        const char *g = c->guid ? c->guid : "", *p = c->path ? c->path : "";
        if (k->refs) {
            // g and p then point into the two buffers, which the next round overwrites; this works
            // because _append copies them.
            utf8_buf_path_resolve(&guid, g);
            utf8_buf_path_resolve(&path, p);
            g = guid.buf;
            p = path.buf;
        } else {
            debug_color_printf(DEBUG_MAGENTA, "config volume: %s | %s | %s | %d\n", g, p,
                               c->root ? c->root : "", (int)c->include);
        }
        // A device starts as not present and with drive type 0; both change only if the search
        // meets it.
        _append(list, g, p, c->root ? c->root : "", (uint8_t)c->include,
                c->include_only ? c->include_only : "", (uint8_t)c->monitor, (uint32_t)c->load_recent_changes,
                os_path_is_not_device(g) ? 1 : 0, 0, 1);
    }
    utf8_buf_kill(&guid);
    utf8_buf_kill(&path);
}

// A volume without path names: its letter by matching each letter's volume, then its mount points.
void _add_by_letters(volume_list_build *list, const wchar_t *name, UINT type, const wchar_t *guid)
{
    bool log = !list->kind->refs;
    // Stops at the first letter that leads to the volume, so further letters of it are not added
    // here.
    for (wchar_t letter = L'A'; letter <= L'Z'; letter++) {
        // The mount point functions want the trailing backslash.
        wchar_t root[4] = {letter, L':', L'\\', 0};
        wchar_t found[NAME_UNITS + 1] = {};
        if (log) debug_printf("GetVolumeNameForVolumeMountPoint %S\n", root);
        if (!os_GetVolumeNameForVolumeMountPointW(root, found, NAME_UNITS)) continue;
        if (log) debug_printf("GetVolumeNameForVolumeMountPoint ok %S %S\n", root, found);
        if (_wcsicmp(found, name) != 0) continue;
        wchar_t drive[3] = {letter, L':', 0};
        _add_found_w(list, type, guid, drive, L"", 0);
        // Looking for mount points reads the medium, so on removable volumes it happens only when
        // the setting asks for it.
        if (type == DRIVE_REMOVABLE && !find_mount_points_on_removable_volumes) return;
        wchar_t mount[MOUNT_POINT_UNITS + 1] = {};
        HANDLE find = os_FindFirstVolumeMountPointW(root, mount, MOUNT_POINT_UNITS);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            // Room for "C:\", a mount point of at most 256 units and the zero: 260 of the 262
            // units.
            wchar_t folder[4 + MOUNT_POINT_UNITS + 1];
            // Copies three units without the root's zero, so that "C:\" and "mnt\" join to
            // "C:\mnt\".
            std::memcpy(folder, root, 3 * sizeof(wchar_t));
            std::memcpy(folder + 3, mount, (wcslen(mount) + 1) * sizeof(wchar_t));
            wchar_t mounted[NAME_UNITS + 1] = {};
            // continue goes to the loop condition, so the next mount point is still fetched.
            if (!os_GetVolumeNameForVolumeMountPointW(folder, mounted, NAME_UNITS)) continue;
            UINT mounted_type = _drive_type_w(folder);
            // The folder holds another volume, so it is listed with that volume's own GUID path
            // and drive type.
            if (_listed_type(mounted_type)) _add_found_w(list, mounted_type, mounted, folder, L"", 0);
        } while (os_FindNextVolumeMountPointW(find, mount, MOUNT_POINT_UNITS));
        os_FindVolumeMountPointClose(find);
        return;
    }
}

// Adds one entry for each path of the volume. If the length of the path list cannot be learned,
// the paths are worked out from the drive letters instead.
void _add_volume(volume_list_build *list, const wchar_t *name)
{
    bool log = !list->kind->refs;
    utf8_buf guid;
    utf8_buf_init(&guid);
    _utf8(&guid, name);
    // GetDriveType expects a root with its trailing backslash, so the type is asked before the
    // next line removes it.
    UINT type = os_volume_get_drive_type(guid.buf);
    if (guid.len > 0 && guid.buf[guid.len - 1] == '\\') guid.buf[--guid.len] = 0;
    if (log) debug_printf("volume %s: drive type %d\n", guid.buf, (int)type);
    utf8_buf_kill(&guid);
    if (!_listed_type(type)) return;
    DWORD needed = 0;
    // Without a buffer the expected answer is ERROR_MORE_DATA with the length in needed. Success
    // would mean there is no path to fetch.
    if (os_volume_get_path_names(name, nullptr, 0, &needed)) return;
    // Read before the debug output can change it.
    DWORD error = GetLastError();
    if (log) debug_printf("GetVolumePathNamesForVolumeName %d\n", (int)error);
    if (error != ERROR_MORE_DATA || !needed) {
        _add_by_letters(list, name, type, name);
        return;
    }
    wchar_t *names = (wchar_t *)mem_alloc((uint64_t)needed * sizeof(wchar_t));
    // Paths that changed between the two calls: the volume is passed over rather than a stale buffer read.
    if (os_volume_get_path_names(name, names, needed, &needed)) {
        // The paths lie one after another, each ended by a zero, with an empty one as the end.
        // "C:\" followed by "D:\mnt\" gives two entries with the same GUID path.
        for (wchar_t *p = names; *p; p += wcslen(p) + 1) {
            if (log) debug_printf("GetVolumePathNamesForVolumeName %S\n", p);
            _add_found_w(list, type, name, p, L"", 0);
        }
    }
    mem_free(names);
}

// Goes through the letters by their device names to catch those the volume search does not report,
// such as substituted drives. Ordinary partitions are passed over.
void _add_letters(volume_list_build *list)
{
    const volume_list_kind *k = list->kind;
    for (wchar_t letter = L'A'; letter <= L'Z'; letter++) {
        // Three spellings of one letter: "X:" for the device query and the list, "X:\" for volume
        // queries, and "\\.\X:" in place of a GUID path where there is none.
        wchar_t drive[3] = {letter, L':', 0};
        wchar_t root[4] = {letter, L':', L'\\', 0};
        wchar_t device_path[7] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
        // Two spare units for the backslash and zero added below: a target of 260 units puts them
        // at 260 and 261, the last two places.
        wchar_t target[NAME_UNITS + 2] = {};
        DWORD n = os_volume_query_dos_device(drive, target, NAME_UNITS);
        // Zero means the letter is not in use.
        if (!n) continue;
        target[NAME_UNITS] = 0;
        debug_printf("QueryDosDevice %S %S\n", drive, target);
        size_t len = wcslen(target);
        target[len] = L'\\';
        target[len + 1] = 0;
        wchar_t volume[NAME_UNITS + 1] = {};
        // This prefix marks a letter that stands for another path, as subst makes. The rest goes
        // into the entry's root, which keeps it apart from the letter of the whole volume.
        if (!wcsncmp(target, L"\\??\\", 4)) {
            wchar_t rest[NAME_UNITS + 1] = {};
            if (os_volume_get_name_for_drive(letter, volume, NAME_UNITS, rest, NAME_UNITS)) {
                UINT type = _drive_type_w(volume);
                if (_listed_type(type)) _add_found_w(list, type, volume, drive, rest, 0);
            } else if (k->refs && os_GetVolumeNameForVolumeMountPointW(root, volume, NAME_UNITS)) {
                UINT type = _drive_type_w(volume);
                if (_listed_type(type)) _add_found_w(list, type, volume, drive, L"", 1);
            }
            continue;
        }
        // The prefix is 22 characters long. These letters belong to volumes that the search in
        // _create has handled before this runs.
        if (!wcsncmp(target, L"\\Device\\HarddiskVolume", 22)) continue;
        if (os_GetVolumeNameForVolumeMountPointW(root, volume, NAME_UNITS)) {
            UINT type = _drive_type_w(volume);
            if (k->refs)
                debug_printf("%S GetVolumeNameForVolumeMountPoint %S\n", drive, volume);
            else
                debug_printf("%S GetVolumeNameForVolumeMountPoint %S %d\n", drive, volume, (int)type);
            if (!_listed_type(type)) continue;
            debug_printf("%S is %s\n", drive, k->fs_name);
            // The last argument is 1 because the volume search may have reported this letter
            // already.
            _add_found_w(list, type, volume, drive, L"", 1);
        } else {
            debug_printf("%S GetVolumeNameForVolumeMountPoint FAILED %d\n", drive, (int)GetLastError());
            // There is no volume name to ask about, so the type comes from "X:\" and the device
            // path takes the place of the GUID path.
            UINT type = _drive_type_w(root);
            if (_listed_type(type)) _add_found_w(list, type, device_path, drive, L"", 1);
        }
    }
}

// True for exactly two characters, such as "C:", but not for "C:\mnt". The tests run left to
// right, so a shorter text is not read past its end.
bool _is_drive(const char *path)
{
    return path[0] && path[1] == ':' && !path[2];
}

// Used for the ReFS list too, since both public comparisons give the same order.
int _compare(const void *a, const void *b)
{
    return ntfs_volume_list_compare((const volume_entry *)a, (const volume_entry *)b);
}

// Moved flags, the filter, then the sort.
void _finish(volume_list_build *list)
{
    const volume_list_kind *k = list->kind;
    // Runs before the filter, because an entry that is about to be dropped can still show where a
    // volume went.
    if (*k->auto_remove_moved) {
        for (volume_entry *e = list->first; e; e = e->next) {
            e->moved = 0;
            // If "D:" is missing and the same GUID path and root are present under "E:", the entry
            // for "D:" has moved. Folder paths are not considered.
            if (e->present || !_is_drive(e->path)) continue;
            for (volume_entry *o = list->first; o; o = o->next)
                if (o != e && o->present && !std::strcmp(o->volume_guid_path, e->volume_guid_path) &&
                    !std::strcmp(o->root, e->root))
                    e->moved = 1;
        }
    }
    int32_t kept = 0;
    // link is the pointer that leads to the current entry, so removing the first one needs no
    // special case.
    volume_entry **link = &list->first;
    while (*link) {
        volume_entry *e = *link;
        bool drop;
        // An excluded entry goes when found volumes are being added and otherwise stays, so that
        // it can be shown. Only included entries are tested for moved and offline.
        if (!e->include)
            drop = list->add_found_volumes != 0;
        else
            drop = (*k->auto_remove_moved && e->moved) ||
                   (*k->auto_remove_offline && !e->present && !os_path_is_not_device(e->volume_guid_path));
        if (drop) {
            *link = e->next;
            _entry_free(e);
        } else {
            link = &e->next;
            kept++;
        }
    }
    // The code below needs at least one item. last is reset too, as it may point at a freed entry.
    if (!kept) {
        list->first = list->last = nullptr;
        return;
    }
    void **items = (void **)mem_alloc((uint64_t)kept * sizeof(void *));
    int32_t i = 0;
    // Collects the pointers while the old links still hold; the loop after the sort overwrites
    // them.
    for (volume_entry *e = list->first; e; e = e->next) items[i++] = e;
    sort_multithreaded(items, kept, _compare);
    for (i = 0; i < kept; i++)
        ((volume_entry *)items[i])->next = i + 1 < kept ? (volume_entry *)items[i + 1] : nullptr;
    list->first = (volume_entry *)items[0];
    // The filter may have freed the old last entry, and the sort changes the order in any case.
    list->last = (volume_entry *)items[kept - 1];
    mem_free(items);
    if (!k->refs)
        for (volume_entry *e = list->first; e; e = e->next)
            debug_color_printf(DEBUG_YELLOW, "volume: %s | %s | %s found %d\n", e->volume_guid_path, e->path,
                               e->root, (int)e->present);
}

// Builds a list in fixed steps: configured entries, enumerated volumes, drive letters, then filter
// and sort. The caller owns the result, which is null when nothing remains.
volume_entry *_create(const volume_list_kind *kind, int add_found_volumes)
{
    uint64_t start = debug_get_microseconds();
    // SetErrorMode tells the old mode only by setting a new one, hence two calls: the second adds
    // the flag to what was set before. It stops system dialogs for drives without a medium and
    // holds for the whole process until restored below.
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    SetErrorMode(old_mode | SEM_FAILCRITICALERRORS);
    volume_list_build list = {nullptr, nullptr, add_found_volumes, kind};
    _add_configured(&list);
    wchar_t name[NAME_UNITS + 1] = {};
    HANDLE find = os_FindFirstVolumeW(name, NAME_UNITS);
    if (!kind->refs) debug_printf("VEH %d\n", (int)(intptr_t)find);
    if (find != INVALID_HANDLE_VALUE) {
        // The first name is already there from the opening call, so it is used before the next one
        // is fetched.
        do _add_volume(&list, name);
        while (os_FindNextVolumeW(find, name, NAME_UNITS));
        os_FindVolumeClose(find);
    } else if (kind->refs) {
        for (wchar_t letter = L'A'; letter <= L'Z'; letter++) {
            wchar_t root[4] = {letter, L':', L'\\', 0};
            wchar_t device_path[7] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
            wchar_t drive[3] = {letter, L':', 0};
            UINT type = _drive_type_w(root);
            if (_listed_type(type)) _add_found_w(&list, type, device_path, drive, L"", 0);
        }
    }
    // Comes after the enumeration, so that entries already marked present can be skipped.
    _add_letters(&list);
    if (list.first) _finish(&list);
    SetErrorMode(old_mode);
    if (!kind->refs)
        debug_printf("ntfs volume create list %f seconds\n", (uint32_t)(debug_get_microseconds() - start));
    return list.first;
}

int _compare_entries(const volume_entry *a, const volume_entry *b)
{
    int c = utf8_compare_nocase(a->path, b->path);
    if (!c) c = utf8_compare_nocase(a->volume_guid_path, b->volume_guid_path);
    if (!c) c = utf8_compare_nocase(a->root, b->root);
    // Decides between texts that differ only in case, such as "c:" and "C:". The result is 0 only
    // when all three texts are identical, so the order does not depend on how the sort treats
    // equal items.
    if (!c) c = std::strcmp(a->path, b->path);
    if (!c) c = std::strcmp(a->volume_guid_path, b->volume_guid_path);
    if (!c) c = std::strcmp(a->root, b->root);
    return c;
}

void _free_list(volume_entry *first)
{
    while (first) {
        // Read first, since the entry is gone after the next line.
        volume_entry *next = first->next;
        _entry_free(first);
        first = next;
    }
}

// Matches case and separators exactly: "C:" is found where "C:\" is not. The entry stays the
// list's own, so the caller must not free it.
volume_entry *_find(volume_entry *first, const char *guid, const char *path, const char *root)
{
    for (volume_entry *e = first; e; e = e->next)
        if (!std::strcmp(e->volume_guid_path, guid) && !std::strcmp(e->path, path) &&
            !std::strcmp(e->root, root))
            return e;
    return nullptr;
}

}

// With add_found_volumes nonzero the list holds only included volumes; with 0 the excluded ones
// are in it too.
volume_entry *ntfs_volume_list_create(int add_found_volumes)
{
    return _create(&_ntfs_kind, add_found_volumes);
}

// Differs from the NTFS list in its settings and also resolves the configured paths.
volume_entry *refs_volume_list_create(int add_found_volumes)
{
    return _create(&_refs_kind, add_found_volumes);
}

// Frees every entry with its strings; null is an empty list and does nothing.
void ntfs_volume_list_free(volume_entry *first)
{
    _free_list(first);
}

void refs_volume_list_free(volume_entry *first)
{
    _free_list(first);
}

volume_entry *ntfs_volume_list_find(volume_entry *first, const char *volume_guid_path, const char *path,
                                    const char *root)
{
    return _find(first, volume_guid_path, path, root);
}

volume_entry *refs_volume_list_find(volume_entry *first, const char *volume_guid_path, const char *path,
                                    const char *root)
{
    return _find(first, volume_guid_path, path, root);
}

// Takes the texts as they are, so the caller removes trailing backslashes first.
void ntfs_volume_list_add_found(volume_list_build *list, uint32_t drive_type, const char *volume_guid_path,
                                const char *path, const char *root, int skip_if_present)
{
    _add_found(list, drive_type, volume_guid_path, path, root, skip_if_present);
}

// The file system and the settings come from list->kind, not from which of the two functions is
// called.
void refs_volume_list_add_found(volume_list_build *list, uint32_t drive_type, const char *volume_guid_path,
                                const char *path, const char *root, int skip_if_present)
{
    _add_found(list, drive_type, volume_guid_path, path, root, skip_if_present);
}

// Adds the entry even if the list already holds the same one.
volume_entry *ntfs_volume_list_append(volume_list_build *list, const char *volume_guid_path, const char *path,
                                      const char *root, uint8_t include, const char *include_only,
                                      uint8_t monitor, uint32_t load_recent_changes, uint8_t present,
                                      uint32_t drive_type, uint8_t configured)
{
    return _append(list, volume_guid_path, path, root, include, include_only, monitor, load_recent_changes,
                   present, drive_type, configured);
}

// _finish sorts both kinds of list by this, so changing it changes the ReFS order as well.
int ntfs_volume_list_compare(const volume_entry *a, const volume_entry *b)
{
    return _compare_entries(a, b);
}

int refs_volume_list_compare(const volume_entry *a, const volume_entry *b)
{
    return _compare_entries(a, b);
}
