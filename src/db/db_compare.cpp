// Every record order of the database: the name and path orders with the parent-path compares
// they rest on, the extension, value, attribute, type and file-list orders, and the key
// comparators of the name and id arrays. They decide every sort and every insert, so they stay
// lean: two parent paths are compared upward from the two records to their first common
// ancestor and then as texts from there down, which costs a few names whatever the depth and
// allocates nothing; ASCII goes through the byte table without decoding, and only very long
// extensions go to the heap.
#include <atomic>
#include <cstring>

#include "base/compare.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "db/db_live.h"
#include "os/sort.h"
#include "query/db_query_fileinfo.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Parent paths compared as texts, root first, a backslash between two names

enum db_fold {
    DB_FOLD_LOWER_NODIACRITICS,  // case and diacritics folded
    DB_FOLD_LOWER,               // case folded
    DB_FOLD_BYTES,               // exact bytes
};

constexpr int32_t DB_PATH_SEPARATOR = 92;
// The value of a path that has ended: below every character, so the shorter path sorts first.
constexpr int32_t DB_PATH_END = -1;
// Records a path cursor finds below its current one per walk up from the bottom.
constexpr int32_t DB_PATH_WINDOW = 32;

inline int32_t _db_chain_depth(const void *record)
{
    int32_t depth = 0;
    for (; record; record = _db_item_get_parent(record)) depth++;
    return depth;
}

// Finds the first records where the chains of two different folders part, walking up from both:
// -1 or 1 when one of them lies above the other (its path is the start of the other's), else 0.
int _db_chain_part(const void *a, const void *b, const void **x, const void **y)
{
    int32_t depth_a = _db_chain_depth(a);
    int32_t depth_b = _db_chain_depth(b);
    const void *p = a, *q = b;
    for (int32_t d = depth_a; d > depth_b; d--) p = _db_item_get_parent(p);
    for (int32_t d = depth_b; d > depth_a; d--) q = _db_item_get_parent(q);
    if (p == q) return depth_a < depth_b ? -1 : 1;
    for (;;) {
        const void *pp = _db_item_get_parent(p);
        const void *pq = _db_item_get_parent(q);
        if (pp == pq) break;
        p = pp;
        q = pq;
    }
    *x = p;
    *y = q;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Path tables: where each folder of a bulk sort lies in a walk of its tree

// Chains up to this depth are walked; a sort over deeper ones builds a table first.
constexpr int32_t DB_PATH_TABLE_MIN_DEPTH = 128;

}  // namespace

struct db_path_table {
    struct db *db;
    uint32_t mask;    // slots - 1
    void **keys;      // folder records, null for a free slot
    int32_t *values;  // the folder's number in first and last
    int32_t *first;   // the folder's place in a walk of its tree, root first
    int32_t *last;    // the place of the last record of its subtree
};

namespace {

// The table of the sort running on this thread, set around each compare of that sort only.
thread_local const db_path_table *t_db_path_table = nullptr;
// Table sorts running in the process. Thread-local variables go through an emulated slot lookup
// in this toolchain, which costs more than a whole compare of an insert's key: the compares
// read the slot only while some table sort runs, which every thread that has a table sees.
std::atomic<int32_t> g_db_path_table_sorts{0};

inline const db_path_table *_db_path_table_current()
{
    if (!g_db_path_table_sorts.load(std::memory_order_relaxed)) return nullptr;
    return t_db_path_table;
}

inline uint32_t _db_path_table_hash(const db_path_table *t, const void *record)
{
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32) & t->mask;
}

// The folder's number, or -1 when the table does not hold it.
inline int32_t _db_path_table_find(const db_path_table *t, const void *record)
{
    for (uint32_t i = _db_path_table_hash(t, record);; i = (i + 1) & t->mask) {
        if (t->keys[i] == record) return t->values[i];
        if (!t->keys[i]) return -1;
    }
}

// Whether folder a is b or one of b's ancestors.
inline bool _db_path_table_holds(const db_path_table *t, int32_t a, int32_t b)
{
    return t->first[a] <= t->first[b] && t->first[b] <= t->last[a];
}

// The record on the way up from a folder whose parent is the first to hold the other folder (the
// root, where none does); null when the way leaves the table.
const void *_db_path_table_climb(const db_path_table *t, const void *from, int32_t other)
{
    for (;;) {
        const void *parent = _db_item_get_parent(from);
        if (!parent) return from;
        int32_t at = _db_path_table_find(t, parent);
        if (at < 0) return nullptr;
        if (_db_path_table_holds(t, at, other)) return from;
        from = parent;
    }
}

