// File-information requests for the rows a query shows, and the four workers that fetch them.
#include <cstring>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_fileinfo_internal.h"
#include "query/db_query_getters.h"
#include "query/db_query_results.h"

// Turns the rows on show into queued fetches of file data, icons, thumbnails and type names, and
// carries them out on background threads. db_request_fileinfo marks queued requests stale or frees
// them, walks the rows, revives or adds what the caches lack, frees what stayed stale and starts
// the idle workers that have work. A worker takes one request at a time, fetches it with the lock
// released, moves it to its kind's done list unless it was dropped meanwhile, and posts an event.
// The lists, indexes, states and running flags are shared by both sides, so they are used here
// under query->lock.
void (*_db_query_fileinfo_fetch_hook)(int32_t kind, const char *text) = nullptr;

namespace {

// These three are null until db_query_set_thumbnail_functions is called; each use checks for null
// first.
thumbnail_image *(*_thumbnail_loader)(const char *path) = nullptr;
void (*_thumbnail_freer)(thumbnail_image *image) = nullptr;
uint64_t (*_thumbnail_charger)(const thumbnail_image *image) = nullptr;

// The worker of each kind.
constexpr int32_t _worker_of_kind[DB_QUERY_REQUEST_KINDS] = {0, 1, 2, 3, 1};

// Must pair with _request_key: the extension kinds are ordered by text, the others by item
// pointer. A mismatch would compare a pointer with a string.
block_array_compare _index_compare(int32_t kind)
{
    if (kind == DB_REQUEST_TYPENAME) return _db_query_compare_typename_request_key;
    if (kind == DB_REQUEST_EXTENSION_ICON) return _db_query_compare_extension_entry_key;
    return _db_query_compare_request_item;
}

// Relies on the kind numbering: 3 and 4 are keyed by extension, 0 to 2 by item.
const void *_request_key(const db_query_request *r)
{
    return r->kind >= DB_REQUEST_TYPENAME ? static_cast<const void *>(r->text) : r->item;
}

db_query_request *_request_new(int32_t kind, const char *text)
{
    size_t length = strlen(text);
    // The struct already holds one byte of text, which leaves room for the terminator: "txt"
    // allocates 3 bytes beyond the struct and copies 4.
    auto *r = static_cast<db_query_request *>(mem_alloc(sizeof(db_query_request) + length));
    // Zeroing also sets the state to DB_REQUEST_WANTED and clears the links and owned pointers. It
    // has to come before file_info_init, which fills in the file data's own starting values.
    memset(r, 0, sizeof(db_query_request));
    r->kind = kind;
    file_info_init(&r->fd);
    memcpy(r->text, text, length + 1);
    return r;
}

// The kind decides which result the request may own, so it must go through the matching free
// function.
void _free_any(db_query_request *r)
{
    if (r->kind == DB_REQUEST_THUMBNAIL)
        _db_query_free_thumbnail_request(r);
    else if (r->kind == DB_REQUEST_TYPENAME)
        _db_query_free_typename_request(r);
    else
        _db_query_free_request(r);
}

// Frees the pending requests of a kind, all of them or only the stale ones, with their index
// entries. Under the lock.
void _free_pending(db_query *query, int32_t kind, bool stale_only)
{
    db_query_request_list *list = &query->fileinfo_requests[kind].pending;
    for (db_query_request *r = static_cast<db_query_request *>(list->head), *next; r; r = next) {
        // Read before the unlink, which clears r->next, and before the request is freed.
        next = r->next;
        if (stale_only && r->state != DB_REQUEST_STALE) continue;
        _db_query_request_list_unlink(list, r);
        // The key may point into the request's own text, so the index entry goes before the
        // request is freed.
        block_array_remove(&query->request_indexes[kind], _index_compare(kind), _request_key(r));
        _free_any(r);
    }
}

// Only queued requests are marked. One being fetched or already done is off this list and keeps
// its state.
void _mark_pending_stale(db_query *query, int32_t kind)
{
    auto *list = &query->fileinfo_requests[kind].pending;
    for (auto *r = static_cast<db_query_request *>(list->head); r; r = r->next) r->state = DB_REQUEST_STALE;
}

// Finds the request of that key: a stale one is wanted again; none: a new one from make(). Under
// the lock.
template <typename Make> void _want(db_query *query, int32_t kind, const void *key, Make make)
{
    int32_t block = 0, slot = -1;
    block_array *index = &query->request_indexes[kind];
    // On a miss, block and slot receive the place where the key belongs. They hold only while the
    // index is unchanged, so make() must not touch it.
    auto *r = static_cast<db_query_request *>(
        block_array_find_insert_pos(index, &block, &slot, _index_compare(kind), key));
    if (r) {
        // A revived request keeps its place in the queue and its built path. One in progress or
        // done is also found here, as the worker leaves it in the index, so the same key is not
        // fetched twice.
        if (r->state == DB_REQUEST_STALE) r->state = DB_REQUEST_WANTED;
        return;
    }
    r = make();
    block_array_insert_at(index, block, slot, r);
    _db_query_request_list_append(&query->fileinfo_requests[kind].pending, r);
}

// The full path is built now, on the requesting side, so that the worker needs only the text and
// never looks into the item.
db_query_request *_item_request(int32_t kind, int is_folder, void *item)
{
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, item);
    db_query_request *r = _request_new(kind, path.buf);
    utf8_buf_kill(&path);
    r->item = item;
    r->is_folder = (uint8_t)is_folder;
    return r;
}

