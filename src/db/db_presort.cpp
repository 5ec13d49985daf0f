// The presorted arrays of a freshly built database, made from its name arrays. Every presorted
// order ends in the name order once its first key ties, so an array does not need a comparison
// sort of its own: each record gets its first key as a number (a value, or the rank of an
// attribute word, an extension or a parent path among all those of the db), and a stable radix
// sort of the name order by that number gives the array. Neighbours with equal numbers are then
// checked with the array's own comparator and put in its order where they are not (the path
// orders read parent and name at each fold in turn, the name order the names first). The
// arrays are made side by side on pooled threads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "base/block_array.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "os/sort.h"

namespace {

// Arrays made at once.
constexpr int32_t DB_PRESORT_MOST_THREADS = 4;

// How a presorted array finds the first key of a record.
enum class db_presort_key : uint8_t {
    value,      // the stored 64-bit value at an offset; not available sorts first
    attribute,  // the rank of the attribute word's letters
    extension,  // the rank of the folded extension
    parent,     // the rank of the folded parent path
};

// ---------------------------------------------------------------------------------------------
// Ranks: a small open-addressed table from a record's key material to its rank

struct db_presort_ranks {
    uint32_t mask;
    uint64_t *keys;  // the word, the parent address, or an index into texts
    uint32_t *ranks;
    uint8_t *used;
};

inline uint32_t _db_presort_hash(uint64_t key)
{
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
}

void _db_presort_ranks_init(db_presort_ranks *r, int32_t most)
{
    uint32_t slots = 16;
    while (slots < 2u * static_cast<uint32_t>(most)) slots <<= 1;
    r->mask = slots - 1;
    r->keys = static_cast<uint64_t *>(mem_alloc(sizeof(uint64_t) * slots));
    r->ranks = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * slots));
    r->used = static_cast<uint8_t *>(mem_alloc(slots));
    memset(r->used, 0, slots);
    // A key that was never given a rank reads 0.
    memset(r->ranks, 0, sizeof(uint32_t) * slots);
}

void _db_presort_ranks_kill(db_presort_ranks *r)
{
    mem_free(r->keys);
    mem_free(r->ranks);
    mem_free(r->used);
}

// The slot of the key: found, or the free one where it belongs.
inline uint32_t _db_presort_ranks_slot(const db_presort_ranks *r, uint64_t key)
{
    uint32_t i = _db_presort_hash(key) & r->mask;
    while (r->used[i] && r->keys[i] != key) i = (i + 1) & r->mask;
    return i;
}

// Attribute words: the letters decide, and words of equal letters share a rank.
int _db_presort_compare_words(const void *a, const void *b)
{
    return _db_compare_attribute_letters(*static_cast<const uint32_t *>(a),
                                         *static_cast<const uint32_t *>(b));
}

// Extensions, one per distinct byte text.
struct db_presort_text {
    const char *text;
    int32_t length;
};

int _db_presort_compare_texts(const void *a, const void *b)
{
    const auto *x = static_cast<const db_presort_text *>(a);
    const auto *y = static_cast<const db_presort_text *>(b);
    return utf8_compare_nocase_nodiacritics_counted(x->text, x->length, y->text, y->length);
}

inline uint64_t _db_presort_text_hash(const char *text, int32_t length)
{
    uint64_t h = 14695981039346656037ull;
    for (int32_t i = 0; i < length; i++) h = (h ^ static_cast<uint8_t>(text[i])) * 1099511628211ull;
    return h;
}