// _db_chain_part for two folders the table holds, without walking whole chains: the order at
// once when one lies above the other, else the first records where their chains part, found by
// walking up only as far as that. False when the table does not hold both.
bool _db_path_table_part(const db_path_table *t, const void *a, const void *b, const void **x, const void **y,
                         int *order)
{
    int32_t ia = _db_path_table_find(t, a);
    int32_t ib = _db_path_table_find(t, b);
    if (ia < 0 || ib < 0) return false;
    if (_db_path_table_holds(t, ia, ib)) {
        *order = -1;
        return true;
    }
    if (_db_path_table_holds(t, ib, ia)) {
        *order = 1;
        return true;
    }
    *order = 0;
    // Up from each side to the last record whose parent also holds the other side.
    *x = _db_path_table_climb(t, a, ib);
    *y = _db_path_table_climb(t, b, ia);
    return *x && *y;
}

// Walks one parent path down from a record below the common ancestor to the path's last record,
// character by character. The records between are found by walking up from the bottom: most
// compares end within the first name, and a deep path is read a window of records per walk.
struct db_path_cursor {
    const void *bottom;  // the parent whose path this is
    const void *item;    // the record whose name is being read
    const uint8_t *p;
    const uint8_t *end;
    int32_t found;  // records below item collected by the last walk, nearest first
    int32_t next;
    const void *window[DB_PATH_WINDOW];
};

inline void _db_path_cursor_load(db_path_cursor *c, const void *item)
{
    c->item = item;
    c->p = reinterpret_cast<const uint8_t *>(_db_item_get_name(item));
    c->end = c->p + _db_item_get_name_length(item);
}

inline void _db_path_cursor_init(db_path_cursor *c, const void *top, const void *bottom)
{
    c->bottom = bottom;
    c->found = 0;
    c->next = 0;
    _db_path_cursor_load(c, top);
}

// Moves to the record below the current one on the way to the bottom.
void _db_path_cursor_descend(db_path_cursor *c)
{
    if (c->next == c->found) {
        // The window keeps the last DB_PATH_WINDOW records met on the way up, the nearest ones.
        int32_t met = 0;
        for (const void *r = c->bottom; r != c->item; r = _db_item_get_parent(r))
            c->window[met++ % DB_PATH_WINDOW] = r;
        c->found = met < DB_PATH_WINDOW ? met : DB_PATH_WINDOW;
        c->next = 0;
        // Nearest first: the record met last comes first.
        const void *ordered[DB_PATH_WINDOW];
        for (int32_t i = 0; i < c->found; i++) ordered[i] = c->window[(met - 1 - i) % DB_PATH_WINDOW];
        memcpy(c->window, ordered, sizeof(void *) * static_cast<size_t>(c->found));
    }
    _db_path_cursor_load(c, c->window[c->next++]);
}

// Walks one parent path down a chain collected bottom first: the cursor starts at a record below
// the common ancestor and moves toward index 0, the path's last record.
struct db_chain_cursor {
    const void *const *chain;
    int32_t at;
    const uint8_t *p;
    const uint8_t *end;
};

inline void _db_chain_cursor_init(db_chain_cursor *c, const void *const *chain, int32_t at)
{
    c->chain = chain;
    c->at = at;
    c->p = reinterpret_cast<const uint8_t *>(_db_item_get_name(chain[at]));
    c->end = c->p + _db_item_get_name_length(chain[at]);
}

inline bool _db_cursor_at_bottom(const db_path_cursor *c)
{
    return c->item == c->bottom;
}

inline bool _db_cursor_at_bottom(const db_chain_cursor *c)
{
    return c->at == 0;
}

inline void _db_cursor_descend(db_path_cursor *c)
{
    _db_path_cursor_descend(c);
}

inline void _db_cursor_descend(db_chain_cursor *c)
{
    c->at--;
    const void *item = c->chain[c->at];
    c->p = reinterpret_cast<const uint8_t *>(_db_item_get_name(item));
    c->end = c->p + _db_item_get_name_length(item);
}

// Decodes one character of a name (a sequence that does not fit in the name counts as code
// point 0 and one byte) and folds it.
template <db_fold fold, typename cursor> inline int32_t _db_cursor_next(cursor *c)
{
    if (c->p == c->end) {
        if (_db_cursor_at_bottom(c)) return DB_PATH_END;
        _db_cursor_descend(c);
        return DB_PATH_SEPARATOR;
    }
    uint32_t b0 = *c->p;
    if (fold == DB_FOLD_BYTES) {
        c->p++;
        return static_cast<int32_t>(b0);
    }
    if (b0 < 0x80) {
        c->p++;
        return ascii_lower_table[b0];
    }
    int32_t cp;
    c->p += utf8_decode_counted(c->p, c->end, &cp);
    return fold == DB_FOLD_LOWER_NODIACRITICS ? unicode_lower_nodiacritics(cp) : unicode_lower(cp);
}

