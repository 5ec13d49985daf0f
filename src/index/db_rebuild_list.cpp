// File-list rows gathered as a tree. A list names each row by its full path, and the records are
// made in the order of those paths, a folder before its contents; sorting a million full paths by
// comparing them took seconds. Here every parent path of a row becomes a folder once, found by its
// parent and its name, so that a row keeps only its name; the order then comes from sorting the
// names, seven bytes at a time, and walking them folder by folder.
#include <cstring>

#include "base/debug.h"
#include "base/mem.h"
#include "base/pool.h"
#include "index/db_rebuild_internal.h"
#include "os/sort.h"

namespace {

struct _list_row {
    void *made;               // what the list's maker made of the row when it was added
    _list_row *next_at_path;  // the next row with the same full path, in the order added
    int32_t parent;           // folder index, -1 at the top
    int32_t number;           // in the order added
    int32_t name_length;
    int32_t is_folder;
    char name[1];
};

struct _list_folder {
    const char *name;
    int32_t name_length;
    int32_t parent;  // -1 at the top
    uint64_t hash;
    _list_row *first_row;  // rows whose full path is this folder's own
    _list_row *last_row;
};

// A name's bytes as the order of full paths ranks them: '\' (which only a top's "\\server" holds)
// below every other byte, the end of the name below that.
struct _list_byte_order {
    uint8_t rank[256];
    constexpr _list_byte_order() : rank()
    {
        for (int b = 0; b < 256; b++)
            rank[b] = static_cast<uint8_t>(b == '\\' ? 1 : b < '\\' && b ? b + 1 : b);
    }
};
constexpr _list_byte_order _list_order;

uint64_t _list_hash(int32_t parent, const char *name, int32_t length)
{
    uint64_t h = 0xCBF29CE484222325ull ^
                 (static_cast<uint64_t>(static_cast<uint32_t>(parent)) * 0x9E3779B97F4A7C15ull);
    for (int32_t i = 0; i < length; i++) h = (h ^ static_cast<uint8_t>(name[i])) * 0x100000001B3ull;
    return h ^ (h >> 29);
}

// Eight bytes at a time, for the parent paths of rows.
uint64_t _list_hash_path(const char *path, int32_t length)
{
    uint64_t h = static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull;
    int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, path + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, path + i, static_cast<size_t>(length - i));
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// A parent path seen before, with its folder: a row whose folder was met before takes it by one
// look-up rather than one a component, which matters where rows do not come folder by folder.
// Longer paths are looked up a component at a time only, so that deep chains keep no copies of
// their paths.
struct _list_shortcut {
    const char *path;
    int32_t length;
    int32_t folder;
    uint64_t hash;
};
constexpr int32_t _LIST_SHORTCUT_LONGEST = 1024;

// Entries kept in an array, found by hash: open addressing, a slot holding the entry's number + 1
// (0 when empty), at most half the slots in use so that the probes stay short.
struct _list_index {
    int32_t *slots;
    uint32_t mask;
    int32_t count;
};

void _list_index_init(_list_index *index, uint32_t slot_count)
{
    index->slots = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * slot_count));
    memset(index->slots, 0, sizeof(int32_t) * slot_count);
    index->mask = slot_count - 1;
    index->count = 0;
}

void _list_index_place(_list_index *index, int32_t entry, uint64_t hash)
{
    uint32_t s = static_cast<uint32_t>(hash) & index->mask;
    while (index->slots[s]) s = (s + 1) & index->mask;
    index->slots[s] = entry + 1;
}

// Adds the entry numbered count (entries come in order); hash_of gives any entry's hash.
template <class Hash> void _list_index_add(_list_index *index, int32_t entry, Hash hash_of)
{
    if (static_cast<uint32_t>(index->count + 1) * 2 > index->mask + 1) {
        mem_free(index->slots);
        _list_index_init(index, (index->mask + 1) * 2);
        for (int32_t e = 0; e < entry; e++) _list_index_place(index, e, hash_of(e));
        index->count = entry;
    }
    _list_index_place(index, entry, hash_of(entry));
    index->count++;
}