inline void _db_presort_extension(const void *item, const char **text, int32_t *length)
{
    *text = path_find_extension_counted(_db_item_get_name(item),
                                        static_cast<int32_t>(_db_item_get_name_length(item)), length);
    if (!*text) {
        *text = "";
        *length = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The jobs

struct db_presort_job {
    block_array *array;
    int (*compare)(const void *, const void *);
    db_presort_key key;
    int32_t offset;  // of the value or the attribute word
    int is_folder;
};

struct db_presort_work {
    struct db *db;
    const db_path_table *table;
    void *const *items[2];  // files, folders: in name order
    int32_t counts[2];
    const db_presort_job *jobs;
    int32_t job_count;
    std::atomic<int32_t> next{0};
    // Ranks shared by the jobs, made before any of them starts.
    db_presort_ranks parents;     // folder -> rank of its folded path, 0 for no folder
    db_presort_ranks extensions;  // text hash -> index into texts
    db_presort_text *texts;       // distinct extensions
    uint32_t *text_ranks;         // rank per text
    int32_t text_count;
    db_presort_ranks attributes;  // word -> rank
    uint64_t *finished;           // per job: when its array was done (debug clock)
};

uint64_t _db_presort_extension_rank(const db_presort_work *w, const void *item)
{
    const char *text;
    int32_t length;
    _db_presort_extension(item, &text, &length);
    uint64_t h = _db_presort_text_hash(text, length);
    for (uint32_t i = _db_presort_hash(h) & w->extensions.mask;; i = (i + 1) & w->extensions.mask) {
        const db_presort_text &t = w->texts[w->extensions.keys[i] >> 32];
        if (t.length == length && memcmp(t.text, text, static_cast<size_t>(length)) == 0)
            return w->text_ranks[w->extensions.keys[i] >> 32];
    }
}

uint64_t _db_presort_key_of(const db_presort_work *w, const db_presort_job *job, const void *item)
{
    switch (job->key) {
    case db_presort_key::value: {
        uint64_t v = _db_item_get_u64(item, job->offset);
        // Not available comes first; every other value moves up one to make room.
        return v == FILE_INFO_NOT_AVAILABLE ? 0 : v + 1;
    }
    case db_presort_key::attribute: {
        uint32_t word = _db_item_get_u32(item, job->offset);
        return w->attributes.ranks[_db_presort_ranks_slot(&w->attributes, word)];
    }
    case db_presort_key::extension: return _db_presort_extension_rank(w, item);
    default: {
        const void *parent = _db_item_get_parent(item);
        if (!parent) return 0;
        return w->parents.ranks[_db_presort_ranks_slot(&w->parents, reinterpret_cast<uintptr_t>(parent))];
    }
    }
}

void _db_presort_run_job(db_presort_work *w, const db_presort_job *job)
{
    void *const *items = w->items[job->is_folder];
    int32_t n = w->counts[job->is_folder];
    size_t bytes = sizeof(sort_key_pair) * static_cast<size_t>(n ? n : 1);
    auto *pairs = static_cast<sort_key_pair *>(mem_alloc(bytes));
    auto *scratch = static_cast<sort_key_pair *>(mem_alloc(bytes));
    for (int32_t i = 0; i < n; i++) {
        pairs[i].key = _db_presort_key_of(w, job, items[i]);
        pairs[i].item = items[i];
    }
    sort_key_pair *sorted = sort_stable_by_key(pairs, scratch, n);
    // The buffer the last pass left free takes the records.
    void **out = reinterpret_cast<void **>(sorted == pairs ? scratch : pairs);
    for (int32_t i = 0; i < n; i++) out[i] = sorted[i].item;
    // Records of different keys are in order. A run of equal keys came in the name order, which
    // the array's order follows but for a few neighbours (records whose paths and names tie at
    // the folds the number reads, and exact twins that the name order leaves in their old
    // order): each record moves back past the ones before it that sort after it. A run that
    // needs many moves is sorted with the comparator instead.
    // Past an equal first key, every order but the path orders is the name order.
    sort_compare_func tie = job->key == db_presort_key::parent ? job->compare : _db_file_compare_name;
    int64_t moves_left = 8 * static_cast<int64_t>(n) + 64;
    for (int32_t i = 0; i < n;) {
        int32_t end = i + 1;
        while (end < n && sorted[end].key == sorted[i].key) end++;
        for (int32_t k = i + 1; k < end && moves_left >= 0; k++) {
            void *record = out[k];
            int32_t at = k;
            for (; at > i && tie(out[at - 1], record) > 0; at--) out[at] = out[at - 1];
            out[at] = record;
            moves_left -= k - at;
        }
        if (moves_left < 0) {
            _db_path_table_sort(w->table, out + i, end - i, job->compare);
        }
        i = end;
    }
    block_array_set_from_array(job->array, out, n);
    mem_free(pairs);
    mem_free(scratch);
    w->finished[job - w->jobs] = debug_get_microseconds();
}

void _db_presort_worker(void *param)
{
    auto *w = static_cast<db_presort_work *>(param);
    for (;;) {
        int32_t i = w->next.fetch_add(1);
        if (i >= w->job_count) return;
        _db_presort_run_job(w, &w->jobs[i]);
    }
}

// The rank of every folder's folded path: a sort of the folders by that path.
int _db_presort_compare_folder_paths(const void *a, const void *b)
{
    return _db_compare_ancestors_folded(static_cast<const db_folder *>(a), static_cast<const db_folder *>(b));
}

void _db_presort_rank_parents(db_presort_work *w)
{
    int32_t n = w->counts[1];
    _db_presort_ranks_init(&w->parents, n);
    void **sorted = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<size_t>(n ? n : 1)));
    memcpy(static_cast<void *>(sorted), w->items[1], sizeof(void *) * static_cast<size_t>(n));
    _db_path_table_sort(w->table, sorted, n, _db_presort_compare_folder_paths);
    uint32_t rank = 0;
    for (int32_t i = 0; i < n; i++) {
        if (!i || _db_presort_compare_folder_paths(sorted[i - 1], sorted[i])) rank++;
        uint32_t slot = _db_presort_ranks_slot(&w->parents, reinterpret_cast<uintptr_t>(sorted[i]));
        w->parents.used[slot] = 1;
        w->parents.keys[slot] = reinterpret_cast<uintptr_t>(sorted[i]);
        w->parents.ranks[slot] = rank;
    }
    mem_free(sorted);
}