// The two paths as texts from the cursors on.
template <db_fold fold, typename cursor> int _db_compare_cursors(cursor *ca, cursor *cb)
{
    for (;;) {
        // Plain bytes that are equal need no folding.
        if (ca->p < ca->end && cb->p < cb->end && *ca->p == *cb->p && *ca->p < 0x80) {
            ca->p++;
            cb->p++;
            continue;
        }
        int32_t va = _db_cursor_next<fold>(ca);
        int32_t vb = _db_cursor_next<fold>(cb);
        if (va != vb) return va - vb;
        if (va == DB_PATH_END) return 0;
    }
}

// Chains up to this depth are collected on the stack, each walked once; deeper ones are walked
// by the path cursors.
constexpr int32_t DB_CHAIN_STACK = 64;

// The chain from a record up to its root, bottom first; its length, or 0 when it is longer than
// the stack holds.
inline int32_t _db_chain_collect(const void *record, const void **chain)
{
    int32_t n = 0;
    for (; record; record = _db_item_get_parent(record)) {
        if (n == DB_CHAIN_STACK) return 0;
        chain[n++] = record;
    }
    return n;
}

// Compares two parent paths. An empty path sorts first; a path that ends while the other goes on
// sorts first. The shared ancestors give the same text in every fold, so the texts are read from
// the first records where the two chains part.
template <db_fold fold> int _db_compare_parents(const db_folder *a, const db_folder *b)
{
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // A parent and its own child: the parent's path is the start of the child's.
    if (_db_item_get_parent(b) == a) return -1;
    if (_db_item_get_parent(a) == b) return 1;
    const db_path_table *table = _db_path_table_current();
    if (!table) {
        // Both chains once each, then down from their roots to where they part.
        const void *chain_a[DB_CHAIN_STACK], *chain_b[DB_CHAIN_STACK];
        int32_t i = _db_chain_collect(a, chain_a);
        int32_t j = i ? _db_chain_collect(b, chain_b) : 0;
        if (j) {
            do {
                i--;
                j--;
            } while (i >= 0 && j >= 0 && chain_a[i] == chain_b[j]);
            if (i < 0) return -1;
            if (j < 0) return 1;
            db_chain_cursor ca, cb;
            _db_chain_cursor_init(&ca, chain_a, i);
            _db_chain_cursor_init(&cb, chain_b, j);
            return _db_compare_cursors<fold>(&ca, &cb);
        }
    }
    const void *x, *y;
    int order;
    if (!table || !_db_path_table_part(table, a, b, &x, &y, &order)) order = _db_chain_part(a, b, &x, &y);
    if (order) return order;
    db_path_cursor ca, cb;
    _db_path_cursor_init(&ca, x, a);
    _db_path_cursor_init(&cb, y, b);
    return _db_compare_cursors<fold>(&ca, &cb);
}

// ---------------------------------------------------------------------------------------------
// The name and path orders

// One side of a compare: a record, or a lookup key (a name under a parent in an index).
struct db_side {
    const char *name;
    int32_t name_length;
    const db_folder *parent;
    const void *record;  // null for a key
    db_index *index;     // the key's index; null for a record (found through its root)
};

inline void _db_side_record(db_side *s, const void *record)
{
    s->name = _db_item_get_name(record);
    s->name_length = static_cast<int32_t>(_db_item_get_name_length(record));
    s->parent = _db_item_get_parent(record);
    s->record = record;
    s->index = nullptr;
}

inline void _db_side_key(db_side *s, const db_name_key *key)
{
    s->name = key->name;
    s->name_length = key->name_length;
    s->parent = key->parent;
    s->record = nullptr;
    s->index = key->index;
}

// The index of a side: a key names it, a record finds it through its root.
inline db_index *_db_side_index(const db_side *s)
{
    if (s->index) return s->index;
    if (!s->parent) return _db_root_get_index(s->record);
    return _db_item_get_index(s->parent);
}

inline int _db_compare_name_bytes(const db_side *a, const db_side *b)
{
    int32_t n = a->name_length < b->name_length ? a->name_length : b->name_length;
    for (int32_t i = 0; i < n; i++) {
        int32_t d = static_cast<uint8_t>(a->name[i]) - static_cast<uint8_t>(b->name[i]);
        if (d) return d;
    }
    return a->name_length - b->name_length;
}

inline int _db_compare_names(const db_side *a, const db_side *b, db_fold fold)
{
    switch (fold) {
    case DB_FOLD_LOWER_NODIACRITICS:
        return utf8_compare_nocase_nodiacritics_counted(a->name, a->name_length, b->name, b->name_length);
    case DB_FOLD_LOWER: return utf8_compare_nocase_counted(a->name, a->name_length, b->name, b->name_length);
    default: return _db_compare_name_bytes(a, b);
    }
}

