// The File List Editor's document: entries, the scan of a folder, adding, removing and refreshing
// rows, and the sort by a column that keeps the selection.
#include "dialogs/editor.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/compare.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "db/db_interim.h"
#include "dialogs/editor_internal.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "os/sort.h"

// Block sizes are counted from this constant and not from sizeof, which would include name[1]:
// four 8-byte values, 4 bytes of attributes and 1 of flags make 37.
static_assert(offsetof(editor_entry, name) == EDITOR_ENTRY_FIXED_SIZE);

namespace {

constexpr int32_t EDITOR_FIRST_CAPACITY = 16384;

// Counts the terminator too: a 10-byte name takes 37 + 10 + 1 = 48. Making and freeing must agree
// on this number, because it picks the free list.
uint32_t _editor_entry_block_size(int32_t name_len)
{
    return EDITOR_ENTRY_FIXED_SIZE + (uint32_t)name_len + 1;
}

// A new entry that is not yet in the list.
editor_entry *_editor_entry_make(editor *e, const char *name, int32_t name_len, const file_info *fi)
{
    uint32_t size = _editor_entry_block_size(name_len);
    editor_entry *entry;
    uint8_t flags = 0;
    // A name of 218 bytes gives 256 and goes to the heap; 217 gives 255, the largest size with a
    // free list, so the index below stays inside free_lists.
    if (size >= EDITOR_ENTRY_HEAP_SIZE) {
        entry = (editor_entry *)mem_alloc(size);
        flags = EDITOR_ENTRY_HEAP;
    } else if (e->free_lists[size]) {
        entry = e->free_lists[size];
        // The start of a freed block holds the link to the next one, so it is read before the
        // fields below overwrite it.
        e->free_lists[size] = *(editor_entry **)entry;
    } else {
        entry = (editor_entry *)chunk_pool_alloc(&e->pool, size, EDITOR_ENTRY_HEAP_SIZE);
    }
    entry->size = fi->size;
    entry->date_modified = fi->date_modified;
    entry->date_created = fi->date_created;
    entry->date_accessed = fi->date_accessed;
    entry->attributes = fi->attributes;
    entry->flags = flags;
    memcpy(entry->name, name, (size_t)name_len);
    entry->name[name_len] = 0;
    return entry;
}

// The caller must drop its own pointer to the entry. A pool block goes on the free list of its
// size, ready for the next entry of exactly that size.
void _editor_entry_free(editor *e, editor_entry *entry)
{
    if (entry->flags & EDITOR_ENTRY_HEAP) {
        mem_free(entry);
        return;
    }
    // The size is not stored but worked out again from the name, so a name must keep its length as
    // long as its entry lives.
    uint32_t size = _editor_entry_block_size((int32_t)strlen(entry->name));
    *(editor_entry **)entry = e->free_lists[size];
    e->free_lists[size] = entry;
}

// Room for n more pointers.
void _editor_reserve(editor *e, int32_t n)
{
    if (e->count + n <= e->capacity) return;
    // With a full array of 16384 rows and 20000 more wanted, doubling gives 32768, still short of
    // 36384, so the loop goes on to 65536.
    int32_t capacity = e->capacity ? e->capacity * 2 : EDITOR_FIRST_CAPACITY;
    while (capacity < e->count + n) capacity *= 2;
    editor_entry **entries = (editor_entry **)mem_alloc((uint64_t)capacity * sizeof(editor_entry *));
    if (e->count) memcpy(entries, e->entries, (size_t)e->count * sizeof(editor_entry *));
    if (e->entries) mem_free(e->entries);
    e->entries = entries;
    e->capacity = capacity;
}

// ----------------------------------------------------------------------------------------------
// Selection

int _editor_compare_index(const void *item, const void *key)
{
    // The selection stores row indexes as the pointer values themselves, so the casts read numbers
    // and nothing is dereferenced.
    intptr_t a = (intptr_t)item, b = (intptr_t)key;
    return a < b ? -1 : a > b;
}

// A growable list of pointers for runs of new entries and copies of the selection.
struct editor_ptr_list {
    void **items;
    int32_t count;
    int32_t capacity;
};

// Doubles the array from 1024 when it is full. Only the pointer is stored; what it points at is
// not copied.
void _editor_ptr_list_push(editor_ptr_list *list, void *item)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 1024;
        void **items = (void **)mem_alloc((uint64_t)capacity * sizeof(void *));
        if (list->count) memcpy(items, list->items, (size_t)list->count * sizeof(void *));
        if (list->items) mem_free(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = item;
}

// Frees the array but not the items, and leaves an empty list that can be pushed to again.
void _editor_ptr_list_kill(editor_ptr_list *list)
{
    if (list->items) mem_free(list->items);
    *list = {};
}

// Refills the selection, in one sequential pass, with the indexes of the list (ascending).
void _editor_selection_set(editor *e, const editor_ptr_list *indexes)
{
    block_array_clear(&e->selection);
    if (!indexes->count) return;
    void **cursor = nullptr, **block_end = nullptr;
    for (int32_t i = 0; i < indexes->count; i++) {
        // Both pointers start null, so the first index opens a block too; after that one is opened
        // whenever BLOCK_ARRAY_SLOTS indexes have been written.
        if (cursor == block_end) {
            cursor = block_array_append_block(&e->selection);
            block_end = cursor + BLOCK_ARRAY_SLOTS;
        }
        *cursor++ = indexes->items[i];
    }
    // The last block may be only partly filled, which the finish call can tell from cursor and
    // block_end.
    block_array_append_finish(&e->selection, cursor, block_end);
}

// The selected indexes in ascending order.
void _editor_selection_get(const editor *e, editor_ptr_list *out)
{
    int32_t block, slot;
    void *item;
    if (!block_array_get_ex(&e->selection, 0, &block, &slot, &item)) return;
    do _editor_ptr_list_push(out, item);
    while (block_array_next_ex(&e->selection, &block, &slot, &item));
}

// Inserts a run of new entries before row index with one move. The selection, focus and anchor
// stay on their entries: marks at or after the row move down by the run's length.
void _editor_insert_run(editor *e, int32_t index, const editor_ptr_list *run)
{
    int32_t n = run->count;
    if (!n) return;
    _editor_reserve(e, n);
    memmove(e->entries + index + n, e->entries + index, (size_t)(e->count - index) * sizeof(editor_entry *));
    memcpy(e->entries + index, run->items, (size_t)n * sizeof(editor_entry *));
    e->count += n;
    // The count already includes the run, so this holds when the run was appended: no row moved
    // and the marks stand.
    if (index == e->count - n) return;
    // Inserting 3 rows before row 5 takes a focus on 5 to 8 and leaves one on 4. A focus of -1
    // stays -1.
    if (e->focus >= index) e->focus += n;
    if (e->anchor >= index) e->anchor += n;
    editor_ptr_list selected = {};
    _editor_selection_get(e, &selected);
    // The indexes ascend, so the last is the largest; if it lies before the insertion point, no
    // index changes and the rewrite is skipped.
    if (selected.count && (intptr_t)selected.items[selected.count - 1] >= index) {
        for (int32_t i = 0; i < selected.count; i++)
            if ((intptr_t)selected.items[i] >= index)
                selected.items[i] = (void *)((intptr_t)selected.items[i] + n);
        _editor_selection_set(e, &selected);
    }
    _editor_ptr_list_kill(&selected);
}

// ----------------------------------------------------------------------------------------------
// Scanning

// A listing open on the scan's heap stack: its search handle and the length of its folder path.
struct editor_scan_frame {
    HANDLE find;
    int32_t path_len;
};

// Lists the folder's subtree into the run in the order of a recursive scan: each folder entry
// followed at once by its subtree. The open listings live on a heap stack, so no depth of folders
// reaches the thread's stack.
void _editor_scan_into(editor *e, const char *folder, editor_ptr_list *run)
{
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_copy_utf8(&path, folder);
    // The length of the starting folder's path, kept apart because path grows and shrinks during
    // the scan.
    int32_t top_len = path.len;
    utf8_buf name;
    utf8_buf_init(&name);
    file_info fi;
    editor_scan_frame *stack = nullptr;
    int32_t depth = 0, stack_capacity = 0;

    // The length without the wildcard; the frame keeps it so that found names are joined to the
    // folder and not to the search pattern.
    int32_t open_len = path.len;
    utf8_buf_cat_counted(&path, "\\*", 2);
    HANDLE find = os_find_first(path.buf, &name, &fi);
    // From here on, have tells whether name and fi hold a result that is still to be handled.
    int have = find != INVALID_HANDLE_VALUE;
    for (;;) {
        // A valid handle here is a listing that was just opened. It is pushed once, then find is
        // reset so the next pass does not push it again.
        if (find != INVALID_HANDLE_VALUE) {
            if (depth == stack_capacity) {
                stack_capacity = stack_capacity ? stack_capacity * 2 : 16;
                editor_scan_frame *grown =
                    (editor_scan_frame *)mem_alloc((uint64_t)stack_capacity * sizeof(editor_scan_frame));
                if (depth) memcpy(grown, stack, (size_t)depth * sizeof(editor_scan_frame));
                if (stack) mem_free(stack);
                stack = grown;
            }
            stack[depth++] = {find, open_len};
            find = INVALID_HANDLE_VALUE;
        }
        // Reached with no frame when the starting folder could not be listed; the run then gains
        // nothing.
        if (!depth) break;
        editor_scan_frame *top = &stack[depth - 1];
        // The top listing has run out. Its handle is closed and the parent steps past the folder
        // whose subtree has just been finished.
        if (!have) {
            FindClose(top->find);
            depth--;
            if (!depth) break;
            have = os_find_next(stack[depth - 1].find, &name, &fi);
            continue;
        }
        const char *n = name.buf;
        // Matches exactly "." and "..", which would lead the scan back into folders it is already
        // in. A name such as ".git" passes.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) {
            have = os_find_next(top->find, &name, &fi);
            continue;
        }
        // The path may still carry a deeper name or a wildcard. After "C:\a\b\x.txt", a frame with
        // path_len 4 cuts it back to "C:\a" before the next name is joined.
        path.len = top->path_len;
        path.buf[path.len] = 0;
        utf8_buf_cat_char(&path, '\\');
        utf8_buf_cat_counted(&path, name.buf, name.len);
        // Made before the folder is opened, so that its row precedes its contents and because the
        // next find writes over name and fi.
        _editor_ptr_list_push(run, _editor_entry_make(e, path.buf, path.len, &fi));
        if ((fi.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            os_folder_may_enter(path.buf, top_len, fi.attributes)) {
            open_len = path.len;
            utf8_buf_cat_counted(&path, "\\*", 2);
            find = os_find_first(path.buf, &name, &fi);
            // On success name holds the subfolder's first result and have is still 1. A folder
            // that cannot be listed keeps its row, and the scan moves to its next sibling.
            if (find != INVALID_HANDLE_VALUE) continue;
        }
        have = os_find_next(top->find, &name, &fi);
    }
    if (stack) mem_free(stack);
    utf8_buf_kill(&name);
    utf8_buf_kill(&path);
}

// ----------------------------------------------------------------------------------------------
// Comparators

int _editor_is_folder(const editor_entry *entry)
{
    return (entry->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Compares without subtracting: a difference of 0x100000000 cut down to an int would be 0 and pass
// for equal.
int _editor_compare_u64(uint64_t a, uint64_t b)
{
    return a < b ? -1 : a > b;
}

// Folders before files: the sign when the kinds differ, else 0.
int _editor_compare_kind(const editor_entry *a, const editor_entry *b)
{
    return _editor_is_folder(b) - _editor_is_folder(a);
}

// The last tie-break of the column orders. Names are full paths, and two that differ only in case
// compare as equal.
int _editor_compare_names(const editor_entry *a, const editor_entry *b)
{
    return utf8_compare_nocase(a->name, b->name);
}

// Folders are ordered by their dates as well, unlike in the size and extension orders, where they
// go by name alone.
int _editor_compare_date(const editor_entry *a, const editor_entry *b, uint64_t a_date, uint64_t b_date)
{
    int r = _editor_compare_kind(a, b);
    if (r) return r;
    r = _editor_compare_u64(a_date, b_date);
    return r ? r : _editor_compare_names(a, b);
}

// The Type column sorts on a copy: each item pairs an entry with its type name, looked up once per
// distinct extension before the sort, so the worker threads never call the shell.
struct editor_typed_entry {
    const char *type;
    editor_entry *entry;
};

// Takes pointers to editor_typed_entry, not to editor_entry, so it fits only the items array built
// in _editor_sort_by_type.
int _editor_compare_typed(const void *a, const void *b)
{
    const editor_typed_entry *x = (const editor_typed_entry *)a;
    const editor_typed_entry *y = (const editor_typed_entry *)b;
    int r = _editor_compare_kind(x->entry, y->entry);
    if (r) return r;
    r = utf8_compare_nocase(x->type, y->type);
    return r ? r : _editor_compare_names(x->entry, y->entry);
}

int _editor_compare_typed_descending(const void *a, const void *b)
{
    return _editor_compare_typed(b, a);
}

// Swapping the arguments reverses the whole order, kind and name included: folders come after
// files, and rows with equal keys run from the last name to the first.
template <sort_compare_func F> int _editor_descending(const void *a, const void *b)
{
    return F(b, a);
}

// The columns sorted in place; Type (null here) sorts through its typed copy.
constexpr sort_compare_func EDITOR_ASCENDING[EDITOR_COLUMN_COUNT] = {
    _editor_compare_filename,      _editor_compare_size,         _editor_compare_extension,  nullptr,
    _editor_compare_date_modified, _editor_compare_date_created, _editor_compare_attributes,
};

// Indexed by editor_column, so both tables must follow the enum's order. The null at Type is why
// _editor_sort branches on that column before it looks here.
constexpr sort_compare_func EDITOR_DESCENDING[EDITOR_COLUMN_COUNT] = {
    _editor_descending<_editor_compare_filename>,      _editor_descending<_editor_compare_size>,
    _editor_descending<_editor_compare_extension>,     nullptr,
    _editor_descending<_editor_compare_date_modified>, _editor_descending<_editor_compare_date_created>,
    _editor_descending<_editor_compare_attributes>,
};

// Sorts by Type through the typed copy.
void _editor_sort_by_type(editor *e, int ascending)
{
    std::unordered_map<std::string_view, char *> types;
    char *folder_type = nullptr;
    utf8_buf type;
    utf8_buf_init(&type);
    editor_typed_entry *typed =
        (editor_typed_entry *)mem_alloc((uint64_t)e->count * sizeof(editor_typed_entry));
    // The sort moves only these pointers. They point into typed, which must stay in place until
    // the order has been read back.
    void **items = (void **)mem_alloc((uint64_t)e->count * sizeof(void *));
    for (int32_t i = 0; i < e->count; i++) {
        editor_entry *entry = e->entries[i];
        char **slot;
        if (_editor_is_folder(entry)) {
            slot = &folder_type;
        } else {
            // The key is a view and not a copy, so the names must outlive the map; only pointers
            // are reordered here and no entry is freed. Extensions that differ in case get
            // separate slots.
            slot = &types[std::string_view(path_get_extension(entry->name))];
        }
        // The first file of an extension, or the first folder, asks the shell and the others share
        // the answer: 5000 files ending in "txt" cost one lookup. The buffer is reused, hence the
        // copy.
        if (!*slot) {
            os_shell_get_type_name(entry->name, entry->attributes, &type);
            *slot = utf8_alloc_counted(type.buf, type.len);
        }
        typed[i] = {*slot, entry};
        items[i] = &typed[i];
    }
    sort_multithreaded(items, e->count, ascending ? _editor_compare_typed : _editor_compare_typed_descending);
    for (int32_t i = 0; i < e->count; i++) e->entries[i] = ((editor_typed_entry *)items[i])->entry;
    mem_free(items);
    mem_free(typed);
    for (auto &pair : types) mem_free(pair.second);
    if (folder_type) mem_free(folder_type);
    utf8_buf_kill(&type);
}

}  // namespace

// ----------------------------------------------------------------------------------------------

int _editor_compare_filename(const void *a, const void *b)
{
    // The sort passes the array's items themselves, here entry pointers, and not the addresses of
    // their slots as qsort would.
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    int r = _editor_compare_kind(x, y);
    return r ? r : _editor_compare_names(x, y);
}

// Once the kinds are equal, testing x alone is enough. Folders skip the size and are ordered by
// name.
int _editor_compare_size(const void *a, const void *b)
{
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    int r = _editor_compare_kind(x, y);
    if (r) return r;
    if (!_editor_is_folder(x)) r = _editor_compare_u64(x->size, y->size);
    return r ? r : _editor_compare_names(x, y);
}

// Folders skip the extension, so one called "v1.2" is placed by its name and not by what follows
// the dot.
int _editor_compare_extension(const void *a, const void *b)
{
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    int r = _editor_compare_kind(x, y);
    if (r) return r;
    if (!_editor_is_folder(x))
        r = utf8_compare_nocase(path_get_extension(x->name), path_get_extension(y->name));
    return r ? r : _editor_compare_names(x, y);
}

int _editor_compare_date_modified(const void *a, const void *b)
{
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    return _editor_compare_date(x, y, x->date_modified, y->date_modified);
}

int _editor_compare_date_created(const void *a, const void *b)
{
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    return _editor_compare_date(x, y, x->date_created, y->date_created);
}

// The bits are turned into letters and compared as text, so rows follow the spelling and not the
// numeric value of the attributes.
int _editor_compare_attributes(const void *a, const void *b)
{
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    int r = _editor_compare_kind(x, y);
    if (r) return r;
    char x_letters[16], y_letters[16];
    file_attributes_to_letters(x_letters, x->attributes);
    file_attributes_to_letters(y_letters, y->attributes);
    r = strcmp(x_letters, y_letters);
    return r ? r : _editor_compare_names(x, y);
}

// Gives the order of _editor_compare_typed but asks the shell for both types on every call where
// the kinds match, so the cost grows with the comparisons and not with the extensions.
int _editor_compare_type_uncached(const void *a, const void *b)
{
    const editor_entry *x = (const editor_entry *)a, *y = (const editor_entry *)b;
    int r = _editor_compare_kind(x, y);
    if (r) return r;
    utf8_buf x_type, y_type;
    utf8_buf_init(&x_type);
    utf8_buf_init(&y_type);
    os_shell_get_type_name(x->name, x->attributes, &x_type);
    os_shell_get_type_name(y->name, y->attributes, &y_type);
    r = utf8_compare_nocase(x_type.buf, y_type.buf);
    utf8_buf_kill(&x_type);
    utf8_buf_kill(&y_type);
    return r ? r : _editor_compare_names(x, y);
}

// ----------------------------------------------------------------------------------------------

void editor_init(editor *e)
{
    memset(e, 0, sizeof *e);
    chunk_pool_init(&e->pool);
    block_array_init(&e->selection);
    // Zero would name a real column, and likewise a real row for the focus, so both need -1 after
    // the memset.
    e->sort_column = -1;
    e->sort_ascending = 1;
    e->focus = -1;
}

// The rows go first, because _editor_clear reads the flags of entries that may lie in pool memory.
void editor_kill(editor *e)
{
    _editor_clear(e);
    chunk_pool_kill(&e->pool);
    block_array_kill(&e->selection);
    if (e->last_opened_file) mem_free(e->last_opened_file);
    if (e->last_added_folder) mem_free(e->last_added_folder);
    e->last_opened_file = nullptr;
    e->last_added_folder = nullptr;
}

// Inserting in the middle leaves the marks on other rows than before, as their indexes are not
// shifted. The adding functions below append at count, where nothing needs shifting.
editor_entry *editor_entry_insert(editor *e, int32_t index, const char *name, const file_info *fi)
{
    editor_entry *entry = _editor_entry_make(e, name, (int32_t)strlen(name), fi);
    _editor_reserve(e, 1);
    memmove(e->entries + index + 1, e->entries + index, (size_t)(e->count - index) * sizeof(editor_entry *));
    e->entries[index] = entry;
    e->count++;
    return entry;
}

// The index is both the stored item and the search key, which keeps the selection ascending.
void _editor_select(editor *e, int32_t index)
{
    block_array_insert(&e->selection, _editor_compare_index, (void *)(intptr_t)index,
                       (void *)(intptr_t)index);
}

// Returns the index just past the new rows: 5 entries inserted at 3 give 8. The folder itself gets
// no row, and one that cannot be listed gives back index unchanged.
int32_t _editor_scan_folder(editor *e, int32_t index, const char *folder)
{
    editor_ptr_list run = {};
    _editor_scan_into(e, folder, &run);
    _editor_insert_run(e, index, &run);
    int32_t after = index + run.count;
    _editor_ptr_list_kill(&run);
    return after;
}

void _editor_add_folder_path(editor *e, const char *path)
{
    e->last_added_folder = utf8_realloc_copy(e->last_added_folder, path);
    utf8_buf name;
    utf8_buf_init(&name);
    utf8_buf_copy_strip_separator(&name, path);
    // A find on "X\" finds nothing, so a folder is asked for by its name without the separator;
    // a drive keeps its root, which the query reads as one.
    file_info fi;
    os_file_get_info(path_is_drive_only(name.buf) ? path : name.buf, &fi);
    fi.size = FILE_INFO_NOT_AVAILABLE;
    // The folder's own row goes in first, so the count passed to the scan is already the place
    // right after it.
    editor_entry_insert(e, e->count, name.buf, &fi);
    _editor_scan_folder(e, e->count, name.buf);
    utf8_buf_kill(&name);
    e->modified = 1;
}

// The result is a series of null-terminated strings closed by an empty one. A single string is a
// full path; otherwise the first is the folder, so "C:\a", "x.txt", "y.txt" adds C:\a\x.txt and
// C:\a\y.txt. Even a single path needs the closing empty string, since names is read past its
// terminator.
void _editor_add_file_names(editor *e, const char *result)
{
    const char *first = result;
    const char *names = first + strlen(first) + 1;
    file_info fi;
    if (!*names) {
        os_file_get_info(first, &fi);
        editor_entry_insert(e, e->count, first, &fi);
    } else {
        utf8_buf path;
        utf8_buf_init(&path);
        for (; *names; names += strlen(names) + 1) {
            utf8_buf_copy_utf8(&path, first);
            // A drive root such as "C:\" already ends in a separator, and a second one would end
            // up in the stored name.
            if (!path_has_trailing_separator(first)) utf8_buf_cat_char(&path, '\\');
            utf8_buf_cat_utf8(&path, names);
            os_file_get_info(path.buf, &fi);
            editor_entry_insert(e, e->count, path.buf, &fi);
        }
        utf8_buf_kill(&path);
    }
    e->modified = 1;
}

void _editor_drop_files_at(editor *e, HDROP drop, int32_t row)
{
    // For the index 0xFFFFFFFF, DragQueryFileW returns the number of dropped items instead of a
    // name.
    UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (!n) return;
    // A row outside the list, such as -1, means the drop is appended.
    if (row < 0 || row >= e->count) row = e->count;
    // Everything dropped is gathered into one run, so the rows behind it and the marks move only
    // once, however many items there are.
    editor_ptr_list run = {};
    utf8_buf dropped, path;
    utf8_buf_init(&dropped);
    utf8_buf_init(&path);
    for (UINT i = 0; i < n; i++) {
        os_shell_drag_query_file(&dropped, drop, i);
        utf8_buf_copy_strip_separator(&path, dropped.buf);
        file_info fi;
        os_file_get_info(path.buf, &fi);
        int folder = (fi.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder) fi.size = FILE_INFO_NOT_AVAILABLE;
        _editor_ptr_list_push(&run, _editor_entry_make(e, path.buf, path.len, &fi));
        if (folder) _editor_scan_into(e, path.buf, &run);
    }
    _editor_insert_run(e, row, &run);
    _editor_ptr_list_kill(&run);
    utf8_buf_kill(&path);
    utf8_buf_kill(&dropped);
    e->modified = 1;
}

void _editor_remove_selected(editor *e)
{
    if (e->selection.count == 0) return;
    editor_ptr_list selected = {};
    _editor_selection_get(e, &selected);
    int32_t f = e->focus < 0 ? 0 : e->focus;
    int32_t a = e->anchor;
    // The below counts are the removed rows ahead of the focus and the anchor. With rows 2, 3 and
    // 5 selected and the focus on 5, below_f is 2 and the focus goes to 3, where the old row 6 now
    // sits.
    int32_t below_f = 0, below_a = 0, kept = 0, next = 0;
    for (int32_t i = 0; i < e->count; i++) {
        // Both the rows and the selected indexes ascend, so one step through each finds every
        // match without a search.
        if (next < selected.count && (intptr_t)selected.items[next] == i) {
            next++;
            if (i < f) below_f++;
            if (i < a) below_a++;
            _editor_entry_free(e, e->entries[i]);
        } else {
            // kept is never above i, so the rows close up in place without overwriting a pointer
            // that is still to be read.
            e->entries[kept++] = e->entries[i];
        }
    }
    _editor_ptr_list_kill(&selected);
    e->count = kept;
    block_array_clear(&e->selection);
    e->anchor = a - below_a;
    _editor_list_set_focus(e, f - below_f);
    if (e->count == 0) _editor_clear(e);
    _editor_update_edit_menu(e);
    _editor_refresh(e);
    // Set last, because _editor_clear resets it to 0 when the final row has gone.
    e->modified = 1;
}

// Reads the values of the selected rows again in place. Names and positions stay, so a sorted list
// is not reordered even when a value it was sorted by changes.
void _editor_read_extended_information(editor *e)
{
    if (e->selection.count == 0) return;
    HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_READING);
    int32_t block, slot;
    void *item;
    if (block_array_get_ex(&e->selection, 0, &block, &slot, &item)) {
        do {
            _editor_list_invalidate_row(e, (int32_t)(intptr_t)item);
            editor_entry *entry = e->entries[(intptr_t)item];
            file_info fi;
            os_file_get_info(entry->name, &fi);
            if (fi.attributes & FILE_ATTRIBUTE_DIRECTORY) fi.size = FILE_INFO_NOT_AVAILABLE;
            entry->size = fi.size;
            entry->date_modified = fi.date_modified;
            entry->date_created = fi.date_created;
            entry->date_accessed = fi.date_accessed;
            entry->attributes = fi.attributes;
        } while (block_array_next_ex(&e->selection, &block, &slot, &item));
    }
    _editor_busy_end(e, previous);
    _editor_update_status(e);
    e->modified = 1;
}

// Leaves an empty document that can be filled again; last_opened_file and last_added_folder
// survive. Only heap rows are freed one by one, while pool rows go together with the pool, so the
// loop must run before the pool is cleared.
void _editor_clear(editor *e)
{
    for (int32_t i = 0; i < e->count; i++)
        if (e->entries[i]->flags & EDITOR_ENTRY_HEAP) mem_free(e->entries[i]);
    if (e->entries) mem_free(e->entries);
    e->entries = nullptr;
    e->count = 0;
    e->capacity = 0;
    if (e->file_name) mem_free(e->file_name);
    e->file_name = nullptr;
    if (e->menu_help_text) mem_free(e->menu_help_text);
    e->menu_help_text = nullptr;
    chunk_pool_clear(&e->pool);
    // These lists point into the pool memory just cleared; a stale link would hand out a block the
    // pool may give to another entry.
    memset(e->free_lists, 0, sizeof e->free_lists);
    e->sort_column = -1;
    e->modified = 0;
    e->focus = -1;
    e->anchor = 0;
    block_array_clear(&e->selection);
}

// The column indexes the comparator tables, so it must be one of the editor_column kinds below
// EDITOR_COLUMN_COUNT.
void _editor_sort(editor *e, int column)
{
    if (e->count == 0) {
        e->modified = 1;
        return;
    }
    int ascending;
    // Sorting by the current column again flips the direction. Another column starts ascending,
    // except that size and dates start descending when their setting is on.
    if (column == e->sort_column) {
        ascending = !e->sort_ascending;
    } else {
        ascending = 1;
        if (column == EDITOR_COLUMN_SIZE && config_tristate_is_on(size_descending_first)) ascending = 0;
        if ((column == EDITOR_COLUMN_DATE_MODIFIED || column == EDITOR_COLUMN_DATE_CREATED) &&
            config_tristate_is_on(date_descending_first))
            ascending = 0;
    }
    HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_SORTING);
    // Indexes lose their meaning once the rows move, but entries stay at their addresses. The
    // focus and anchor are therefore remembered by pointer and the selection by a flag in each
    // entry.
    editor_entry *focused = e->focus >= 0 && e->focus < e->count ? e->entries[e->focus] : nullptr;
    editor_entry *anchored = e->anchor >= 0 && e->anchor < e->count ? e->entries[e->anchor] : nullptr;
    int32_t block, slot;
    void *item;
    if (block_array_get_ex(&e->selection, 0, &block, &slot, &item)) {
        do e->entries[(intptr_t)item]->flags |= EDITOR_ENTRY_SELECTED;
        while (block_array_next_ex(&e->selection, &block, &slot, &item));
    }

