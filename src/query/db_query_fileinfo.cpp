// The per-query file-information caches.
#include "query/db_query_fileinfo.h"

#include <atomic>
#include <cstring>

#include "app/event.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_getters.h"
#include "query/db_query_results.h"

namespace {

// The disk's answer for the item: all ones where it has none. The disk reports no size for a
// folder (0 under some systems), so a folder's size stays unknown.
void _read_disk(int is_folder, const void *item, file_info *out)
{
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, item);
    os_file_get_info(path.buf, out);
    utf8_buf_kill(&path);
    if (is_folder) out->size = FILE_INFO_NOT_AVAILABLE;
}

uint8_t _load_flags(const fileinfo_entry *entry)
{
    return std::atomic_ref<uint8_t>(const_cast<fileinfo_entry *>(entry)->flags)
        .load(std::memory_order_acquire);
}

void _mark_loaded(fileinfo_entry *entry)
{
    std::atomic_ref<uint8_t>(entry->flags)
        .store(static_cast<uint8_t>(entry->flags | FILEINFO_LOADED), std::memory_order_release);
}

// The item's entry, made unfilled when missing.
fileinfo_entry *_find_or_insert(db_query *query, const void *item)
{
    int32_t block = 0, slot = -1;
    void *found =
        block_array_find_insert_pos(&query->fileinfo_cache, &block, &slot, _db_compare_entry_pointer, item);
    if (found) return static_cast<fileinfo_entry *>(found);
    fileinfo_entry *entry = static_cast<fileinfo_entry *>(mem_alloc(sizeof(fileinfo_entry)));
    memset(entry, 0, sizeof(*entry));
    entry->item = const_cast<void *>(item);
    file_info_init(&entry->fd);
    block_array_insert_at(&query->fileinfo_cache, block, slot, entry);
    return entry;
}

}  // namespace

int _db_compare_entry_pointer(const void *entry, const void *item)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(static_cast<const fileinfo_entry *>(entry)->item);
    const uintptr_t b = reinterpret_cast<uintptr_t>(item);
    return a < b ? -1 : a > b ? 1 : 0;
}

int _db_query_compare_typename_key(const void *entry, const void *extension)
{
    return strcmp(static_cast<const extension_entry *>(entry)->extension,
                  static_cast<const char *>(extension));
}

fileinfo_entry *_db_query_get_fileinfo(db_query *query, int is_folder, const void *item)
{
    if (!query || _db_item_is_in_file_list(query->db, is_folder, item)) return nullptr;
    EnterCriticalSection(&query->lock);
    fileinfo_entry *entry = _find_or_insert(query, item);
    LeaveCriticalSection(&query->lock);
    if (_load_flags(entry) & FILEINFO_LOADED) return entry;
    file_info fd;
    _read_disk(is_folder, item, &fd);
    EnterCriticalSection(&query->lock);
    if (!(entry->flags & FILEINFO_LOADED)) {
        entry->fd = fd;
        _mark_loaded(entry);
    }
    LeaveCriticalSection(&query->lock);
    return entry;
}

extension_entry *_db_query_get_type_name(db_query *query, const char *extension)
{
    int32_t block = 0, slot = -1;
    extension_entry *entry = static_cast<extension_entry *>(block_array_find_insert_pos(
        &query->extension_cache, &block, &slot, _db_query_compare_typename_key, extension));
    if (!entry) {
        const size_t length = strlen(extension);
        entry = static_cast<extension_entry *>(mem_alloc(sizeof(extension_entry) + length));
        memset(entry, 0, sizeof(extension_entry));
        memcpy(entry->extension, extension, length + 1);
        block_array_insert_at(&query->extension_cache, block, slot, entry);
    }
    if (!(entry->flags & EXTENSION_TYPE_NAME_KNOWN)) {
        utf8_buf name, type;
        utf8_buf_init(&name);
        utf8_buf_init(&type);
        utf8_buf_copy_utf8(&name, "foo.");
        utf8_buf_cat_utf8(&name, extension);
        os_shell_get_type_name(name.buf, FILE_ATTRIBUTE_NORMAL, &type);
        if (type.len) {
            entry->type_name = utf8_realloc_copy(nullptr, type.buf);
        } else {
            entry->type_name = utf8_realloc_copy(nullptr, os_file_type_name ? os_file_type_name : "");
        }
        entry->flags |= EXTENSION_TYPE_NAME_KNOWN;
        utf8_buf_kill(&type);
        utf8_buf_kill(&name);
    }
    return entry;
}