// Indexed by worker number, in the same order as _worker_waits and the numbers the thread
// procedures pass to _worker.
void (*const _worker_procs[DB_QUERY_FILEINFO_WORKERS])(void *) = {
    _db_query_fileinfo_thread_proc, _db_query_icon_thread_proc, _db_query_thumbnail_thread_proc,
    _db_query_typename_thread_proc};

void (*const _worker_waits[DB_QUERY_FILEINFO_WORKERS])(db_query *) = {
    _db_query_wait_fileinfo_thread, _db_query_wait_icon_thread, _db_query_wait_thumbnail_thread,
    _db_query_wait_typename_thread};

int32_t _worker_priority(int32_t worker)
{
    if (worker == 1) return load_icon_priority;
    if (worker == 2) return load_thumbnail_priority;
    return load_fileinfo_priority;
}

void _hook(int32_t kind, const char *text)
{
    if (_db_query_fileinfo_fetch_hook) _db_query_fileinfo_fetch_hook(kind, text);
}

// "foo." and the extension: the shell answers for the type without touching the disk.
void _made_up_name(utf8_buf *out, const char *extension)
{
    utf8_buf_copy_utf8(out, "foo.");
    utf8_buf_cat_utf8(out, extension);
}

// Runs without the query lock, as disk and shell calls can be slow. The request is off the pending
// list by then, so the worker can fill in its result fields alone.
void _fetch(db_query_request *r)
{
    _hook(r->kind, r->text);
    switch (r->kind) {
    case DB_REQUEST_FILEINFO:
        os_file_get_info(r->text, &r->fd);
        // File data is read whole, whichever of its bits were asked for. A folder's size is then
        // overwritten as not available.
        if (r->is_folder) r->fd.size = FILE_INFO_NOT_AVAILABLE;
        break;
    case DB_REQUEST_ICON:
    case DB_REQUEST_EXTENSION_ICON: {
        SHFILEINFOW info = {};
        DWORD_PTR ok;
        if (r->kind == DB_REQUEST_ICON) {
            ok = os_shell_get_file_info(r->text, 0, &info, sizeof(info), 0x4141);
            // Only an icon the shell gave counts as got: the merge gives the others a default.
            r->got_icon = ok != 0;
        } else {
            utf8_buf name;
            utf8_buf_init(&name);
            _made_up_name(&name, r->text);
            ok = os_shell_get_file_info(name.buf, FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), 0x4111);
            utf8_buf_kill(&name);
        }
        // On failure icon_index keeps what it had: the general file icon preset for an extension
        // request, 0 for an item's icon.
        if (ok) {
            r->icon_index = info.iIcon;
            // Only the index is kept; an icon handle returned by the shell belongs to the caller
            // and would leak.
            if (info.hIcon) DestroyIcon(info.hIcon);
        }
        break;
    }
    // With no loader set the request still completes, with a null thumbnail.
    case DB_REQUEST_THUMBNAIL: r->thumbnail = _thumbnail_loader ? _thumbnail_loader(r->text) : nullptr; break;
    case DB_REQUEST_TYPENAME: {
        utf8_buf name, type;
        utf8_buf_init(&name);
        utf8_buf_init(&type);
        _made_up_name(&name, r->text);
        os_shell_get_type_name(name.buf, FILE_ATTRIBUTE_NORMAL, &type);
        // An empty answer leaves type_name null. Otherwise the request gets its own heap copy,
        // because the buffer is released just below.
        if (type.len) r->type_name = utf8_realloc_copy(nullptr, type.buf);
        utf8_buf_kill(&type);
        utf8_buf_kill(&name);
        break;
    }
    default: break;
    }
}