inline int _db_compare_side_parents(const db_side *a, const db_side *b, db_fold fold)
{
    switch (fold) {
    case DB_FOLD_LOWER_NODIACRITICS:
        return _db_compare_parents<DB_FOLD_LOWER_NODIACRITICS>(a->parent, b->parent);
    case DB_FOLD_LOWER: return _db_compare_parents<DB_FOLD_LOWER>(a->parent, b->parent);
    default: return _db_compare_parents<DB_FOLD_BYTES>(a->parent, b->parent);
    }
}

enum db_order {
    DB_ORDER_NAME,       // names first at each fold
    DB_ORDER_NAME_TIED,  // the same, with the folded names already found equal
    DB_ORDER_PATH,       // parent paths first at each fold
};

// The keys of the name or path order, then the index ids and, between two records, the
// addresses.
int _db_compare_sides(db_side *a, db_side *b, db_order order)
{
    static const db_fold folds[] = {DB_FOLD_LOWER_NODIACRITICS, DB_FOLD_LOWER, DB_FOLD_BYTES};
    int r = 0;
    for (db_fold fold : folds) {
        if (order == DB_ORDER_PATH) {
            r = _db_compare_side_parents(a, b, fold);
            if (r) break;
            r = _db_compare_names(a, b, fold);
            if (r) break;
        } else {
            if (order == DB_ORDER_NAME || fold != DB_FOLD_LOWER_NODIACRITICS) {
                r = _db_compare_names(a, b, fold);
                if (r) break;
            }
            r = _db_compare_side_parents(a, b, fold);
            if (r) break;
        }
    }
    if (!r) {
        uint32_t ia = static_cast<uint32_t>(_db_side_index(a)->id);
        uint32_t ib = static_cast<uint32_t>(_db_side_index(b)->id);
        if (ia != ib) {
            r = ia < ib ? -1 : 1;
        } else if (a->record && b->record && a->record != b->record) {
            r = reinterpret_cast<uintptr_t>(a->record) < reinterpret_cast<uintptr_t>(b->record) ? -1 : 1;
        }
    }
    return r;
}

int _db_compare_name_order(const void *a, const void *b)
{
    if (a == b) return 0;
    // The first key decides most compares: settle it before the sides are set up.
    int r = utf8_compare_nocase_nodiacritics_counted(
        _db_item_get_name(a), static_cast<int32_t>(_db_item_get_name_length(a)), _db_item_get_name(b),
        static_cast<int32_t>(_db_item_get_name_length(b)));
    if (r) return r;
    db_side sa, sb;
    _db_side_record(&sa, a);
    _db_side_record(&sb, b);
    return _db_compare_sides(&sa, &sb, DB_ORDER_NAME_TIED);
}

int _db_compare_path_order(const void *a, const void *b)
{
    if (a == b) return 0;
    db_side sa, sb;
    _db_side_record(&sa, a);
    _db_side_record(&sb, b);
    return _db_compare_sides(&sa, &sb, DB_ORDER_PATH);
}

int _db_compare_name_key(const void *record, const void *key)
{
    db_side sa, sb;
    _db_side_record(&sa, record);
    _db_side_key(&sb, static_cast<const db_name_key *>(key));
    return _db_compare_sides(&sa, &sb, DB_ORDER_NAME);
}

// ---------------------------------------------------------------------------------------------
// Extension order

inline void _db_get_extension(const void *item, const char **extension, int32_t *length)
{
    const char *name = _db_item_get_name(item);
    int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(item));
    *extension = path_find_extension_counted(name, name_length, length);
    if (!*extension) *length = 0;
}

int _db_compare_extension_order(const void *a, const void *b)
{
    if (a == b) return 0;
    const char *ea, *eb;
    int32_t la, lb;
    _db_get_extension(a, &ea, &la);
    _db_get_extension(b, &eb, &lb);
    int r = utf8_compare_nocase_nodiacritics_counted(ea ? ea : "", la, eb ? eb : "", lb);
    if (r) return r;
    return _db_compare_name_order(a, b);
}

// ---------------------------------------------------------------------------------------------
// Value orders

// Both records of a compare belong to one db. Callers ask the second record: it is the pivot of
// a quicksort partition and the key of an array operation, whose chain stays in the cache over
// many compares, while the first record changes with every call.
inline struct db *_db_item_get_db(const void *item)
{
    if (struct db *only = g_db_only.load(std::memory_order_acquire)) return only;
    // A bulk sort over deep chains names its db in its table instead of a walk to the root.
    if (const db_path_table *table = _db_path_table_current()) return table->db;
    return _db_item_get_index(item)->db;
}

// A value that is not available sorts before every available one; two such values are equal.
inline int _db_compare_values(uint64_t a, uint64_t b)
{
    if (a == b) return 0;
    if (a == FILE_INFO_NOT_AVAILABLE) return -1;
    if (b == FILE_INFO_NOT_AVAILABLE) return 1;
    return a < b ? -1 : 1;
}

