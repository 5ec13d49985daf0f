// The per-query file-information caches.
#include "query/db_query_fileinfo.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "services/event.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo_internal.h"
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
    if (_db_query_fileinfo_fetch_hook) _db_query_fileinfo_fetch_hook(DB_REQUEST_FILEINFO, path.buf);
    os_file_get_info(path.buf, out);
    utf8_buf_kill(&path);
    if (is_folder) out->size = FILE_INFO_NOT_AVAILABLE;
}

// Reads the flags without the lock. The acquire load pairs with the release store in _mark_loaded:
// a reader that sees FILEINFO_LOADED here also sees the fd written before it. The const_cast is
// there because std::atomic_ref needs an object it could write to.
uint8_t _load_flags(const fileinfo_entry *entry)
{
    return std::atomic_ref<uint8_t>(const_cast<fileinfo_entry *>(entry)->flags)
        .load(std::memory_order_acquire);
}

// Called with query->lock held and after entry->fd is filled. The old flags are read plainly, so a
// second writer at the same moment could lose a bit; the release order is what lets lock-free
// readers trust fd.
void _mark_loaded(fileinfo_entry *entry)
{
    std::atomic_ref<uint8_t>(entry->flags)
        .store(static_cast<uint8_t>(entry->flags | FILEINFO_LOADED), std::memory_order_release);
}

// The item's entry, made unfilled when missing.
fileinfo_entry *_find_or_insert(db_query *query, const void *item)
{
    // The search also gives the place where a missing entry belongs. That place holds only until
    // the array changes, so the lookup and the insertion below must stay in one uninterrupted
    // step.
    int32_t block = 0, slot = -1;
    void *found =
        block_array_find_insert_pos(&query->fileinfo_cache, &block, &slot, _db_compare_entry_pointer, item);
    if (found) return static_cast<fileinfo_entry *>(found);
    // Each entry is its own allocation and the array holds just its pointer. Insertions may shift
    // the slots without moving an entry, so callers can keep the pointer after they leave the
    // lock, until the item is removed or the caches are freed.
    fileinfo_entry *entry = static_cast<fileinfo_entry *>(mem_alloc(sizeof(fileinfo_entry)));
    memset(entry, 0, sizeof(*entry));
    entry->item = const_cast<void *>(item);
    file_info_init(&entry->fd);
    block_array_insert_at(&query->fileinfo_cache, block, slot, entry);
    return entry;
}

}  // namespace

// Entries are ordered by the address of the record, not by name. When another record takes an
// item's place, the old entry has to be taken out under the old address, as it cannot be found
// under the new one.
int _db_compare_entry_pointer(const void *entry, const void *item)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(static_cast<const fileinfo_entry *>(entry)->item);
    const uintptr_t b = reinterpret_cast<uintptr_t>(item);
    return a < b ? -1 : a > b ? 1 : 0;
}

// A plain byte comparison: "TXT" and "txt" would be two entries, so callers pass the extension
// already lower-cased.
int _db_query_compare_typename_key(const void *entry, const void *extension)
{
    return strcmp(static_cast<const extension_entry *>(entry)->extension,
                  static_cast<const char *>(extension));
}

// Returns the item's entry with its disk values loaded, or null without a query or for an item of
// a file list. The disk read runs outside the lock, so a slow volume does not hold up the other
// users of the cache. Two threads may therefore read the same item at once; the first to come back
// stores its answer and the second drops its own.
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
    // Tested again under the lock: another thread may have filled the entry during the disk read,
    // and its readers already use fd without the lock, so it must not be written a second time.
    if (!(entry->flags & FILEINFO_LOADED)) {
        entry->fd = fd;
        _mark_loaded(entry);
    }
    LeaveCriticalSection(&query->lock);
    return entry;
}