// The loop all four workers share; the icon worker serves the extension icons first.
void _worker(db_query *query, int32_t worker)
{
    _db_set_thread_priority(query->fileinfo_priority[worker]);
    // A kind of -1 is an unused place; every worker but the icon worker serves the one kind that
    // shares its number.
    int32_t kinds[2] = {worker, -1};
    if (worker == 1) {
        kinds[0] = DB_REQUEST_EXTENSION_ICON;
        kinds[1] = DB_REQUEST_ICON;
    }
    EnterCriticalSection(&query->lock);
    while (query->fileinfo_running[worker]) {
        db_query_request *r = nullptr;
        int32_t kind = -1;
        // The scan starts again from the first kind for each request, so extension icons queued
        // later still go ahead of waiting item icons.
        for (int32_t k : kinds) {
            if (k < 0) continue;
            r = static_cast<db_query_request *>(query->fileinfo_requests[k].pending.head);
            if (r) {
                kind = k;
                break;
            }
        }
        if (!r) {
            // Cleared under the same lock that found the lists empty. A requester therefore either
            // queued its work before this look, or sees the flag clear and starts a new thread; no
            // request is left without a worker.
            query->fileinfo_running[worker] = 0;
            break;
        }
        // Leaves the pending list but not the index, so marking or freeing the pending requests no
        // longer reaches it.
        _db_query_request_list_unlink(&query->fileinfo_requests[kind].pending, r);
        r->state = DB_REQUEST_IN_PROGRESS;
        LeaveCriticalSection(&query->lock);
        _fetch(r);
        EnterCriticalSection(&query->lock);
        // The state is read again after the fetch because it may have changed while the lock was
        // released.
        if (r->state == DB_REQUEST_STALE) {
            // Dropped while fetching: out of its index already.
            _free_any(r);
            continue;
        }
        r->state = DB_REQUEST_DONE;
        db_query_request_list *done = &query->fileinfo_requests[kind].done;
        bool was_empty = done->head == nullptr;
        _db_query_request_list_append(done, r);
        // Only the step from empty to non-empty posts an event: if three requests finish before
        // the list is emptied, the first posts and the other two just join it.
        if (was_empty) {
            LeaveCriticalSection(&query->lock);
            event_post(_db_query_fileinfo_cache_changed_proc, query);
            EnterCriticalSection(&query->lock);
        }
    }
    LeaveCriticalSection(&query->lock);
    // Posted on every exit, even when nothing was fetched since the last event.
    event_post(_db_query_fileinfo_cache_changed_proc, query);
}

}  // namespace

int _db_query_compare_request_item(const void *request, const void *item)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(static_cast<const db_query_request *>(request)->item);
    uintptr_t b = reinterpret_cast<uintptr_t>(item);
    // Gives -1, 0 or 1. Subtracting the addresses and narrowing to int could lose the sign on
    // 64-bit: 0x100000000 minus 0 would come out as 0.
    return (a > b) - (a < b);
}

// Compares bytes, case included, so both sides must already be lower-cased.
int _db_query_compare_typename_request_key(const void *request, const void *extension)
{
    return strcmp(static_cast<const db_query_request *>(request)->text, static_cast<const char *>(extension));
}

int _db_query_compare_extension_entry_key(const void *request, const void *extension)
{
    return _db_query_compare_typename_request_key(request, extension);
}

// Frees the block alone, which suits the kinds that own no image or type name.
void _db_query_free_request(db_query_request *request)
{
    mem_free(request);
}

void _db_query_free_thumbnail_request(db_query_request *request)
{
    if (request->thumbnail) db_query_thumbnail_free(request->thumbnail);
    mem_free(request);
}

void _db_query_free_typename_request(db_query_request *request)
{
    mem_free(request->type_name);
    mem_free(request);
}

// The number passed on selects the worker's running flag, priority and request kinds.
void _db_query_fileinfo_thread_proc(void *query)
{
    _worker(static_cast<db_query *>(query), 0);
}

void _db_query_icon_thread_proc(void *query)
{
    _worker(static_cast<db_query *>(query), 1);
}