// The entry with the hash that matches, or -1.
template <class Match> int32_t _list_index_find(const _list_index *index, uint64_t hash, Match matches)
{
    for (uint32_t s = static_cast<uint32_t>(hash) & index->mask;; s = (s + 1) & index->mask) {
        int32_t entry = index->slots[s] - 1;
        if (entry < 0 || matches(entry)) return entry;
    }
}

// Room for one more item behind used ones, doubling.
template <class T> void _list_grow(T **items, int32_t *room, int32_t used)
{
    if (used < *room) return;
    *room = *room ? *room * 2 : 64;
    T *grown = static_cast<T *>(mem_alloc(sizeof(T) * static_cast<uint64_t>(*room)));
    if (used) memcpy(static_cast<void *>(grown), *items, sizeof(T) * static_cast<size_t>(used));
    mem_free(*items);
    *items = grown;
}

// Below this many items, or this many bytes into the names, a run sorts by whole compares.
constexpr int32_t _LIST_RUN_COMPARED = 48;
constexpr int32_t _LIST_DEPTH_COMPARED = 256;

}  // namespace

struct rebuild_list {
    void *context;
    rebuild_list_make make;
    chunk_pool pool;
    ptr_page_list rows;
    _list_folder *folders;
    int32_t folder_count;
    int32_t folder_room;
    _list_index by_name;  // the folders by parent and name
    _list_shortcut *shortcuts;
    int32_t shortcut_count;
    int32_t shortcut_room;
    _list_index by_path;  // the shortcuts by parent path
    int32_t *chain;       // the folders of the last row's path, top first
    int32_t chain_depth;
    int32_t chain_room;
};