// The caller holds query->lock, also while the shell is asked. The known flag is set whatever the
// answer was, so the shell is asked once per entry, and type_name is not null on return.
extension_entry *_db_query_get_type_name(db_query *query, const char *extension)
{
    int32_t block = 0, slot = -1;
    extension_entry *entry = static_cast<extension_entry *>(block_array_find_insert_pos(
        &query->extension_cache, &block, &slot, _db_query_compare_typename_key, extension));
    if (!entry) {
        const size_t length = strlen(extension);
        // The key lives at the end of the entry itself. For "txt" this allocates the struct plus 3
        // bytes and copies 4, the terminator included, which counts on the struct having room for
        // one character of its own. The memset clears just the fixed part; the copy fills the
        // rest.
        entry = static_cast<extension_entry *>(mem_alloc(sizeof(extension_entry) + length));
        memset(entry, 0, sizeof(extension_entry));
        memcpy(entry->extension, extension, length + 1);
        block_array_insert_at(&query->extension_cache, block, slot, entry);
    }
    if (!(entry->flags & EXTENSION_TYPE_NAME_KNOWN)) {
        utf8_buf name, type;
        utf8_buf_init(&name);
        utf8_buf_init(&type);
        // The shell gets a made-up name, so the answer depends on the extension alone: "txt" asks
        // for "foo.txt", and an empty extension for "foo.".
        utf8_buf_copy_utf8(&name, "foo.");
        utf8_buf_cat_utf8(&name, extension);
        if (_db_query_fileinfo_fetch_hook) _db_query_fileinfo_fetch_hook(DB_REQUEST_TYPENAME, extension);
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

// The text is used after the lock is left. This works because a merge that brings a different name
// puts the old one on retired_type_names instead of freeing it; the pointer holds until
// _db_query_fileinfo_free_caches.
const char *_db_query_get_type_text(db_query *query, const char *extension)
{
    if (!query) return "";
    EnterCriticalSection(&query->lock);
    const char *text = _db_query_get_type_name(query, extension)->type_name;
    LeaveCriticalSection(&query->lock);
    return text;
}

// For callers that want a copy of their own, which outlives the caches. Unlike
// _db_query_get_type_text, this needs a query that is not null.
void _db_query_copy_type_text(db_query *query, const char *extension, utf8_buf *out)
{
    EnterCriticalSection(&query->lock);
    utf8_buf_copy_utf8(out, _db_query_get_type_name(query, extension)->type_name);
    LeaveCriticalSection(&query->lock);
}

namespace {

// Fills the entry in place and takes no lock, so the caller must be the one user of the cache
// during the call. File-list items are not turned away here; that test is up to the caller. With
// again set, a loaded entry is read from the disk once more.
void _read_entry(db_query *query, int is_folder, const void *item, file_info *out, bool again)
{
    fileinfo_entry *entry = _find_or_insert(query, item);
    if (again || !(entry->flags & FILEINFO_LOADED)) {
        _read_disk(is_folder, item, &entry->fd);
        entry->flags |= FILEINFO_LOADED;
    }
    if (out) *out = entry->fd;
}

}  // namespace

void _db_query_fileinfo_read(db_query *query, int is_folder, const void *item, file_info *out)
{
    _read_entry(query, is_folder, item, out, false);
}

// Replaces the cached values but sets no change marks, so the new values are not reported as a
// change by this call.
void _db_query_fileinfo_reread(db_query *query, int is_folder, const void *item)
{
    _read_entry(query, is_folder, item, nullptr, true);
}

// The extension starts after the last dot: in "archive.tar.GZ" (14 bytes) the scan from the end
// stops at index 11 and copies 14 - 11 - 1 = 2 bytes, giving "gz". A name without a dot, or with
// the dot at its end, gives an empty text.
void _db_query_lower_extension(utf8_buf *out, const void *file)
{
    const char *name = _db_item_get_name(file);
    int32_t length = (int32_t)_db_item_get_name_length(file);
    for (int32_t i = length - 1; i >= 0; i--) {
        if (name[i] == '.') {
            utf8_buf_copy_lower_counted(out, name + i + 1, length - i - 1);
            return;
        }
    }
    utf8_buf_empty(out);
}

// For a record that is going away. The requests go first: a finished one left behind would make
// the next merge create an entry again for a record that no longer exists.
void _db_query_fileinfo_remove_item(db_query *query, const void *item)
{
    _db_query_drop_fileinfo_request(query, item);
    _db_query_drop_icon_request(query, item);
    _db_query_drop_thumbnail_request(query, item);
    fileinfo_entry *entry = static_cast<fileinfo_entry *>(
        block_array_remove(&query->fileinfo_cache, _db_compare_entry_pointer, item));
    if (!entry) return;
    // fileinfo_changed holds pointers to the entries themselves, so the entry has to leave it
    // before it is freed.
    block_array_remove(&query->fileinfo_changed, _db_compare_pointer, entry);
    _db_query_fileinfo_drop_image(query, entry);
    mem_free(entry);
}

// Takes the image out of the entry and its cost out of the query's total. The cost is computed
// from the image, so it is subtracted before the free. The flags are left as they are; each caller
// sets those that fit its case.
void _db_query_fileinfo_drop_image(db_query *query, fileinfo_entry *entry)
{
    if (!entry->thumbnail) return;
    query->thumbnail_charge -= db_query_thumbnail_charge(entry->thumbnail);
    db_query_thumbnail_free(entry->thumbnail);
    entry->thumbnail = nullptr;
}

// Takes over values that a record change already delivered, without reading the disk. The result
// of the three drops tells whether someone was still waiting for this item.
void _db_query_fileinfo_refresh_item(db_query *query, int is_folder, const void *item, const file_info *fd)
{
    // Each drop runs: a pending request would otherwise bring back the values read before the change.
    int requested = _db_query_drop_fileinfo_request(query, item);
    requested |= _db_query_drop_icon_request(query, item);
    requested |= _db_query_drop_thumbnail_request(query, item);
    EnterCriticalSection(&query->lock);
    fileinfo_entry *entry = static_cast<fileinfo_entry *>(
        block_array_find(&query->fileinfo_cache, _db_compare_entry_pointer, item));
    // Neither cached nor asked for: nobody has seen old values, so there is nothing to correct.
    // With a dropped request but no entry, one is made below, so that the values and their mark
    // have a place.
    if (!entry && !requested) {
        LeaveCriticalSection(&query->lock);
        return;
    }
    if (!entry) entry = _find_or_insert(query, item);
    entry->fd = *fd;
    if (is_folder) entry->fd.size = FILE_INFO_NOT_AVAILABLE;
    uint8_t flags = static_cast<uint8_t>(entry->flags | FILEINFO_LOADED | FILEINFO_CHANGED);
    // Without the known bit, cached reads stop handing out the item's old icon and fall back to
    // the icon of its extension or kind, while the changed bit reports that it is out of date.
    if (flags & FILEINFO_ICON_KNOWN)
        flags = static_cast<uint8_t>((flags & ~FILEINFO_ICON_KNOWN) | FILEINFO_ICON_CHANGED);
    if (flags & FILEINFO_THUMBNAIL_KNOWN) {
        // The image stays held until the next thumbnail merge replaces it and frees it.
        flags = static_cast<uint8_t>((flags & ~FILEINFO_THUMBNAIL_KNOWN) | FILEINFO_THUMBNAIL_CHANGED);
    }
    entry->flags = flags;
    // Membership in this set is what keeps the marks: a merge that touches the same entry clears
    // the marks just of entries that are not in it.
    block_array_insert(&query->fileinfo_changed, _db_compare_pointer, entry, entry);
    LeaveCriticalSection(&query->lock);
}

// Needs all workers ended and no reader still holding a type text, a thumbnail or an entry. Images
// are freed directly instead of through _db_query_fileinfo_drop_image, as the total is set to zero
// at the end anyway.
void _db_query_fileinfo_free_caches(db_query *query)
{
    int32_t block = 0, slot = -1;
    for (void *e; (e = block_array_next(&query->fileinfo_cache, &block, &slot)) != nullptr;) {
        db_query_thumbnail_free(static_cast<fileinfo_entry *>(e)->thumbnail);
        mem_free(e);
    }
    block = 0;
    slot = -1;
    for (void *e; (e = block_array_next(&query->extension_cache, &block, &slot)) != nullptr;) {
        mem_free(static_cast<extension_entry *>(e)->type_name);
        mem_free(e);
    }
    while (db_retired_text *old = query->retired_type_names) {
        query->retired_type_names = old->next;
        mem_free(old->text);
        mem_free(old);
    }
    block_array_clear(&query->fileinfo_cache);
    block_array_clear(&query->extension_cache);
    // These pointers lead to entries freed above, so the set is emptied without looking at them.
    block_array_clear(&query->fileinfo_changed);
    query->thumbnail_charge = query->thumbnail_charge_after_pass = 0;
}

namespace {

// Joins one worker and clears its slot, so a second wait returns at once instead of joining a
// finished thread again. The callers in this file leave query->lock first: a worker that needs the
// lock to finish could otherwise never end.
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

namespace {

// Thumbnail and type-name requests can carry an image or a text of their own, hence their own free
// functions. A merge that hands such a payload to a cache entry sets the request's pointer to null
// first, so it is not freed here.
void _free_request_any(db_query_request *r)
{
    if (r->kind == DB_REQUEST_THUMBNAIL)
        _db_query_free_thumbnail_request(r);
    else if (r->kind == DB_REQUEST_TYPENAME)
        _db_query_free_typename_request(r);
    else
        _db_query_free_request(r);
}

// Returns 1 when the item had a request of this kind, whatever its state. The index is searched by
// item, so this fits the kinds keyed by a record and not those keyed by an extension.
int _drop(db_query *query, int32_t kind, const void *item)
{
    auto *r = static_cast<db_query_request *>(
        block_array_remove(&query->request_indexes[kind], _db_query_compare_request_item, item));
    if (!r) return 0;
    EnterCriticalSection(&query->lock);
    if (r->state == DB_REQUEST_IN_PROGRESS) {
        // Its worker frees it when the fetch returns.
        r->state = DB_REQUEST_STALE;
        // From here on the request belongs to the worker; clearing the pointer keeps the free
        // below away from it.
        r = nullptr;
    } else {
        // The state says which of the two lists holds the request. Unlinking happens under the
        // lock, after which no one else can reach the request and it can be freed outside.
        _db_query_request_list_unlink(r->state == DB_REQUEST_DONE ? &query->fileinfo_requests[kind].done
                                                                  : &query->fileinfo_requests[kind].pending,
                                      r);
    }
    LeaveCriticalSection(&query->lock);
    if (r) _free_request_any(r);
    return 1;
}

// The lower-cased extension of a file; empty for a folder.
void _lower_extension(utf8_buf *out, int is_folder, const void *item)
{
    if (is_folder)
        utf8_buf_empty(out);
    else
        _db_query_lower_extension(out, item);
}

// Looks up without adding, so reading a row for display does not grow the cache.
extension_entry *_find_extension(db_query *query, const char *extension)
{
    return static_cast<extension_entry *>(
        block_array_find(&query->extension_cache, _db_query_compare_typename_key, extension));
}

// Unlike _db_query_get_type_name, this does not ask the shell: a new entry has no known flags and
// a null type name, which the merge then fills with the worker's answer.
extension_entry *_find_or_insert_extension(db_query *query, const char *extension)
{
    int32_t block = 0, slot = -1;
    auto *entry = static_cast<extension_entry *>(block_array_find_insert_pos(
        &query->extension_cache, &block, &slot, _db_query_compare_typename_key, extension));
    if (entry) return entry;
    const size_t length = strlen(extension);
    entry = static_cast<extension_entry *>(mem_alloc(sizeof(extension_entry) + length));
    memset(entry, 0, sizeof(extension_entry));
    memcpy(entry->extension, extension, length + 1);
    block_array_insert_at(&query->extension_cache, block, slot, entry);
    return entry;
}

// Compares field by field, since a comparison of the raw bytes could also trip over padding.
bool _fd_differs(const file_info &a, const file_info &b)
{
    return a.size != b.size || a.date_modified != b.date_modified || a.date_created != b.date_created ||
           a.date_accessed != b.date_accessed || a.attributes != b.attributes;
}

// The done requests of a kind, taken out of their index, as one list.
db_query_request *_take_done(db_query *query, int32_t kind, db_query_request *head)
{
    // The requests stay linked through next, so the head passed in is still the whole list
    // afterwards. They must leave the index before the merge frees them, or a later drop would
    // find a dead request.
    for (db_query_request *r = head; r; r = r->next) {
        // This counts on the order of the kinds: from DB_REQUEST_TYPENAME on a request is keyed by
        // its extension text, before that by its record.
        block_array_remove(&query->request_indexes[kind],
                           kind >= DB_REQUEST_TYPENAME ? _db_query_compare_typename_request_key
                                                       : _db_query_compare_request_item,
                           kind >= DB_REQUEST_TYPENAME ? static_cast<const void *>(r->text) : r->item);
    }
    return head;
}

const char *_generic_file_type()
{
    return os_file_type_name ? os_file_type_name : "";
}

}  // namespace

// The returned 1 matters to _db_query_fileinfo_refresh_item, which then creates a missing entry
// for the new values.
int _db_query_drop_fileinfo_request(db_query *query, const void *item)
{
    return _drop(query, DB_REQUEST_FILEINFO, item);
}

int _db_query_drop_icon_request(db_query *query, const void *item)
{
    return _drop(query, DB_REQUEST_ICON, item);
}

int _db_query_drop_thumbnail_request(db_query *query, const void *item)
{
    return _drop(query, DB_REQUEST_THUMBNAIL, item);
}

// Empties all file-information state of the query. The order is essential: flags, joins, event,
// requests, caches; each step relies on the one before having ended all use of what it takes away.
void _db_query_fileinfo_clear(db_query *query)
{
    EnterCriticalSection(&query->lock);
    // All flags are cleared before the first join, so no worker is waited for while its flag still
    // says that it should run.
    for (int32_t &running : query->fileinfo_running) running = 0;
    LeaveCriticalSection(&query->lock);
    _db_query_wait_fileinfo_thread(query);
    _db_query_wait_icon_thread(query);
    _db_query_wait_thumbnail_thread(query);
    _db_query_wait_typename_thread(query);
    // A worker posts the merge once more as it ends: only now can none follow.
    event_cancel(_db_query_fileinfo_cache_changed_proc, query);
    // No worker runs: every request left is pending or done, and in its index.
    for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++) {
        int32_t block = 0, slot = -1;
        for (void *r; (r = block_array_next(&query->request_indexes[kind], &block, &slot)) != nullptr;)
            _free_request_any(static_cast<db_query_request *>(r));
        block_array_clear(&query->request_indexes[kind]);
        // The lists merely linked requests that the walk over the index has just freed, so they
        // are reset without being followed.
        query->fileinfo_requests[kind].pending = {};
        query->fileinfo_requests[kind].done = {};
    }
    _db_query_fileinfo_free_caches(query);
}

namespace {

// The images a query may hold: a scroll through a picture search loads one per row it passes, and
// keeping them all would end in running out of memory. Past the limit, the images of the rows asked
// for longest ago go until the rest fits the target; the gap between the two keeps a slow scroll
// from walking the cache at every merge.
constexpr uint64_t HELD_IMAGES_LIMIT = 256ull << 20;
// Serves twice: as the total a pass trims down to, and as the growth needed since the last pass
// before another one starts.
constexpr uint64_t HELD_IMAGES_TARGET = 128ull << 20;

void _drop_old_images(db_query *query)
{
    // Both tests must pass. If the rows on screen alone keep 300 << 20 after a pass, the next one
    // waits for 428 << 20 instead of walking the cache at each merge. A total that has since
    // fallen below the remembered one wraps to a huge difference, so then the limit alone decides.
    if (query->thumbnail_charge <= HELD_IMAGES_LIMIT ||
        query->thumbnail_charge - query->thumbnail_charge_after_pass < HELD_IMAGES_TARGET)
        return;
    EnterCriticalSection(&query->lock);
    const uint32_t step = query->fileinfo_step;
    std::vector<fileinfo_entry *> held;
    int32_t block = 0, slot = -1;
    for (void *e; (e = block_array_next(&query->fileinfo_cache, &block, &slot)) != nullptr;) {
        auto *entry = static_cast<fileinfo_entry *>(e);
        // The rows of the latest request are on screen: their images stay.
        if (entry->thumbnail && entry->stamp != step) held.push_back(entry);
    }
    // Oldest first; the difference from the current step orders stamps across a wrap.
    std::stable_sort(held.begin(), held.end(), [step](const fileinfo_entry *a, const fileinfo_entry *b) {
        // With step 5, stamp 3 gives 2 and stamp 0xFFFFFFFF, set before the counter wrapped, gives
        // 6: the latter is older and comes first. Comparing the stamps directly would take it for
        // the newest.
        return step - a->stamp > step - b->stamp;
    });
    for (fileinfo_entry *entry : held) {
        // Tested before each image, so the pass stops as soon as the target is met: with a total
        // of 270 << 20 and images of 40 << 20 each, four go and 110 << 20 stays.
        if (query->thumbnail_charge <= HELD_IMAGES_TARGET) break;
        _db_query_fileinfo_drop_image(query, entry);
        // Asked again when its row shows; no report, as the row is off screen.
        entry->flags &= (uint8_t) ~(FILEINFO_THUMBNAIL_KNOWN | FILEINFO_THUMBNAIL_CHANGED);
    }
    // Remembered even when the images on screen kept the total above the target; the growth test
    // at the top measures from here.
    query->thumbnail_charge_after_pass = query->thumbnail_charge;
    LeaveCriticalSection(&query->lock);
}

}  // namespace

// Moves the finished requests into the caches in four phases: take them over, store each answer
// and mark what differs from what was shown, report once through the callback, then clear the
// marks and free the requests. The marks have to last through the callback, because
// db_get_result_file_info_change reads them there.
void _db_query_fileinfo_merge(db_query *query)
{
    db_query_request *done[DB_QUERY_REQUEST_KINDS];
    int32_t running[DB_QUERY_FILEINFO_WORKERS];
    EnterCriticalSection(&query->lock);
    // Copied in the same locked section as the done lists, so both describe the same moment. The
    // joins come later, outside the lock.
    for (int32_t w = 0; w < DB_QUERY_FILEINFO_WORKERS; w++) running[w] = query->fileinfo_running[w];
    for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++) {
        done[kind] = static_cast<db_query_request *>(query->fileinfo_requests[kind].done.head);
        // With the list reset, the requests taken belong to this merge alone, and workers add new
        // answers to an empty list.
        query->fileinfo_requests[kind].done = {};
    }
    LeaveCriticalSection(&query->lock);
    // The order must match the worker numbers behind fileinfo_running: 0 file information, 1
    // icons, 2 thumbnails, 3 type names.
    void (*const waits[DB_QUERY_FILEINFO_WORKERS])(db_query *) = {
        _db_query_wait_fileinfo_thread, _db_query_wait_icon_thread, _db_query_wait_thumbnail_thread,
        _db_query_wait_typename_thread};
    // Joins just the workers whose flag is down. Waiting for one that still runs would block this
    // thread for as long as it works.
    for (int32_t w = 0; w < DB_QUERY_FILEINFO_WORKERS; w++)
        if (!running[w]) waits[w](query);
    for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++) _take_done(query, kind, done[kind]);

    // The entries whose changed marks this merge sets, to clear after the report.
    std::vector<extension_entry *> changed_extensions;
    // An entry can be in here up to three times, for its values, its icon and its thumbnail. That
    // does no harm, as clearing the same marks again changes nothing.
    std::vector<fileinfo_entry *> changed_items;
    // The lock is held per lookup and not for the whole merge, so other threads get their turn in
    // between. The entry is created if missing, since a request does not guarantee one.
    auto extension_of = [&](const char *extension) {
        EnterCriticalSection(&query->lock);
        extension_entry *entry = _find_or_insert_extension(query, extension);
        LeaveCriticalSection(&query->lock);
        return entry;
    };
    auto item_of = [&](const void *item) {
        EnterCriticalSection(&query->lock);
        fileinfo_entry *entry = _find_or_insert(query, item);
        LeaveCriticalSection(&query->lock);
        return entry;
    };

    for (db_query_request *r = done[DB_REQUEST_TYPENAME]; r; r = r->next) {
        extension_entry *entry = extension_of(r->text);
        // The text moves from the request to the entry; a worker without an answer left null,
        // which becomes a copy of the generic name. Either way text is an allocation that this
        // loop keeps or frees.
        char *text = r->type_name ? r->type_name : utf8_realloc_copy(nullptr, _generic_file_type());
        r->type_name = nullptr;
        // Compared with what a reader has seen so far: an extension without a name was shown with
        // the generic one, so an answer equal to that is no change.
        const char *before = entry->type_name ? entry->type_name : _generic_file_type();
        if (strcmp(before, text) != 0) {
            entry->flags |= EXTENSION_TYPE_NAME_CHANGED;
            changed_extensions.push_back(entry);
        }
        // Readers may hold the old text past the lock (a type sort's entries, a comparator), so it is
        // never freed here: an equal answer keeps it, a different one retires it.
        EnterCriticalSection(&query->lock);
        if (entry->type_name && strcmp(entry->type_name, text) == 0) {
            mem_free(text);
        } else {
            if (entry->type_name) {
                db_retired_text *old = static_cast<db_retired_text *>(mem_alloc(sizeof(db_retired_text)));
                old->text = entry->type_name;
                old->next = query->retired_type_names;
                query->retired_type_names = old;
            }
            entry->type_name = text;
        }
        entry->flags |= EXTENSION_TYPE_NAME_KNOWN;
        LeaveCriticalSection(&query->lock);
    }
    for (db_query_request *r = done[DB_REQUEST_EXTENSION_ICON]; r; r = r->next) {
        extension_entry *entry = extension_of(r->text);
        // As with the names: an unknown icon was shown as the generic file icon, so receiving that
        // same icon marks nothing.
        int32_t before = (entry->flags & EXTENSION_ICON_KNOWN) ? entry->icon_index : os_file_icon_index;
        if (before != r->icon_index) {
            entry->flags |= EXTENSION_ICON_CHANGED;
            changed_extensions.push_back(entry);
        }
        entry->icon_index = r->icon_index;
        entry->flags |= EXTENSION_ICON_KNOWN;
    }
    for (db_query_request *r = done[DB_REQUEST_FILEINFO]; r; r = r->next) {
        fileinfo_entry *entry = item_of(r->item);
        // The first values of an entry count as changed even if they match its initial ones,
        // because until now a reader had nothing loaded to show.
        if (!(entry->flags & FILEINFO_LOADED) || _fd_differs(entry->fd, r->fd)) {
            entry->flags |= FILEINFO_CHANGED;
            changed_items.push_back(entry);
        }
        entry->fd = r->fd;
        entry->flags |= FILEINFO_LOADED;
    }
    utf8_buf extension;
    utf8_buf_init(&extension);
    // Runs after the extension icons, so that a file whose own icon could not be read falls back
    // to the extension icon this same merge may just have brought.
    for (db_query_request *r = done[DB_REQUEST_ICON]; r; r = r->next) {
        fileinfo_entry *entry = item_of(r->item);
        extension_entry *by_extension = nullptr;
        if (!r->is_folder) {
            _lower_extension(&extension, 0, r->item);
            by_extension = _find_extension(query, extension.buf);
        }
        const bool extension_known = by_extension && (by_extension->flags & EXTENSION_ICON_KNOWN);
        int32_t icon = r->icon_index;
        if (!r->got_icon)
            icon = r->is_folder      ? os_folder_icon_index
                   : extension_known ? by_extension->icon_index
                                     : os_file_icon_index;
        // Whether the row looks different now. The old look is the item's own icon if known, else
        // the folder icon, else the extension's icon. If that last one changed in this merge, its
        // earlier value is gone and the item counts as changed; so does a file whose extension has
        // no known icon.
        bool changed;
        if (entry->flags & FILEINFO_ICON_KNOWN)
            changed = entry->icon_index != icon;
        else if (r->is_folder)
            changed = icon != os_folder_icon_index;
        else if (extension_known && !(by_extension->flags & EXTENSION_ICON_CHANGED))
            changed = icon != by_extension->icon_index;
        else
            changed = true;
        if (changed) {
            entry->flags |= FILEINFO_ICON_CHANGED;
            changed_items.push_back(entry);
        }
        entry->icon_index = icon;
        entry->flags |= FILEINFO_ICON_KNOWN;
    }
    utf8_buf_kill(&extension);
    bool added_images = false;
    for (db_query_request *r = done[DB_REQUEST_THUMBNAIL]; r; r = r->next) {
        fileinfo_entry *entry = item_of(r->item);
        // Two nulls are equal: an item that had no image and still gets none is not reported.
        // Otherwise the old image goes, with its cost, before the new one is added.
        if (entry->thumbnail != r->thumbnail) {
            entry->flags |= FILEINFO_THUMBNAIL_CHANGED;
            changed_items.push_back(entry);
            _db_query_fileinfo_drop_image(query, entry);
        }
        if (r->thumbnail) {
            query->thumbnail_charge += db_query_thumbnail_charge(r->thumbnail);
            // A fresh image gets the current step, so the trimming pass ranks it among the newest.
            entry->stamp = query->fileinfo_step;
            added_images = true;
        }
        entry->thumbnail = r->thumbnail;
        // The entry owns the image now; the request must not free it at the end.
        r->thumbnail = nullptr;
        entry->flags |= FILEINFO_THUMBNAIL_KNOWN;
    }

    // One report for the whole batch, however many entries changed, while all marks are still set.
    if (query->callback) query->callback(query->user_data, DB_QUERY_EVENT_CHANGED_ITEMS);
    if (added_images) _drop_old_images(query);

    for (extension_entry *e : changed_extensions)
        e->flags &= (uint8_t) ~(EXTENSION_TYPE_NAME_CHANGED | EXTENSION_ICON_CHANGED);
    // An entry a record change marked keeps its marks until the changed-items report.
    for (fileinfo_entry *e : changed_items) {
        if (!block_array_contains(&query->fileinfo_changed, _db_compare_pointer, e))
            e->flags &= (uint8_t) ~(FILEINFO_CHANGED | FILEINFO_ICON_CHANGED | FILEINFO_THUMBNAIL_CHANGED);
    }
    for (db_query_request *r : done) {
        while (r) {
            // Read before the free, which takes the link with it.
            db_query_request *next = r->next;
            _free_request_any(r);
            r = next;
        }
    }
}