// Which value a value order reads.
enum db_property {
    DB_PROPERTY_SIZE,
    DB_PROPERTY_DATE_CREATED,
    DB_PROPERTY_DATE_MODIFIED,
    DB_PROPERTY_DATE_ACCESSED,
};

inline uint32_t _db_property_flag(db_property property)
{
    switch (property) {
    case DB_PROPERTY_SIZE: return DB_LAYOUT_SIZE;
    case DB_PROPERTY_DATE_CREATED: return DB_LAYOUT_DATE_CREATED;
    case DB_PROPERTY_DATE_MODIFIED: return DB_LAYOUT_DATE_MODIFIED;
    default: return DB_LAYOUT_DATE_ACCESSED;
    }
}

inline int32_t _db_property_offset(const db_layout *layout, db_property property, int is_folder)
{
    switch (property) {
    case DB_PROPERTY_SIZE: return 0;
    case DB_PROPERTY_DATE_CREATED:
        return is_folder ? layout->folder_date_created_offset : layout->file_date_created_offset;
    case DB_PROPERTY_DATE_MODIFIED:
        return is_folder ? layout->folder_date_modified_offset : layout->file_date_modified_offset;
    default: return is_folder ? layout->folder_date_accessed_offset : layout->file_date_accessed_offset;
    }
}

inline uint64_t _db_file_info_value(const file_info *fd, db_property property)
{
    switch (property) {
    case DB_PROPERTY_SIZE: return fd->size;
    case DB_PROPERTY_DATE_CREATED: return fd->date_created;
    case DB_PROPERTY_DATE_MODIFIED: return fd->date_modified;
    default: return fd->date_accessed;
    }
}

// The stored value at the property's offset.
template <db_property property, int is_folder> int _db_compare_stored(const void *a, const void *b)
{
    if (a == b) return 0;
    int32_t offset = 0;
    if (property != DB_PROPERTY_SIZE) {
        offset = _db_property_offset(&_db_item_get_db(b)->layout, property, is_folder);
    }
    int r = _db_compare_values(_db_item_get_u64(a, offset), _db_item_get_u64(b, offset));
    if (r) return r;
    return _db_compare_name_order(a, b);
}

// The value from the record when the layout stores it, else from the current query's cache.
inline uint64_t _db_cached_value(const struct db *db, const void *item, db_property property, int is_folder)
{
    const db_layout *layout = &db->layout;
    if (is_folder && property == DB_PROPERTY_SIZE) {
        // A folder's size is never taken from the cache.
        if (layout->flags & DB_LAYOUT_FOLDER_SIZE) return _db_item_get_u64(item, 0);
        return FILE_INFO_NOT_AVAILABLE;
    }
    if (layout->flags & _db_property_flag(property)) {
        return _db_item_get_u64(item, _db_property_offset(layout, property, is_folder));
    }
    const fileinfo_entry *entry = _db_query_get_fileinfo(db->current_query, is_folder, item);
    if (!entry) return FILE_INFO_NOT_AVAILABLE;
    return _db_file_info_value(&entry->fd, property);
}

template <db_property property, int is_folder> int _db_compare_cached(const void *a, const void *b)
{
    if (a == b) return 0;
    const struct db *db = _db_item_get_db(b);
    int r = _db_compare_values(_db_cached_value(db, a, property, is_folder),
                               _db_cached_value(db, b, property, is_folder));
    if (r) return r;
    return _db_compare_name_order(a, b);
}

// ---------------------------------------------------------------------------------------------
// Attribute order: each attribute word as its letters, compared as texts

// One letter per attribute bit and a NUL.
constexpr int32_t DB_ATTRIBUTE_LETTERS_SIZE = 16;

inline int _db_compare_attribute_words(uint32_t a, uint32_t b)
{
    if (a == b) return 0;
    char la[DB_ATTRIBUTE_LETTERS_SIZE], lb[DB_ATTRIBUTE_LETTERS_SIZE];
    file_attributes_to_letters(la, a);
    file_attributes_to_letters(lb, b);
    return strcmp(la, lb);
}

template <int is_folder> int _db_compare_attributes_stored(const void *a, const void *b)
{
    if (a == b) return 0;
    const db_layout *layout = &_db_item_get_db(b)->layout;
    int32_t offset = is_folder ? layout->folder_attributes_offset : layout->file_attributes_offset;
    int r = _db_compare_attribute_words(_db_item_get_u32(a, offset), _db_item_get_u32(b, offset));
    if (r) return r;
    return _db_compare_name_order(a, b);
}

inline uint32_t _db_cached_attributes(const struct db *db, const void *item, int is_folder)
{
    const db_layout *layout = &db->layout;
    if (layout->flags & DB_LAYOUT_ATTRIBUTES) {
        return _db_item_get_u32(item, is_folder ? layout->folder_attributes_offset
                                                : layout->file_attributes_offset);
    }
    const fileinfo_entry *entry = _db_query_get_fileinfo(db->current_query, is_folder, item);
    if (entry) return entry->fd.attributes;
    return is_folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
}