    if (column == EDITOR_COLUMN_TYPE)
        _editor_sort_by_type(e, ascending);
    else
        sort_multithreaded((void **)e->entries, e->count,
                           ascending ? EDITOR_ASCENDING[column] : EDITOR_DESCENDING[column]);

    // The rows are visited in ascending order, so the new indexes come out as
    // _editor_selection_set needs them. The same pass clears each flag, or the next sort would
    // select these rows again.
    editor_ptr_list selected = {};
    for (int32_t i = 0; i < e->count; i++) {
        // The sorted order visits the blocks out of memory order: ask for them ahead.
        if (i + 16 < e->count) __builtin_prefetch(&e->entries[i + 16]->flags);
        editor_entry *entry = e->entries[i];
        if (entry == focused) e->focus = i;
        if (entry == anchored) e->anchor = i;
        if (entry->flags & EDITOR_ENTRY_SELECTED) {
            entry->flags &= (uint8_t)~EDITOR_ENTRY_SELECTED;
            _editor_ptr_list_push(&selected, (void *)(intptr_t)i);
        }
    }
    _editor_selection_set(e, &selected);
    _editor_ptr_list_kill(&selected);
    _editor_busy_end(e, previous);
    _editor_invalidate_list(e);
    _editor_update_status(e);
    e->sort_column = column;
    e->sort_ascending = ascending;
    e->modified = 1;
}