namespace {

// Pieces of the pool stay whole multiples of eight bytes, so that every row's information lies
// aligned.
void *_list_pool_alloc(rebuild_list *list, uint32_t size)
{
    return chunk_pool_alloc(&list->pool, (size + 7) & ~7u, 4096);
}

char *_list_pool_copy(rebuild_list *list, const char *bytes, int32_t length)
{
    char *copy = static_cast<char *>(_list_pool_alloc(list, static_cast<uint32_t>(length)));
    memcpy(copy, bytes, static_cast<size_t>(length));
    return copy;
}

int32_t _list_find(const rebuild_list *list, int32_t parent, const char *name, int32_t length, uint64_t hash)
{
    return _list_index_find(&list->by_name, hash, [&](int32_t f) {
        const _list_folder *folder = &list->folders[f];
        return folder->hash == hash && folder->parent == parent && folder->name_length == length &&
               mem_compare(folder->name, name, static_cast<uint64_t>(length)) == 0;
    });
}

int32_t _list_shortcut_find(const rebuild_list *list, const char *path, int32_t length, uint64_t hash)
{
    int32_t k = _list_index_find(&list->by_path, hash, [&](int32_t k) {
        const _list_shortcut *shortcut = &list->shortcuts[k];
        return shortcut->hash == hash && shortcut->length == length &&
               mem_compare(shortcut->path, path, static_cast<uint64_t>(length)) == 0;
    });
    return k < 0 ? -1 : list->shortcuts[k].folder;
}

void _list_shortcut_add(rebuild_list *list, const char *path, int32_t length, uint64_t hash, int32_t folder)
{
    _list_grow(&list->shortcuts, &list->shortcut_room, list->shortcut_count);
    int32_t k = list->shortcut_count++;
    list->shortcuts[k] = {_list_pool_copy(list, path, length), length, folder, hash};
    _list_index_add(&list->by_path, k, [&](int32_t i) { return list->shortcuts[i].hash; });
}

int32_t _list_folder_get(rebuild_list *list, int32_t parent, const char *name, int32_t length)
{
    uint64_t hash = _list_hash(parent, name, length);
    int32_t found = _list_find(list, parent, name, length, hash);
    if (found >= 0) return found;
    _list_grow(&list->folders, &list->folder_room, list->folder_count);
    int32_t f = list->folder_count++;
    _list_folder *folder = &list->folders[f];
    folder->name = _list_pool_copy(list, name, length);
    folder->name_length = length;
    folder->parent = parent;
    folder->hash = hash;
    folder->first_row = folder->last_row = nullptr;
    _list_index_add(&list->by_name, f, [&](int32_t i) { return list->folders[i].hash; });
    return f;
}

// An item of the walk: a folder (below the folder count) or a row that no folder holds.
struct _list_items {
    const rebuild_list *list;
    _list_row **rows;  // the rows no folder holds, in the order added
};

inline const char *_list_item_name(const _list_items *items, uint64_t item, int32_t *length)
{
    int32_t folder_count = items->list->folder_count;
    if (item < static_cast<uint64_t>(folder_count)) {
        const _list_folder *f = &items->list->folders[item];
        *length = f->name_length;
        return f->name;
    }
    const _list_row *row = items->rows[item - static_cast<uint64_t>(folder_count)];
    *length = row->name_length;
    return row->name;
}

// The names in the order of full paths; equal names by their item number, which for rows is the
// order they were added.
int _list_compare_items(void *context, const void *a, const void *b)
{
    const auto *items = static_cast<const _list_items *>(context);
    uint64_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    int32_t xl, yl;
    const uint8_t *xn = reinterpret_cast<const uint8_t *>(_list_item_name(items, x, &xl));
    const uint8_t *yn = reinterpret_cast<const uint8_t *>(_list_item_name(items, y, &yl));
    int32_t n = xl < yl ? xl : yl;
    for (int32_t i = 0; i < n; i++)
        if (xn[i] != yn[i]) return _list_order.rank[xn[i]] < _list_order.rank[yn[i]] ? -1 : 1;
    if (xl != yl) return xl < yl ? -1 : 1;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Sorts stably by name a run of items whose names share their bytes before depth, none ending
// there: by the next seven bytes and a count of them as one number (a shorter name ends lower),
// then each run that shares those by the seven after. In place; spare has room for as many.
void _list_sort_run(const _list_items *items, sort_key_pair *run, sort_key_pair *spare, int32_t count,
                    int32_t depth)
{
    if (count < 2) return;
    if (count < _LIST_RUN_COMPARED || depth >= _LIST_DEPTH_COMPARED) {
        void **order = reinterpret_cast<void **>(spare);
        for (int32_t i = 0; i < count; i++) order[i] = run[i].item;
        sort_quicksort_ctx(order, count, const_cast<_list_items *>(items), _list_compare_items);
        for (int32_t i = 0; i < count; i++) run[i].item = order[i];
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        int32_t length;
        const uint8_t *name = reinterpret_cast<const uint8_t *>(
            _list_item_name(items, reinterpret_cast<uintptr_t>(run[i].item), &length));
        // Seven bytes of the name and a last byte that says how many of them there were, so that
        // a name's end ranks below every byte and a run whose names all ended is told apart.
        uint64_t key = 0;
        int32_t k = 0;
        for (; k < 7 && depth + k < length; k++) key = key << 8 | _list_order.rank[name[depth + k]];
        key <<= 8 * (7 - k);
        run[i].key = key << 8 | static_cast<uint64_t>(depth + k < length ? 8 : k);
    }
    sort_key_pair *sorted = sort_stable_by_key(run, spare, count);
    if (sorted != run) memcpy(run, sorted, sizeof(sort_key_pair) * static_cast<size_t>(count));
    for (int32_t i = 0; i < count;) {
        int32_t end = i + 1;
        while (end < count && run[end].key == run[i].key) end++;
        // Names that ended within these bytes are equal: they stay in their order.
        if ((run[i].key & 0xFF) == 8) _list_sort_run(items, run + i, spare, end - i, depth + 7);
        i = end;
    }
}

}  // namespace

rebuild_list *_db_rebuild_list_new(void *context, rebuild_list_make make)
{
    auto *list = static_cast<rebuild_list *>(mem_alloc(sizeof(rebuild_list)));
    memset(list, 0, sizeof(*list));
    list->context = context;
    list->make = make;
    chunk_pool_init(&list->pool);
    ptr_page_list_init(&list->rows);
    _list_index_init(&list->by_name, 2048);
    _list_index_init(&list->by_path, 2048);
    return list;
}

void _db_rebuild_list_free(rebuild_list *list)
{
    chunk_pool_kill(&list->pool);
    ptr_page_list_kill(&list->rows);
    mem_free(list->folders);
    mem_free(list->by_name.slots);
    mem_free(list->shortcuts);
    mem_free(list->by_path.slots);
    mem_free(list->chain);
    mem_free(list);
}

int32_t _db_rebuild_list_count(const rebuild_list *list)
{
    return static_cast<int32_t>(ptr_page_list_get_count(&list->rows));
}

void _db_rebuild_list_add(rebuild_list *list, const char *path, int32_t length, int is_folder,
                          const file_info *info)
{
    // Components: a UNC path keeps its two backslashes on the first one.
    int32_t start = 0, level = 0, parent = -1, matched_all = 1;
    int32_t search = (length >= 2 && path[0] == '\\' && path[1] == '\\') ? 2 : 0;
    int32_t slash = length - 1;
    while (slash >= search && path[slash] != '\\') slash--;
    uint64_t hash = 0;
    int shortcut = slash >= search && slash <= _LIST_SHORTCUT_LONGEST;
    if (shortcut) {
        hash = _list_hash_path(path, slash);
        parent = _list_shortcut_find(list, path, slash, hash);
        if (parent >= 0) {
            // The chain stays that of the last path looked up a component at a time.
            start = slash + 1;
            search = length;
            shortcut = 0;
        }
    }
    // A row's path mostly shares its folders with the last path looked up, whose chain is
    // compared first.
    for (;;) {
        int32_t end = search;
        while (end < length && path[end] != '\\') end++;
        if (end >= length) break;
        const char *component = path + start;
        int32_t component_length = end - start;
        const _list_folder *known =
            matched_all && level < list->chain_depth ? &list->folders[list->chain[level]] : nullptr;
        if (known && known->name_length == component_length &&
            mem_compare(known->name, component, static_cast<uint64_t>(component_length)) == 0) {
            parent = list->chain[level];
        } else {
            matched_all = 0;
            parent = _list_folder_get(list, parent, component, component_length);
            _list_grow(&list->chain, &list->chain_room, level);
            list->chain[level] = parent;
        }
        level++;
        start = search = end + 1;
    }
    if (!matched_all) list->chain_depth = level;
    if (shortcut) _list_shortcut_add(list, path, slash, hash, parent);
    int32_t name_length = length - start;
    uint32_t size = static_cast<uint32_t>(offsetof(_list_row, name)) + static_cast<uint32_t>(name_length);
    auto *row = static_cast<_list_row *>(_list_pool_alloc(list, size));
    row->made = list->make ? list->make(list->context, parent < 0, path + start, name_length, is_folder, info)
                           : nullptr;
    row->next_at_path = nullptr;
    row->parent = parent;
    row->number = _db_rebuild_list_count(list);
    row->name_length = name_length;
    row->is_folder = is_folder;
    memcpy(row->name, path + start, static_cast<size_t>(name_length));
    ptr_page_list_append(&list->rows, row);
}

void _db_rebuild_list_walk(rebuild_list *list, void *context, rebuild_list_visit visit)
{
    int32_t row_count = _db_rebuild_list_count(list);
    int32_t folder_count = list->folder_count;
    // Rows whose full path is a folder's go with that folder; the others are items of their own.
    auto **rows = static_cast<_list_row **>(
        mem_alloc(sizeof(_list_row *) * static_cast<uint64_t>(row_count ? row_count : 1)));
    ptr_page_list_copy_to_array(&list->rows, reinterpret_cast<void **>(rows));
    int32_t leaves = 0;
    for (int32_t r = 0; r < row_count; r++) {
        _list_row *row = rows[r];
        int32_t f = list->folder_count ? _list_find(list, row->parent, row->name, row->name_length,
                                                    _list_hash(row->parent, row->name, row->name_length))
                                       : -1;
        if (f < 0) {
            rows[leaves++] = row;
            continue;
        }
        _list_folder *folder = &list->folders[f];
        if (folder->last_row)
            folder->last_row->next_at_path = row;
        else
            folder->first_row = row;
        folder->last_row = row;
    }
    int32_t count = folder_count + leaves;
    debug_printf("sort %d names\n", count);
    _list_items items = {list, rows};
    uint64_t pair_bytes = sizeof(sort_key_pair) * static_cast<uint64_t>(count ? count : 1);
    auto *pairs = static_cast<sort_key_pair *>(mem_alloc(pair_bytes));
    auto *spare = static_cast<sort_key_pair *>(mem_alloc(pair_bytes));
    for (int32_t i = 0; i < count; i++) pairs[i].item = reinterpret_cast<void *>(static_cast<uintptr_t>(i));
    _list_sort_run(&items, pairs, spare, count, 0);
    debug_printf("group by folder\n");
    // Each folder's items in name order, the top's first: a stable count by parent.
    auto *first =
        static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * static_cast<uint64_t>(folder_count + 2)));
    memset(first, 0, sizeof(int32_t) * static_cast<size_t>(folder_count + 2));
    auto parent_of = [&](uint64_t item) {
        return item < static_cast<uint64_t>(folder_count)
                   ? list->folders[item].parent
                   : rows[item - static_cast<uint64_t>(folder_count)]->parent;
    };
    for (int32_t i = 0; i < count; i++) first[parent_of(reinterpret_cast<uintptr_t>(pairs[i].item)) + 2]++;
    for (int32_t b = 1; b < folder_count + 2; b++) first[b] += first[b - 1];
    auto *children = reinterpret_cast<int32_t *>(spare);
    for (int32_t i = 0; i < count; i++) {
        uint64_t item = reinterpret_cast<uintptr_t>(pairs[i].item);
        children[first[parent_of(item) + 1]++] = static_cast<int32_t>(item);
    }
    // first[b] is now where the items of bucket b end; bucket 0 is the top, b the folder b - 1.
    mem_free(pairs);
    debug_printf("walk\n");
    struct frame {
        int32_t next, end;
        void *record;
    };
    int32_t frame_room = 0, depth = 0;
    frame *frames = nullptr;
    _list_grow(&frames, &frame_room, 0);
    frames[0] = {0, first[0], nullptr};
    while (depth >= 0) {
        frame *top = &frames[depth];
        if (top->next == top->end) {
            depth--;
            continue;
        }
        int32_t item = children[top->next++];
        void *parent = top->record;
        if (item >= folder_count) {
            const _list_row *row = rows[item - folder_count];
            visit(context, parent, row->number, row->name, row->name_length, row->is_folder, row->made);
            continue;
        }
        // A folder: its own rows first, the last folder row of them holding what follows; where a
        // file row came after it, or none was given, a folder without a row of its own does.
        const _list_folder *folder = &list->folders[item];
        void *holder = nullptr;
        for (const _list_row *row = folder->first_row; row; row = row->next_at_path) {
            void *record =
                visit(context, parent, row->number, row->name, row->name_length, row->is_folder, row->made);
            holder = row->is_folder ? record : nullptr;
        }
        if (!holder) holder = visit(context, parent, -1, folder->name, folder->name_length, 1, nullptr);
        _list_grow(&frames, &frame_room, ++depth);
        frames[depth] = {first[item], first[item + 1], holder};
    }
    mem_free(frames);
    mem_free(first);
    mem_free(spare);
    mem_free(rows);
}