namespace {

// The record's stored values, the wanted bits they answer taken out.
uint32_t _stored(db_query *query, int is_folder, const void *item, uint32_t wanted, file_info *fd)
{
    // The low five layout flags use the same bits as wanted. For a file with stored 0x5 and wanted
    // 0x3F, the record answers two values and 0x3A is returned for the caches to supply.
    uint32_t stored = query->db->layout.flags & 0x1F;
    if (is_folder) {
        // For folders the general size flag says nothing; whether their sizes are kept has a
        // layout flag of its own.
        stored &= ~(uint32_t)DB_LAYOUT_SIZE;
        if (query->db->layout.flags & DB_LAYOUT_FOLDER_SIZE) stored |= DB_LAYOUT_SIZE;
    }
    // Asked for the stored bits alone, the getter takes them from the record and reads nothing.
    _db_query_get_item_fd(query, is_folder, item, stored, nullptr, fd);
    if (is_folder && !(stored & DB_LAYOUT_SIZE)) fd->size = FILE_INFO_NOT_AVAILABLE;
    return wanted & ~stored;
}

// Answers from memory in steps: the record, the item's entry, the extension's entry, then generic
// values. Each step removes the bits it answered from wanted. The bits are 0x1 to 0x10 for the
// five file values, 0x20 icon, 0x40 type name and 0x80 thumbnail. The thumbnail and type name
// handed out still belong to the cache or to the system defaults.
void _cached_read(db_query *query, const db_result_item &result, uint32_t wanted, result_file_info *out)
{
    const int is_folder = result.is_folder;
    wanted = _stored(query, is_folder, result.item, wanted, &out->fd);
    // The type name is kept per extension, so when it is all that is left the item's entry has
    // nothing to offer.
    if (wanted != 0x40) {
        auto *entry = static_cast<fileinfo_entry *>(
            block_array_find(&query->fileinfo_cache, _db_compare_entry_pointer, result.item));
        if (entry) {
            if (entry->flags & FILEINFO_LOADED) {
                // Copies just the values still wanted; the others came from the record and must
                // not be overwritten by older disk values.
                if (wanted & 0x1) out->fd.size = entry->fd.size;
                if (wanted & 0x2) out->fd.date_created = entry->fd.date_created;
                if (wanted & 0x4) out->fd.date_modified = entry->fd.date_modified;
                if (wanted & 0x8) out->fd.date_accessed = entry->fd.date_accessed;
                if (wanted & 0x10) out->fd.attributes = entry->fd.attributes;
                wanted &= ~0x1Fu;
            }
            if ((wanted & 0x20) && (entry->flags & FILEINFO_ICON_KNOWN)) {
                out->icon_index = entry->icon_index;
                wanted &= ~0x20u;
            }
            if ((wanted & 0x80) && (entry->flags & FILEINFO_THUMBNAIL_KNOWN)) {
                // May be null although known: the item was asked and has no image.
                out->thumbnail = entry->thumbnail;
                wanted &= ~0x80u;
            }
        }
    }
    if (is_folder) {
        if (wanted & 0x40) out->type_name = os_folder_type_name ? os_folder_type_name : "";
        if (wanted & 0x20) out->icon_index = os_folder_icon_index;
        // Set wherever the attributes came from, so a folder is recognisable even if they are
        // unknown.
        out->fd.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        return;
    }
    // What remains after this point depends on the extension; with none of these bits left,
    // building the lower-cased extension would be wasted. The generic icon is already in out from
    // _begin_read.
    if (!(wanted & 0xE0)) return;
    if (wanted & 0x40) out->type_name = _generic_file_type();
    utf8_buf extension;
    utf8_buf_init(&extension);
    _lower_extension(&extension, 0, result.item);
    extension_entry *entry = extension.len ? _find_extension(query, extension.buf) : nullptr;
    utf8_buf_kill(&extension);
    if (!entry) return;
    if ((wanted & 0x20) && (entry->flags & EXTENSION_ICON_KNOWN)) out->icon_index = entry->icon_index;
    if ((wanted & 0x40) && (entry->flags & EXTENSION_TYPE_NAME_KNOWN)) out->type_name = entry->type_name;
}

// The defaults and the result of an index; 0 when there is none.
int _begin_read(db_query *query, int32_t index, result_file_info *out, db_result_item *result,
                const char *name)
{
    // The defaults are written before the checks, so out is filled in even when there is no such
    // result and 0 is returned.
    file_info_init(&out->fd);
    out->icon_index = os_file_icon_index;
    out->thumbnail = nullptr;
    out->type_name = nullptr;
    if (!query->db->loaded || index < 0) return 0;
    _db_wait(query->db, name);
    return _db_query_get_result(query, result, index);
}

}  // namespace