void _db_query_thumbnail_thread_proc(void *query)
{
    _worker(static_cast<db_query *>(query), 2);
}

void _db_query_typename_thread_proc(void *query)
{
    _worker(static_cast<db_query *>(query), 3);
}

// The pointers are stored without a lock while the thumbnail worker reads them, so set them before
// requests are made. The three belong together: free and charge receive the images that load
// returned.
void db_query_set_thumbnail_functions(thumbnail_image *(*load)(const char *path),
                                      void (*free)(thumbnail_image *image),
                                      uint64_t (*charge)(const thumbnail_image *image))
{
    _thumbnail_loader = load;
    _thumbnail_freer = free;
    _thumbnail_charger = charge;
}

void db_query_thumbnail_free(thumbnail_image *image)
{
    if (image && _thumbnail_freer) _thumbnail_freer(image);
}

// A null image, or no charge function, counts as 0.
uint64_t db_query_thumbnail_charge(const thumbnail_image *image)
{
    return image && _thumbnail_charger ? _thumbnail_charger(image) : 0;
}

// Replaces the queued wishes with those of the given rows. In wanted, 0x1F covers the file data,
// 0x20 icons, 0x40 type names and 0x80 thumbnails.
void db_request_fileinfo(db_query *query, int32_t first, int32_t count, uint32_t wanted)
{
    struct db *db = query->db;
    if (!db->loaded || count <= 0) return;
    _db_wait(db, "db_request_fileinfo");
    // Values the index stores need no fetch. With wanted 0x9F and a layout storing bits 0x05, 0x9A
    // is left: one file-data request and one thumbnail request per item.
    wanted &= ~(db->layout.flags & 0x1F);

    EnterCriticalSection(&query->lock);
    const uint32_t step = ++query->fileinfo_step;
    if (query->needs_fileinfo_values) {
        // The query reads these values itself further down, so the queued requests are dropped at
        // once, with their index entries.
        _free_pending(query, DB_REQUEST_FILEINFO, false);
    } else {
        // Stale is a provisional mark: rows still on show turn it back to wanted in _want, and the
        // rest are freed after the walk.
        _mark_pending_stale(query, DB_REQUEST_FILEINFO);
        _mark_pending_stale(query, DB_REQUEST_ICON);
        _mark_pending_stale(query, DB_REQUEST_THUMBNAIL);
    }
    if (query->uses_type_names) {
        _free_pending(query, DB_REQUEST_TYPENAME, false);
    } else {
        _mark_pending_stale(query, DB_REQUEST_TYPENAME);
        _mark_pending_stale(query, DB_REQUEST_EXTENSION_ICON);
    }
    LeaveCriticalSection(&query->lock);

    // 64-bit sums keep first + count from overflowing. A negative first shortens the range: -5
    // with a count of 20 covers rows 0 to 14.
    int64_t begin = first < 0 ? 0 : first;
    int64_t end = (int64_t)first + count;
    int64_t total = _db_query_get_result_total(query);
    if (end > total) end = total;

    // A search that reads the values itself reads them for these rows now.
    for (int64_t i = begin; i < end && (query->uses_type_names || query->needs_fileinfo_values); i++) {
        // Done between the two locked sections, so that disk and shell reads do not hold up the
        // workers.
        db_result_item result;
        if (!_db_query_get_result(query, &result, (int32_t)i)) break;
        if (query->uses_type_names && !result.is_folder) _db_query_get_file_type_name(query, 0, result.item);
        if (query->needs_fileinfo_values) _db_query_get_fileinfo(query, result.is_folder, result.item);
    }
    // The loop above has just read these, so no request is made for them.
    if (query->uses_type_names) wanted &= ~0x40u;
    if (query->needs_fileinfo_values) wanted &= ~0x1Fu;

    utf8_buf extension;
    utf8_buf_init(&extension);
    EnterCriticalSection(&query->lock);
    for (int64_t i = begin; i < end; i++) {
        db_result_item result;
        if (!_db_query_get_result(query, &result, (int32_t)i)) break;
        void *item = result.item;
        if (!result.is_folder) {
            _db_query_lower_extension(&extension, item);
            if (extension.len) {
                // A copy for each row, since what the caches already know differs from one
                // extension or item to the next.
                uint32_t w = wanted;
                auto *entry = static_cast<extension_entry *>(
                    block_array_find(&query->extension_cache, _db_query_compare_typename_key, extension.buf));
                if (entry && (entry->flags & EXTENSION_TYPE_NAME_KNOWN)) w &= ~0x40u;
                if (entry && (entry->flags & EXTENSION_ICON_KNOWN)) w &= ~0x20u;
                if (w & 0x40)
                    _want(query, DB_REQUEST_TYPENAME, extension.buf,
                          [&] { return _request_new(DB_REQUEST_TYPENAME, extension.buf); });
                if (w & 0x20) {
                    _want(query, DB_REQUEST_EXTENSION_ICON, extension.buf, [&] {
                        db_query_request *r = _request_new(DB_REQUEST_EXTENSION_ICON, extension.buf);
                        // Preset so that a failed shell call still leaves a usable icon.
                        r->icon_index = os_file_icon_index;
                        return r;
                    });
                }
            }
        }
        // Items of a file list get no disk-based requests. The check comes after the extension
        // part, which needs only the name, so their type names and extension icons are still
        // requested.
        if (_db_item_is_in_file_list(db, result.is_folder, item)) continue;
        uint32_t w = wanted;
        auto *entry = static_cast<fileinfo_entry *>(
            block_array_find(&query->fileinfo_cache, _db_compare_entry_pointer, item));
        if (entry) {
            // Marks the cached entry as shown in the current step, even when nothing more has to
            // be fetched for it.
            entry->stamp = step;
            if (entry->flags & FILEINFO_LOADED) w &= ~0x1Fu;
            if (entry->flags & FILEINFO_ICON_KNOWN) w &= ~0x20u;
            if (entry->flags & FILEINFO_THUMBNAIL_KNOWN) w &= ~0x80u;
        }
        const int32_t kinds[3] = {DB_REQUEST_FILEINFO, DB_REQUEST_ICON, DB_REQUEST_THUMBNAIL};
        const uint32_t bits[3] = {0x1F, 0x20, 0x80};
        for (int k = 0; k < 3; k++) {
            // Any one bit of 0x1F is enough for a file-data request, which then brings all the
            // values.
            if (!(w & bits[k])) continue;
            _want(query, kinds[k], item, [&] { return _item_request(kinds[k], result.is_folder, item); });
        }
    }
    utf8_buf_kill(&extension);

    bool start[DB_QUERY_FILEINFO_WORKERS] = {};
    for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++) {
        // Whatever is still stale was asked for by no row in this walk. It goes before the list is
        // tested, so a worker is not started for leftovers.
        _free_pending(query, kind, true);
        int32_t worker = _worker_of_kind[kind];
        // Kinds 1 and 4 share the icon worker; the array makes sure it is started once even if
        // both have work.
        if (query->fileinfo_requests[kind].pending.head && !query->fileinfo_running[worker])
            start[worker] = true;
    }
    for (int32_t w = 0; w < DB_QUERY_FILEINFO_WORKERS; w++) {
        if (!start[w]) continue;
        // Set under the lock, before the thread exists: the worker's loop runs only while the flag
        // is set, and a later request sees the worker as taken.
        query->fileinfo_running[w] = 1;
        query->fileinfo_priority[w] = _worker_priority(w);
    }
    LeaveCriticalSection(&query->lock);

    // A worker whose flag was clear has left its loop: its thread only posts and ends.
    for (int32_t w = 0; w < DB_QUERY_FILEINFO_WORKERS; w++) {
        if (!start[w]) continue;
        // The previous thread is waited for before its place in fileinfo_threads is overwritten,
        // and outside the lock.
        _worker_waits[w](query);
        query->fileinfo_threads[w] = os_thread_create(_worker_procs[w], query);
    }
}

// The list's ends are untyped in the query's record, which does not know the request's type.
void _db_query_request_list_append(db_query_request_list *list, db_query_request *r)
{
    // Works on typed copies of the ends, which must be written back because linking can change
    // both.
    auto *head = static_cast<db_query_request *>(list->head),
         *tail = static_cast<db_query_request *>(list->tail);
    list_link_tail(&head, &tail, r);
    list->head = head;
    list->tail = tail;
}

void _db_query_request_list_unlink(db_query_request_list *list, db_query_request *r)
{
    auto *head = static_cast<db_query_request *>(list->head),
         *tail = static_cast<db_query_request *>(list->tail);
    list_unlink(&head, &tail, r);
    list->head = head;
    list->tail = tail;
    // With the links cleared, the request can be appended to another list, as the worker does with
    // the done list.
    r->next = r->prev = nullptr;
}