template <int is_folder> int _db_compare_attributes_cached(const void *a, const void *b)
{
    if (a == b) return 0;
    const struct db *db = _db_item_get_db(b);
    int r = _db_compare_attribute_words(_db_cached_attributes(db, a, is_folder),
                                        _db_cached_attributes(db, b, is_folder));
    if (r) return r;
    return _db_compare_name_order(a, b);
}

// ---------------------------------------------------------------------------------------------
// Type order

// An extension lower-cased for the type lookup; long ones go to the heap.
struct db_lower_extension {
    char *text;
    char stack[256];
};

inline void _db_lower_extension(db_lower_extension *out, const void *item)
{
    const char *extension;
    int32_t length;
    _db_get_extension(item, &extension, &length);
    out->text = out->stack;
    if (!length) {
        out->stack[0] = 0;
        return;
    }
    int32_t lower_length = utf8_lower_length_counted(extension, length);
    if (lower_length + 1 > static_cast<int32_t>(sizeof(out->stack))) {
        out->text = static_cast<char *>(mem_alloc(static_cast<uint64_t>(lower_length) + 1));
    }
    utf8_copy_lower_counted(out->text, extension, length);
}

inline void _db_lower_extension_free(db_lower_extension *e)
{
    if (e->text != e->stack) mem_free(e->text);
}

int _db_compare_type_order(const void *a, const void *b)
{
    if (a == b) return 0;
    db_query *query = _db_item_get_db(b)->current_query;
    db_lower_extension ea, eb;
    _db_lower_extension(&ea, a);
    _db_lower_extension(&eb, b);
    int r =
        utf8_compare_nocase(_db_query_get_type_text(query, ea.text), _db_query_get_type_text(query, eb.text));
    _db_lower_extension_free(&ea);
    _db_lower_extension_free(&eb);
    if (r) return r;
    return _db_compare_name_order(a, b);
}

// ---------------------------------------------------------------------------------------------
// File-list file name order

// The base name of the list file of an item of a file-list index, else null.
inline const char *_db_file_list_base_name(const void *item)
{
    db_index *index = _db_item_get_index(item);
    if (index->type != DB_INDEX_FILE_LIST) return nullptr;
    return path_get_name(static_cast<db_index_file_list *>(index)->file_name);
}

int _db_compare_file_list_filename_order(const void *a, const void *b)
{
    if (a == b) return 0;
    const char *na = _db_file_list_base_name(a);
    const char *nb = _db_file_list_base_name(b);
    if (na && !nb) return 1;
    if (!na && nb) return -1;
    if (na) {
        int r = utf8_compare_nocase(na, nb);
        if (r) return r;
    }
    return _db_compare_name_order(a, b);
}

// ---------------------------------------------------------------------------------------------
// Id orders