// Does not go to the disk: what is not cached yet comes back as a generic or unknown value.
int db_get_cached_result_file_info(db_query *query, int32_t index, uint32_t wanted, result_file_info *out)
{
    db_result_item result;
    if (!_begin_read(query, index, out, &result, "db_get_cached_result_file_info")) return 0;
    _cached_read(query, result, wanted, out);
    return 1;
}

// The variant that may block on the disk. It loads missing sizes, dates and attributes; icons,
// type names and thumbnails still come from the caches or the defaults.
int db_get_result_file_info(db_query *query, int32_t index, uint32_t wanted, result_file_info *out)
{
    db_result_item result;
    if (!_begin_read(query, index, out, &result, "db_get_result_file_info")) return 0;
    file_info stored;
    // The disk is read if one of the five values is wanted that the record does not hold. Items of
    // a file list are left out, as in _db_query_get_fileinfo.
    if ((_stored(query, result.is_folder, result.item, wanted, &stored) & 0x1F) &&
        !_db_item_is_in_file_list(query->db, result.is_folder, result.item)) {
        file_info fd;
        // Called to fill the cache entry; fd itself is not used, because _cached_read below picks
        // the values up from the entry.
        _db_query_fileinfo_read(query, result.is_folder, result.item, &fd);
    }
    _cached_read(query, result, wanted, out);
    return 1;
}