void _db_presort_rank_extensions(db_presort_work *w)
{
    void *const *files = w->items[0];
    int32_t n = w->counts[0];
    _db_presort_ranks_init(&w->extensions, n);
    w->texts =
        static_cast<db_presort_text *>(mem_alloc(sizeof(db_presort_text) * static_cast<size_t>(n ? n : 1)));
    w->text_count = 0;
    for (int32_t i = 0; i < n; i++) {
        const char *text;
        int32_t length;
        _db_presort_extension(files[i], &text, &length);
        uint64_t h = _db_presort_text_hash(text, length);
        uint32_t s = _db_presort_hash(h) & w->extensions.mask;
        for (; w->extensions.used[s]; s = (s + 1) & w->extensions.mask) {
            const db_presort_text &t = w->texts[w->extensions.keys[s] >> 32];
            if (t.length == length && memcmp(t.text, text, static_cast<size_t>(length)) == 0) break;
        }
        if (w->extensions.used[s]) continue;
        w->extensions.used[s] = 1;
        w->extensions.keys[s] = static_cast<uint64_t>(w->text_count) << 32;
        w->texts[w->text_count++] = {text, length};
    }
    int32_t count = w->text_count;
    void **sorted = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<size_t>(count ? count : 1)));
    for (int32_t i = 0; i < count; i++) sorted[i] = &w->texts[i];
    sort_quicksort(sorted, count, _db_presort_compare_texts);
    w->text_ranks =
        static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * static_cast<size_t>(count ? count : 1)));
    uint32_t rank = 0;
    for (int32_t i = 0; i < count; i++) {
        if (!i || _db_presort_compare_texts(sorted[i - 1], sorted[i])) rank++;
        w->text_ranks[static_cast<db_presort_text *>(sorted[i]) - w->texts] = rank;
    }
    mem_free(sorted);
}

void _db_presort_rank_attributes(db_presort_work *w, const db_presort_job *jobs, int32_t job_count)
{
    int32_t most = 0;
    for (int32_t j = 0; j < job_count; j++)
        if (jobs[j].key == db_presort_key::attribute) most += w->counts[jobs[j].is_folder];
    _db_presort_ranks_init(&w->attributes, most);
    auto *words = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t) * static_cast<size_t>(most ? most : 1)));
    int32_t count = 0;
    for (int32_t j = 0; j < job_count; j++) {
        if (jobs[j].key != db_presort_key::attribute) continue;
        void *const *items = w->items[jobs[j].is_folder];
        for (int32_t i = 0; i < w->counts[jobs[j].is_folder]; i++) {
            uint32_t word = _db_item_get_u32(items[i], jobs[j].offset);
            uint32_t s = _db_presort_ranks_slot(&w->attributes, word);
            if (w->attributes.used[s]) continue;
            w->attributes.used[s] = 1;
            w->attributes.keys[s] = word;
            words[count++] = word;
        }
    }
    void **sorted = static_cast<void **>(mem_alloc(sizeof(void *) * static_cast<size_t>(count ? count : 1)));
    for (int32_t i = 0; i < count; i++) sorted[i] = &words[i];
    sort_quicksort(sorted, count, _db_presort_compare_words);
    uint32_t rank = 0;
    for (int32_t i = 0; i < count; i++) {
        if (!i || _db_presort_compare_words(sorted[i - 1], sorted[i])) rank++;
        uint32_t word = *static_cast<uint32_t *>(sorted[i]);
        w->attributes.ranks[_db_presort_ranks_slot(&w->attributes, word)] = rank;
    }
    mem_free(sorted);
    mem_free(words);
}

}  // namespace