const char *_db_query_get_type_text(db_query *query, const char *extension)
{
    if (!query) return "";
    EnterCriticalSection(&query->lock);
    const char *text = _db_query_get_type_name(query, extension)->type_name;
    LeaveCriticalSection(&query->lock);
    return text;
}

void _db_query_fileinfo_read(db_query *query, int is_folder, const void *item, file_info *out)
{
    fileinfo_entry *entry = _find_or_insert(query, item);
    if (!(entry->flags & FILEINFO_LOADED)) {
        _read_disk(is_folder, item, &entry->fd);
        entry->flags |= FILEINFO_LOADED;
    }
    *out = entry->fd;
}

void _db_query_fileinfo_remove_item(db_query *query, const void *item)
{
    // The item's queued requests go with it once the file-information workers exist; until then
    // no request is ever queued. A thumbnail is never loaded yet, so the entry owns nothing else.
    fileinfo_entry *entry = static_cast<fileinfo_entry *>(
        block_array_remove(&query->fileinfo_cache, _db_compare_entry_pointer, item));
    if (!entry) return;
    block_array_remove(&query->fileinfo_changed, _db_compare_pointer, entry);
    mem_free(entry);
}

void _db_query_fileinfo_free_caches(db_query *query)
{
    int32_t block = 0, slot = -1;
    for (void *e; (e = block_array_next(&query->fileinfo_cache, &block, &slot)) != nullptr;) mem_free(e);
    block = 0;
    slot = -1;
    for (void *e; (e = block_array_next(&query->extension_cache, &block, &slot)) != nullptr;) {
        mem_free(static_cast<extension_entry *>(e)->type_name);
        mem_free(e);
    }
    block_array_clear(&query->fileinfo_cache);
    block_array_clear(&query->extension_cache);
    block_array_clear(&query->fileinfo_changed);
}

namespace {

void _db_query_wait_worker(db_query *query, int worker)
{
    if (!query->fileinfo_threads[worker]) return;
    os_thread_join(query->fileinfo_threads[worker], INFINITE);
    query->fileinfo_threads[worker] = nullptr;
}

}  // namespace

void _db_query_wait_fileinfo_thread(db_query *query)
{
    _db_query_wait_worker(query, 0);
}

void _db_query_wait_icon_thread(db_query *query)
{
    _db_query_wait_worker(query, 1);
}

void _db_query_wait_thumbnail_thread(db_query *query)
{
    _db_query_wait_worker(query, 2);
}

void _db_query_wait_typename_thread(db_query *query)
{
    _db_query_wait_worker(query, 3);
}

void _db_query_fileinfo_clear(db_query *query)
{
    for (int32_t &running : query->fileinfo_running) running = 0;
    _db_query_wait_fileinfo_thread(query);
    _db_query_wait_icon_thread(query);
    _db_query_wait_thumbnail_thread(query);
    _db_query_wait_typename_thread(query);
    // A worker posts the merge once more as it ends: only now can none follow.
    event_cancel(_db_query_fileinfo_cache_changed_proc, query);
    _db_query_fileinfo_free_caches(query);
}

void _db_query_fileinfo_merge(db_query *) {}

// Placeholder until the caches exist: answers from the record alone and never reads the disk. The
// stored properties are given (a folder's size only when folder sizes are stored); the others are
// all ones for sizes and dates, 0 for attributes, and a folder's attributes always carry 0x10.
int db_get_result_file_info(db_query *query, int32_t index, uint32_t wanted, file_info *out)
{
    file_info_init(out);
    if (!query->db->loaded || index < 0) return 0;
    _db_wait(query->db, "db_get_result_file_info");
    db_result_item result;
    if (!_db_query_get_result(query, &result, index)) return 0;
    uint32_t stored = query->db->layout.flags & 0x1F;
    if (result.is_folder) {
        stored &= ~(uint32_t)DB_LAYOUT_SIZE;
        if (query->db->layout.flags & DB_LAYOUT_FOLDER_SIZE) stored |= DB_LAYOUT_SIZE;
    }
    _db_query_get_item_fd(query, result.is_folder, result.item, wanted & stored, nullptr, out);
    return 1;
}