// Uses the same bits as wanted, so a caller can ask again for exactly what changed: a new icon of
// the item and a new type name of its extension give 0x60. Marks a merge sets itself are visible
// during its callback; 0 means no change or no such result.
uint32_t db_get_result_file_info_change(db_query *query, int32_t index)
{
    if (!query->db->loaded || index < 0) return 0;
    _db_wait(query->db, "db_get_result_file_info_change");
    db_result_item result;
    if (!_db_query_get_result(query, &result, index)) return 0;
    // A record in the database's changed set counts as changed in all five values, even if the
    // query has no entry for it.
    uint32_t bits =
        block_array_contains(&query->db->changed_set, _db_compare_pointer, result.item) ? 0x1F : 0;
    auto *entry = static_cast<fileinfo_entry *>(
        block_array_find(&query->fileinfo_cache, _db_compare_entry_pointer, result.item));
    if (entry) {
        if (entry->flags & FILEINFO_CHANGED) bits |= 0x1F;
        if (entry->flags & FILEINFO_ICON_CHANGED) bits |= 0x20;
        if (entry->flags & FILEINFO_THUMBNAIL_CHANGED) bits |= 0x80;
    }
    if (!result.is_folder) {
        utf8_buf extension;
        utf8_buf_init(&extension);
        _lower_extension(&extension, 0, result.item);
        extension_entry *e = extension.len ? _find_extension(query, extension.buf) : nullptr;
        utf8_buf_kill(&extension);
        if (e && (e->flags & EXTENSION_ICON_CHANGED)) bits |= 0x20;
        if (e && (e->flags & EXTENSION_TYPE_NAME_CHANGED)) bits |= 0x40;
    }
    return bits;
}