void _db_presort_build(struct db *db, const db_path_table *table, void *const *folders, int32_t folder_count,
                       void *const *files, int32_t file_count)
{
    const db_layout *layout = &db->layout;
    struct candidate {
        uint32_t flag;
        db_presort_job job;
    };
    const candidate candidates[] = {
        // The path orders first: their ranks cost the most.
        {DB_LAYOUT_FAST_PATH, {&db->file_path_array, _db_file_compare_path, db_presort_key::parent, 0, 0}},
        {DB_LAYOUT_FAST_PATH,
         {&db->folder_path_array, _db_folder_compare_path, db_presort_key::parent, 0, 1}},
        {DB_LAYOUT_FAST_EXTENSION,
         {&db->file_extension_array, _db_file_compare_extension, db_presort_key::extension, 0, 0}},
        {DB_LAYOUT_FAST_SIZE, {&db->file_size_array, _db_file_compare_size, db_presort_key::value, 0, 0}},
        {DB_LAYOUT_FAST_SIZE | DB_LAYOUT_FOLDER_SIZE,
         {&db->folder_size_array, _db_folder_compare_size, db_presort_key::value, 0, 1}},
        {DB_LAYOUT_FAST_DATE_CREATED,
         {&db->file_date_created_array, _db_file_compare_date_created, db_presort_key::value,
          layout->file_date_created_offset, 0}},
        {DB_LAYOUT_FAST_DATE_CREATED,
         {&db->folder_date_created_array, _db_folder_compare_date_created, db_presort_key::value,
          layout->folder_date_created_offset, 1}},
        {DB_LAYOUT_FAST_DATE_MODIFIED,
         {&db->file_date_modified_array, _db_file_compare_date_modified, db_presort_key::value,
          layout->file_date_modified_offset, 0}},
        {DB_LAYOUT_FAST_DATE_MODIFIED,
         {&db->folder_date_modified_array, _db_folder_compare_date_modified, db_presort_key::value,
          layout->folder_date_modified_offset, 1}},
        {DB_LAYOUT_FAST_DATE_ACCESSED,
         {&db->file_date_accessed_array, _db_file_compare_date_accessed, db_presort_key::value,
          layout->file_date_accessed_offset, 0}},
        {DB_LAYOUT_FAST_DATE_ACCESSED,
         {&db->folder_date_accessed_array, _db_folder_compare_date_accessed, db_presort_key::value,
          layout->folder_date_accessed_offset, 1}},
        {DB_LAYOUT_FAST_ATTRIBUTES,
         {&db->file_attributes_array, _db_file_compare_attributes, db_presort_key::attribute,
          layout->file_attributes_offset, 0}},
        {DB_LAYOUT_FAST_ATTRIBUTES,
         {&db->folder_attributes_array, _db_folder_compare_attributes, db_presort_key::attribute,
          layout->folder_attributes_offset, 1}},
    };
    db_presort_job jobs[std::size(candidates)];
    int32_t job_count = 0;
    for (const candidate &c : candidates)
        if ((layout->flags & c.flag) == c.flag) jobs[job_count++] = c.job;
    if (!job_count) return;

    db_presort_work w;
    w.db = db;
    w.table = table;
    w.items[0] = files;
    w.items[1] = folders;
    w.counts[0] = file_count;
    w.counts[1] = folder_count;
    w.jobs = jobs;
    w.job_count = job_count;
    bool paths = false, extensions = false, attributes = false;
    for (int32_t j = 0; j < job_count; j++) {
        paths |= jobs[j].key == db_presort_key::parent;
        extensions |= jobs[j].key == db_presort_key::extension;
        attributes |= jobs[j].key == db_presort_key::attribute;
    }
    uint64_t start = debug_get_microseconds();
    if (paths) _db_presort_rank_parents(&w);
    if (extensions) _db_presort_rank_extensions(&w);
    if (attributes) _db_presort_rank_attributes(&w, jobs, job_count);
    uint64_t finished[std::size(candidates)];
    w.finished = finished;

    // Each array being made holds two pair buffers of its records: a few at a time keep the peak
    // memory of a rebuild with every presorted array near that of one with a few.
    int32_t threads = static_cast<int32_t>(os_processor_count);
    if (threads > DB_PRESORT_MOST_THREADS) threads = DB_PRESORT_MOST_THREADS;
    if (max_threads > 0 && max_threads < threads) threads = max_threads;
    if (threads > job_count) threads = job_count;
    os_thread *workers[std::size(candidates)];
    for (int32_t t = 1; t < threads; t++) workers[t] = os_thread_create(_db_presort_worker, &w);
    _db_presort_worker(&w);
    for (int32_t t = 1; t < threads; t++) os_thread_join(workers[t], INFINITE);

    // The folder and file arrays are made side by side: each line tells when, from the start of
    // the ranks, the last array of its kind was done.
    uint64_t done[2] = {start, start};
    for (int32_t j = 0; j < job_count; j++)
        done[jobs[j].is_folder] = std::max(done[jobs[j].is_folder], finished[j]);
    debug_printf("other folder sorts: %f seconds\n", static_cast<uint32_t>(done[1] - start));
    debug_printf("Other file sorts: %f seconds\n", static_cast<uint32_t>(done[0] - start));

    if (paths) _db_presort_ranks_kill(&w.parents);
    if (extensions) {
        _db_presort_ranks_kill(&w.extensions);
        mem_free(w.texts);
        mem_free(w.text_ranks);
    }
    if (attributes) _db_presort_ranks_kill(&w.attributes);
}