inline int _db_compare_u64(uint64_t a, uint64_t b)
{
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

inline int _db_compare_index_ids(const db_index *a, const db_index *b)
{
    return _db_compare_u64(static_cast<uint32_t>(a->id), static_cast<uint32_t>(b->id));
}

inline int _db_compare_addresses(const void *a, const void *b)
{
    return _db_compare_u64(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

inline void _db_read_file_id(const struct db *db, const void *folder, uint64_t *low, uint64_t *high)
{
    const uint8_t *id = _db_folder_get_tail(db, folder);
    memcpy(low, id, 8);
    memcpy(high, id + 8, 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The comparators

#define DB_DEFINE_COMPARATOR(name, body)                                                                     \
    int name(const void *a, const void *b)                                                                   \
    {                                                                                                        \
        return body(a, b);                                                                                   \
    }                                                                                                        \
    int name##_descending(const void *a, const void *b)                                                      \
    {                                                                                                        \
        return body(b, a);                                                                                   \
    }

DB_DEFINE_COMPARATOR(_db_file_compare_name, _db_compare_name_order)
DB_DEFINE_COMPARATOR(_db_folder_compare_name, _db_compare_name_order)
DB_DEFINE_COMPARATOR(_db_file_compare_path, _db_compare_path_order)
DB_DEFINE_COMPARATOR(_db_folder_compare_path, _db_compare_path_order)
DB_DEFINE_COMPARATOR(_db_file_compare_extension, _db_compare_extension_order)
DB_DEFINE_COMPARATOR(_db_file_compare_size, (_db_compare_stored<DB_PROPERTY_SIZE, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_size, (_db_compare_stored<DB_PROPERTY_SIZE, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_date_created, (_db_compare_stored<DB_PROPERTY_DATE_CREATED, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_date_created, (_db_compare_stored<DB_PROPERTY_DATE_CREATED, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_date_modified, (_db_compare_stored<DB_PROPERTY_DATE_MODIFIED, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_date_modified, (_db_compare_stored<DB_PROPERTY_DATE_MODIFIED, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_date_accessed, (_db_compare_stored<DB_PROPERTY_DATE_ACCESSED, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_date_accessed, (_db_compare_stored<DB_PROPERTY_DATE_ACCESSED, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_attributes, _db_compare_attributes_stored<0>)
DB_DEFINE_COMPARATOR(_db_folder_compare_attributes, _db_compare_attributes_stored<1>)
DB_DEFINE_COMPARATOR(_db_file_compare_size_cached, (_db_compare_cached<DB_PROPERTY_SIZE, 0>))
DB_DEFINE_COMPARATOR(_db_file_compare_date_created_cached, (_db_compare_cached<DB_PROPERTY_DATE_CREATED, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_date_created_cached,
                     (_db_compare_cached<DB_PROPERTY_DATE_CREATED, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_date_modified_cached,
                     (_db_compare_cached<DB_PROPERTY_DATE_MODIFIED, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_date_modified_cached,
                     (_db_compare_cached<DB_PROPERTY_DATE_MODIFIED, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_date_accessed_cached,
                     (_db_compare_cached<DB_PROPERTY_DATE_ACCESSED, 0>))
DB_DEFINE_COMPARATOR(_db_folder_compare_date_accessed_cached,
                     (_db_compare_cached<DB_PROPERTY_DATE_ACCESSED, 1>))
DB_DEFINE_COMPARATOR(_db_file_compare_attributes_cached, _db_compare_attributes_cached<0>)
DB_DEFINE_COMPARATOR(_db_folder_compare_attributes_cached, _db_compare_attributes_cached<1>)
DB_DEFINE_COMPARATOR(_db_file_compare_type, _db_compare_type_order)
DB_DEFINE_COMPARATOR(_db_file_compare_file_list_filename, _db_compare_file_list_filename_order)
DB_DEFINE_COMPARATOR(_db_folder_compare_file_list_filename, _db_compare_file_list_filename_order)

#undef DB_DEFINE_COMPARATOR

int _db_compare_ancestors_folded(const db_folder *a, const db_folder *b)
{
    return _db_compare_parents<DB_FOLD_LOWER_NODIACRITICS>(a, b);
}

int _db_compare_attribute_letters(uint32_t a, uint32_t b)
{
    return _db_compare_attribute_words(a, b);
}

int _db_compare_ancestors_case_folded(const db_folder *a, const db_folder *b)
{
    return _db_compare_parents<DB_FOLD_LOWER>(a, b);
}

int _db_compare_ancestors_bytes(const db_folder *a, const db_folder *b)
{
    return _db_compare_parents<DB_FOLD_BYTES>(a, b);
}

int _db_item_compare_path_bytes(const void *a, const void *b)
{
    // The entries begin with the record pointer.
    const void *ia, *ib;
    memcpy(&ia, a, sizeof(ia));
    memcpy(&ib, b, sizeof(ib));
    int r = _db_compare_parents<DB_FOLD_BYTES>(_db_item_get_parent(ia), _db_item_get_parent(ib));
    if (r) return r;
    db_side sa, sb;
    _db_side_record(&sa, ia);
    _db_side_record(&sb, ib);
    return _db_compare_name_bytes(&sa, &sb);
}

int _db_file_compare_name_key(const void *file, const void *key)
{
    return _db_compare_name_key(file, key);
}

int _db_folder_compare_name_key(const void *folder, const void *key)
{
    return _db_compare_name_key(folder, key);
}

int _db_ntfs_folder_compare_frn_key(const void *folder, const void *key)
{
    const db_frn_key *k = static_cast<const db_frn_key *>(key);
    int r = _db_compare_u64(_db_folder_get_frn(k->index->db, static_cast<const db_folder *>(folder)), k->frn);
    if (r) return r;
    return _db_compare_index_ids(_db_item_get_index(folder), k->index);
}

int _db_refs_folder_compare_file_id_key(const void *folder, const void *key)
{
    const db_file_id_key *k = static_cast<const db_file_id_key *>(key);
    uint64_t low, high;
    _db_read_file_id(k->index->db, folder, &low, &high);
    int r = _db_compare_u64(high, k->high);
    if (!r) r = _db_compare_u64(low, k->low);
    if (r) return r;
    return _db_compare_index_ids(_db_item_get_index(folder), k->index);
}

int _db_ntfs_folder_compare_frn(const void *a, const void *b)
{
    if (a == b) return 0;
    db_index *index_a = _db_item_get_index(a);
    const struct db *db = index_a->db;
    int r = _db_compare_u64(_db_folder_get_frn(db, static_cast<const db_folder *>(a)),
                            _db_folder_get_frn(db, static_cast<const db_folder *>(b)));
    if (!r) r = _db_compare_index_ids(index_a, _db_item_get_index(b));
    if (!r) r = _db_compare_addresses(a, b);
    return r;
}

int _db_refs_folder_compare_file_id(const void *a, const void *b)
{
    if (a == b) return 0;
    db_index *index_a = _db_item_get_index(a);
    const struct db *db = index_a->db;
    uint64_t low_a, high_a, low_b, high_b;
    _db_read_file_id(db, a, &low_a, &high_a);
    _db_read_file_id(db, b, &low_b, &high_b);
    int r = _db_compare_u64(high_a, high_b);
    if (!r) r = _db_compare_u64(low_a, low_b);
    if (!r) r = _db_compare_index_ids(index_a, _db_item_get_index(b));
    if (!r) r = _db_compare_addresses(a, b);
    return r;
}

int _db_compare_pointer(const void *a, const void *b)
{
    uintptr_t x = reinterpret_cast<uintptr_t>(a);
    uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Path tables

db_path_table *_db_path_table_new(struct db *db, void *const *folders, int32_t count)
{
    bool deep = false;
    for (int32_t i = 0; i < count && !deep; i++) {
        int32_t depth = 0;
        for (const void *p = folders[i]; p && depth <= DB_PATH_TABLE_MIN_DEPTH; p = _db_item_get_parent(p))
            depth++;
        deep = depth > DB_PATH_TABLE_MIN_DEPTH;
    }
    if (!deep) return nullptr;
    auto *t = static_cast<db_path_table *>(mem_alloc(sizeof(db_path_table)));
    t->db = db;
    uint32_t slots = 2;
    while (slots < 2u * static_cast<uint32_t>(count)) slots <<= 1;
    t->mask = slots - 1;
    t->keys = static_cast<void **>(mem_alloc(sizeof(void *) * slots));
    memset(static_cast<void *>(t->keys), 0, sizeof(void *) * slots);
    t->values = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * slots));
    for (int32_t i = 0; i < count; i++) {
        uint32_t at = _db_path_table_hash(t, folders[i]);
        while (t->keys[at] && t->keys[at] != folders[i]) at = (at + 1) & t->mask;
        t->keys[at] = folders[i];
        t->values[at] = i;
    }
    // Children grouped by parent, then one walk of each tree numbering the folders root first.
    const size_t n = static_cast<size_t>(count);
    t->first = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * n));
    t->last = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * n));
    int32_t *parent_of = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * n));
    int32_t *start = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * (n + 1)));
    int32_t *children = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * n));
    int32_t *next = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * n));
    int32_t *stack = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * n));
    memset(start, 0, sizeof(int32_t) * (n + 1));
    for (int32_t i = 0; i < count; i++) {
        const void *parent = _db_item_get_parent(folders[i]);
        parent_of[i] = parent ? _db_path_table_find(t, parent) : -1;
        if (parent_of[i] >= 0) start[parent_of[i] + 1]++;
    }
    for (int32_t i = 0; i < count; i++) start[i + 1] += start[i];
    for (int32_t i = 0; i < count; i++) next[i] = start[i];
    for (int32_t i = 0; i < count; i++)
        if (parent_of[i] >= 0) children[next[parent_of[i]]++] = i;
    int32_t place = 0;
    for (int32_t root = 0; root < count; root++) {
        if (parent_of[root] >= 0) continue;
        int32_t top = 0;
        stack[top++] = root;
        t->first[root] = place++;
        next[root] = start[root];
        while (top) {
            int32_t f = stack[top - 1];
            if (next[f] < start[f + 1]) {
                int32_t c = children[next[f]++];
                t->first[c] = place++;
                next[c] = start[c];
                stack[top++] = c;
            } else {
                t->last[f] = place - 1;
                top--;
            }
        }
    }
    mem_free(stack);
    mem_free(next);
    mem_free(children);
    mem_free(start);
    mem_free(parent_of);
    return t;
}

void _db_path_table_free(db_path_table *table)
{
    if (!table) return;
    mem_free(table->keys);
    mem_free(table->values);
    mem_free(table->first);
    mem_free(table->last);
    mem_free(table);
}

namespace {

struct db_path_table_sort {
    const db_path_table *table;
    sort_compare_func compare;
};

int _db_path_table_compare(void *context, const void *a, const void *b)
{
    const auto *s = static_cast<const db_path_table_sort *>(context);
    t_db_path_table = s->table;
    int r = s->compare(a, b);
    t_db_path_table = nullptr;
    return r;
}

}  // namespace

void _db_path_table_sort(const db_path_table *table, void **items, int32_t count, sort_compare_func compare)
{
    if (!table) {
        sort_multithreaded(items, count, compare);
        return;
    }
    db_path_table_sort s{table, compare};
    g_db_path_table_sorts.fetch_add(1);
    sort_multithreaded_ctx(items, count, &s, _db_path_table_compare);
    g_db_path_table_sorts.fetch_sub(1);
}