namespace {

// The item at a result index inside the DB wait; 0 when not loaded or none.
int _result_of(db_query *query, int32_t index, db_result_item *result, const char *name)
{
    if (!query->db->loaded || index < 0) return 0;
    _db_wait(query->db, name);
    return _db_query_get_result(query, result, index);
}

}  // namespace

// Keeps the case of the name, unlike _db_query_lower_extension: "Photo.JPG" gives "JPG". Folders
// give an empty text even with a dot in the name.
void db_get_result_extension(db_query *query, int32_t index, utf8_buf *out)
{
    utf8_buf_empty(out);
    db_result_item result;
    if (!_result_of(query, index, &result, "db_get_result_extension") || result.is_folder) return;
    const char *name = _db_item_get_name(result.item);
    int32_t length = (int32_t)_db_item_get_name_length(result.item);
    for (int32_t i = length - 1; i >= 0; i--) {
        if (name[i] == '.') {
            utf8_buf_copy_counted(out, name + i + 1, length - i - 1);
            return;
        }
    }
}

void db_get_result_file_list_filename(db_query *query, int32_t index, utf8_buf *out)
{
    utf8_buf_empty(out);
    db_result_item result;
    if (!_result_of(query, index, &result, "db_get_result_file_list_filename")) return;
    if (!_db_item_is_in_file_list(query->db, result.is_folder, result.item)) return;
    db_index *list = _db_item_get_index(result.item);
    // The type is tested before the cast below, which is valid for a file-list index alone.
    if (list->type != DB_INDEX_FILE_LIST) return;
    const char *path = static_cast<db_index_file_list *>(list)->file_name;
    if (!path) return;
    const char *base = path;
    // The base moves past each separator of either kind, so the last one wins: "D:\lists/disk.txt"
    // gives "disk.txt".
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/') base = p + 1;
    utf8_buf_copy_utf8(out, base);
}

// 0 stands for a missing result as well as for an item without run history.
uint32_t db_get_result_run_count(db_query *query, int32_t index)
{
    db_result_item result;
    if (!_result_of(query, index, &result, "db_get_result_run_count")) return 0;
    auto *link = static_cast<db_run_history_link *>(_db_run_history_find_item(query->db, result.item));
    return link ? link->entry->count : 0;
}

// Here a missing result or history gives FILE_INFO_NOT_AVAILABLE instead of 0, so it cannot be
// taken for a date.
uint64_t db_get_result_date_run(db_query *query, int32_t index)
{
    db_result_item result;
    if (!_result_of(query, index, &result, "db_get_result_date_run")) return FILE_INFO_NOT_AVAILABLE;
    auto *link = static_cast<db_run_history_link *>(_db_run_history_find_item(query->db, result.item));
    return link ? link->entry->last_run : FILE_INFO_NOT_AVAILABLE;
}

uint64_t db_get_result_date_recently_changed(db_query *query, int32_t index)
{
    db_result_item result;
    if (!_result_of(query, index, &result, "db_get_result_date_recently_changed"))
        return FILE_INFO_NOT_AVAILABLE;
    // Looked up by the record's address in the database, not in the query, so all queries of one
    // database get the same date.
    auto *entry = static_cast<db_recent_change *>(_db_recent_change_find(query->db, result.item));
    return entry ? entry->date : FILE_INFO_NOT_AVAILABLE;
}
