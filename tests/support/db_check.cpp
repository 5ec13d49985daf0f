// Invariant checker of a database: one check per concern, each reporting what it finds broken.
#include "support/db_check.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <string>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/block_array.h"
#include "base/output_file.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "db/db_run_history_internal.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"

namespace {

// Reports stop after this many lines; the first violations tell the story.
constexpr int MAX_REPORTED = 12;

using comparator = int (*)(const void *, const void *);

// One row per sorted array of records. The pointer to member lets a single table serve whichever
// db is checked, as db_->*a.array. All bits in flags must be set in the layout for the array to be
// filled, so a row with two flags needs both.
struct named_array {
    const char *name;
    block_array db::*array;
    comparator compare;
    uint32_t flags;  // the layout flags that ask for it; 0: always kept
    bool folders;    // holds folders (else files)
};

// run checks the blocks of these arrays, check_orders their order under the comparator, and
// check_sets their contents against the folder or file name array. A new presorted array needs a
// row here with its layout flag, or none of the three looks at it. The two name arrays are the
// reference: folders_ and files_ are read from them.
const named_array record_arrays[] = {
    {"folder name", &db::folder_name_array, _db_folder_compare_name, 0, true},
    {"file name", &db::file_name_array, _db_file_compare_name, 0, false},
    {"folder path", &db::folder_path_array, _db_folder_compare_path, DB_LAYOUT_FAST_PATH, true},
    {"file path", &db::file_path_array, _db_file_compare_path, DB_LAYOUT_FAST_PATH, false},
    {"folder size", &db::folder_size_array, _db_folder_compare_size,
     DB_LAYOUT_FAST_SIZE | DB_LAYOUT_FOLDER_SIZE, true},
    {"file size", &db::file_size_array, _db_file_compare_size, DB_LAYOUT_FAST_SIZE, false},
    {"folder date created", &db::folder_date_created_array, _db_folder_compare_date_created,
     DB_LAYOUT_FAST_DATE_CREATED, true},
    {"file date created", &db::file_date_created_array, _db_file_compare_date_created,
     DB_LAYOUT_FAST_DATE_CREATED, false},
    {"folder date modified", &db::folder_date_modified_array, _db_folder_compare_date_modified,
     DB_LAYOUT_FAST_DATE_MODIFIED, true},
    {"file date modified", &db::file_date_modified_array, _db_file_compare_date_modified,
     DB_LAYOUT_FAST_DATE_MODIFIED, false},
    {"folder date accessed", &db::folder_date_accessed_array, _db_folder_compare_date_accessed,
     DB_LAYOUT_FAST_DATE_ACCESSED, true},
    {"file date accessed", &db::file_date_accessed_array, _db_file_compare_date_accessed,
     DB_LAYOUT_FAST_DATE_ACCESSED, false},
    {"folder attributes", &db::folder_attributes_array, _db_folder_compare_attributes,
     DB_LAYOUT_FAST_ATTRIBUTES, true},
    {"file attributes", &db::file_attributes_array, _db_file_compare_attributes, DB_LAYOUT_FAST_ATTRIBUTES,
     false},
    {"file extension", &db::file_extension_array, _db_file_compare_extension, DB_LAYOUT_FAST_EXTENSION,
     false},
};

// The order of the rows matters: check_sets takes row 0 as the NTFS array and row 1 as the ReFS
// one when it picks the index type to compare with.
const named_array id_arrays[] = {
    {"NTFS folder id", &db::ntfs_folder_array, _db_ntfs_folder_compare_frn, 0, true},
    {"ReFS folder id", &db::refs_folder_array, _db_refs_folder_compare_file_id, 0, true},
};

// This table gives its arrays the block check alone. Those of recent changes and run history have
// their order and contents checked by their own methods, and the changed set is looked at in
// check_sets.
const struct {
    const char *name;
    block_array db::*array;
} other_arrays[] = {
    {"changed set", &db::changed_set},
    {"recent change by item", &db::recent_change_by_item},
    {"recent change by date", &db::recent_change_by_date},
    {"run history entries by path", &db::run_history_entries_by_path},
    {"run history entries by count", &db::run_history_entries_by_count},
    {"run history links by item", &db::run_history_links_by_item},
    {"run history links by count", &db::run_history_links_by_count},
    {"run history links by date", &db::run_history_links_by_date},
};

// Holds the state of one pass over a db. run fills the vectors in a fixed order and the other
// checks read them: the address-sorted sets come from the name arrays, and check_records needs
// indexes_. Violations and text pile up and are not reset, so each pass needs a fresh checker, as
// db_check makes.
class checker {
public:
    explicit checker(struct db *db) : db_(db) {}
    int run(std::string *report);

private:
    void report(const char *format, ...);
    std::string name_of(const void *item) const;
    std::string path_of(const void *item) const;
    void check_blocks(const char *name, const block_array *array);
    std::vector<const void *> items_of(const block_array *array) const;
    void check_index_list();
    void check_records(const std::vector<const void *> &records, bool folders);
    void check_orders();
    void check_sets();
    void check_child_counts();
    void check_folder_sizes();
    void check_recent_changes();
    void check_run_history();
    void check_ordered(const char *name, const block_array *array, comparator compare);
    // Compares addresses and does not read through item, so it can be asked about a pointer whose
    // record may be gone. The sets must be sorted by address already, which run does before the
    // checks that call this.
    bool is_live(const void *item, bool folder) const
    {
        const std::vector<const void *> &set = folder ? folder_set_ : file_set_;
        return std::binary_search(set.begin(), set.end(), item);
    }
    void check_queries();
    void check_query(db_query *q, int number);
    void check_query_set(int number, const char *name, const block_array *set, db_query_compare compare);
    // Tests membership in the folder name array, not a property stored in the record.
    // check_records relies on that to test a parent before stepping on from it.
    bool is_folder(const void *item) const
    {
        return std::binary_search(folder_set_.begin(), folder_set_.end(), item);
    }
    // Gives the index of a folder in folder_set_, which the count and size checks use as the index
    // into their per-folder vectors. The folder must be in the set: for another pointer
    // lower_bound gives the place of the next higher address, or the set's size. check_records has
    // proved this for parents by the time those checks run.
    size_t folder_position(const void *folder) const
    {
        return static_cast<size_t>(std::lower_bound(folder_set_.begin(), folder_set_.end(), folder) -
                                   folder_set_.begin());
    }

    struct db *db_;
    std::string text_;
    // Counts the violations past MAX_REPORTED too, so the result and the closing line of the
    // report stay right.
    int violations_ = 0;
    bool structure_ok_ = true;                   // every record reaches a top: paths and orders can be walked
    std::vector<const void *> folders_, files_;  // in name-array order
    std::vector<const void *> folder_set_, file_set_;  // by address
    // Sorted by address once check_index_list is done, for the binary search in check_records.
    std::vector<db_index *> indexes_;
};

// Adds one line to the report. Calls beyond the twelfth only raise the count, from which run
// writes the closing line: 15 violations give 12 lines and then "3 more".
void checker::report(const char *format, ...)
{
    violations_++;
    if (violations_ > MAX_REPORTED) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message at 1023 bytes and ends it with a NUL, so a very long path
    // loses its tail and the words after it.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    text_ += line;
    text_ += '\n';
}

std::string checker::name_of(const void *item) const
{
    // The length is passed along, so the copy does not depend on a NUL after the name.
    return std::string(_db_item_get_name(item), _db_item_get_name_length(item));
}

// The full path once the parents are known to end at a top; the name alone before.
std::string checker::path_of(const void *item) const
{
    if (!structure_ok_) return name_of(item);
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, item);
    // The text is copied out before utf8_buf_kill, since buf belongs to the buffer.
    std::string text(path.buf, path.len);
    utf8_buf_kill(&path);
    return text;
}

// The block array's own invariants: first indexes, counts, offsets, no empty block.
void checker::check_blocks(const char *name, const block_array *array)
{
    // Runs along as the index the next block should start at: blocks of 3 and 5 items start at 0
    // and 3, and the final 8 must equal array->count.
    int32_t first = 0;
    // The block table is tested before a block is read. A failure here or in the two tests of a
    // block's count and offset clears structure_ok_ and ends the walk, since items_of would read
    // by the same bad values.
    if (array->block_count < 0 || (array->block_count > 0 && !array->blocks) ||
        (array->block_count > 0 && array->capacity < array->block_count)) {
        report("%s array: block table of %d blocks, capacity %d", name, array->block_count, array->capacity);
        structure_ok_ = false;
        return;
    }
    for (int32_t b = 0; b < array->block_count; b++) {
        const block_array_block *block = array->blocks[b];
        if (block->count < 1 || block->count > BLOCK_ARRAY_SLOTS) {
            report("%s array: block %d holds %d items", name, b, block->count);
            structure_ok_ = false;
            return;
        }
        // Items are 8-byte pointers, so their run has to begin after the block's head, at a
        // multiple of 8 from it, and end within the block. With 2 items at BLOCK_ARRAY_HEAD + 16,
        // the run ends 32 bytes after the head, which must not pass BLOCK_ARRAY_BLOCK_SIZE.
        if (block->item_offset < BLOCK_ARRAY_HEAD || (block->item_offset - BLOCK_ARRAY_HEAD) % 8 ||
            block->item_offset + 8 * block->count > BLOCK_ARRAY_BLOCK_SIZE) {
            report("%s array: block %d has item offset %d for %d items", name, b, block->item_offset,
                   block->count);
            structure_ok_ = false;
            return;
        }
        // First indexes from the array's renumber mark on are brought up to date by the next
        // positional read; the ones before it must be right.
        if (b < array->renumber_from && block->first_index != first) {
            report("%s array: block %d starts at %d instead of %d", name, b, block->first_index, first);
        }
        first += block->count;
    }
    // A wrong first index or total is reported but leaves structure_ok_ set, so the later checks
    // still run; items_of takes the items by each block's own count.
    if (first != array->count)
        report("%s array: %d items counted, %d in its blocks", name, array->count, first);
}

// Flattens the array into one vector in array order, copying the pointers and not what they point
// to, so callers can sort the result without touching the db. The block layout has to pass
// check_blocks first.
std::vector<const void *> checker::items_of(const block_array *array) const
{
    std::vector<const void *> items;
    items.reserve(static_cast<size_t>(array->count));
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        void **run = block->items();
        items.insert(items.end(), run, run + block->count);
    }
    return items;
}

// Walks the list once and expects ids 0, 1, 2 and so on in list order, with next_index_id equal to
// the number of entries. The pointers gathered here are what check_records accepts as the index of
// a top record, so this has to run first.
void checker::check_index_list()
{
    int32_t id = 0;
    for (db_index *index = db_->index_first; index; index = index->next, id++) {
        if (index->id != id) report("index %d has id %d", id, index->id);
        if (index->db != db_) report("index %d belongs to another db", id);
        if (!index->next && index != db_->index_last) report("the index list does not end at its last entry");
        indexes_.push_back(index);
        // Ends the walk when the list is longer than it should be, as with a cycle. With
        // next_index_id 3 it stops at id 4, and the mismatch of 4 and 3 is reported below.
        if (id > db_->next_index_id) break;
    }
    if (id != db_->next_index_id) report("%d index entries, next index id %d", id, db_->next_index_id);
    std::sort(indexes_.begin(), indexes_.end());
}

// Names, parents and tops.
void checker::check_records(const std::vector<const void *> &records, bool folders)
{
    // A chain without a cycle passes each folder at most once, so it takes no more steps than
    // there are folders. With 3 folders the limit is 4, and the fifth step is reported as a cycle.
    const size_t limit = folder_set_.size() + 1;
    for (const void *record : records) {
        const uint8_t *p = static_cast<const uint8_t *>(record);
        // Byte 8 equal to DB_RECORD_LONG_NAME marks the long form, which is valid only for names
        // of at least that many bytes.
        if (p[8] == DB_RECORD_LONG_NAME && _db_item_get_name_length(record) < DB_RECORD_LONG_NAME) {
            report("'%s' has the long form for a name of %u bytes", name_of(record).c_str(),
                   _db_item_get_name_length(record));
        }
        const void *item = record;
        size_t steps = 0;
        for (;;) {
            const db_folder *parent = _db_item_get_parent(item);
            if (!parent) break;
            // The parent is looked up before the walk goes on from it, so no further parent is
            // read through a pointer outside the name array.
            if (!is_folder(parent)) {
                report("'%s' has a parent that is not in the folder name array", name_of(item).c_str());
                structure_ok_ = false;
                break;
            }
            item = parent;
            if (++steps > limit) {
                report("the parents of '%s' form a cycle", name_of(record).c_str());
                structure_ok_ = false;
                break;
            }
        }
        // A record without a parent is a top and carries an index. That pointer is looked up among
        // the db's indexes first, and its id is read only once it is found there.
        if (!_db_item_get_parent(record)) {
            db_index *index = _db_root_get_index(record);
            if (!std::binary_search(indexes_.begin(), indexes_.end(), index)) {
                report("top %s '%s' carries no index of this db", folders ? "folder" : "file",
                       name_of(record).c_str());
                // A top without a known index counts as broken structure because check_sets and
                // check_child_counts read the type of each folder's index. An id out of range,
                // tested next, is reported without stopping them.
                structure_ok_ = false;
            } else if (index->id < 0 || index->id >= db_->next_index_id) {
                report("top '%s' carries index id %d of %d", name_of(record).c_str(), index->id,
                       db_->next_index_id);
            }
        }
    }
}

// Every record array strictly ascending: each adjacent pair compares below 0, which also proves
// that no record is there twice.
void checker::check_orders()
{
    for (const named_array &a : record_arrays) {
        std::vector<const void *> items = items_of(&(db_->*a.array));
        for (size_t i = 1; i < items.size(); i++) {
            // The loop stops at the array's first bad pair, so one damaged array does not use up
            // the report's lines.
            if (a.compare(items[i - 1], items[i]) >= 0) {
                report("%s array: '%s' at %zu does not sort before '%s'", a.name,
                       path_of(items[i - 1]).c_str(), i - 1, path_of(items[i]).c_str());
                break;
            }
        }
    }
    for (const named_array &a : id_arrays) {
        std::vector<const void *> items = items_of(&(db_->*a.array));
        for (size_t i = 1; i < items.size(); i++) {
            if (a.compare(items[i - 1], items[i]) >= 0) {
                report("%s array: '%s' at %zu does not sort before '%s'", a.name,
                       path_of(items[i - 1]).c_str(), i - 1, path_of(items[i]).c_str());
                break;
            }
        }
    }
}

// Presorted arrays hold exactly the records of their name array, or nothing when the layout does
// not ask for them; id arrays exactly the folders of their indexes.
void checker::check_sets()
{
    const uint32_t flags = db_->layout.flags;
    for (const named_array &a : record_arrays) {
        const block_array *array = &(db_->*a.array);
        // The folder size row asks for both DB_LAYOUT_FAST_SIZE and DB_LAYOUT_FOLDER_SIZE: with
        // only the first set, the masked value differs from a.flags and the array has to be empty.
        // Rows with 0 go on to the comparison under any layout.
        if ((flags & a.flags) != a.flags) {
            if (array->count)
                report("%s array holds %d records the layout does not ask for", a.name, array->count);
            continue;
        }
        std::vector<const void *> items = items_of(array);
        // Sorted by address, both sides can be compared as sets whatever order the array keeps. A
        // record held twice shows as well, since the vectors then differ.
        std::sort(items.begin(), items.end());
        const std::vector<const void *> &expected = a.folders ? folder_set_ : file_set_;
        if (items != expected) {
            std::vector<const void *> missing, extra;
            // set_difference needs both ranges sorted alike. Expected A, B, C against items B, C,
            // D gives A as missing and D as extra. The extra ones are reported by number alone, as
            // no path can be built from a pointer that may not be a live record.
            std::set_difference(expected.begin(), expected.end(), items.begin(), items.end(),
                                std::back_inserter(missing));
            std::set_difference(items.begin(), items.end(), expected.begin(), expected.end(),
                                std::back_inserter(extra));
            if (!missing.empty()) {
                report("%s array lacks %zu records, such as '%s'", a.name, missing.size(),
                       path_of(missing[0]).c_str());
            }
            if (!extra.empty())
                report("%s array holds %zu records not in its name array", a.name, extra.size());
        }
    }
    for (int kind = 0; kind < 2; kind++) {
        const named_array &a = id_arrays[kind];
        // Pairs row 0 of id_arrays with NTFS indexes and row 1 with ReFS. Folders of other index
        // types belong in neither array.
        int32_t type = kind == 0 ? DB_INDEX_NTFS : DB_INDEX_REFS;
        std::vector<const void *> expected;
        // Collected from the address-sorted folder_set_, so expected needs no sort of its own.
        for (const void *folder : folder_set_) {
            if (_db_item_get_index(folder)->type == type) expected.push_back(folder);
        }
        std::vector<const void *> items = items_of(&(db_->*a.array));
        std::sort(items.begin(), items.end());
        if (items != expected) {
            report("%s array holds %zu folders, its indexes have %zu", a.name, items.size(), expected.size());
        }
    }
    // A freed record left in the changed set would report a later record at its address.
    for (const void *item : items_of(&db_->changed_set)) {
        if (!is_folder(item) && !std::binary_search(file_set_.begin(), file_set_.end(), item)) {
            report("the changed set holds a record of no name array");
            break;
        }
    }
}

// Recounts the children from the records' parent links and compares them with the count the folder
// keeps. Files and folders both count, but just those directly inside: a folder with 2 files and
// one subfolder of 10 files has 3 children.
void checker::check_child_counts()
{
    std::vector<int32_t> children(folder_set_.size(), 0);
    for (const std::vector<const void *> *records : {&folders_, &files_}) {
        for (const void *record : *records) {
            const db_folder *parent = _db_item_get_parent(record);
            // Tops have no parent and add to no count. The position is valid because check_records
            // has found each parent in the folder set.
            if (parent) children[folder_position(parent)]++;
        }
    }
    for (size_t i = 0; i < folder_set_.size(); i++) {
        const db_folder *folder = static_cast<const db_folder *>(folder_set_[i]);
        int32_t type = _db_item_get_index(folder)->type;
        int32_t stored;
        if (type == DB_INDEX_NTFS) {
            stored = _db_ntfs_folder_get_child_count(db_, folder);
        } else if (type == DB_INDEX_REFS) {
            stored = _db_refs_folder_get_child_count(db_, folder);
        } else {
            // Folders of other index types are passed over; a stored count is read here for NTFS
            // and ReFS ones alone.
            continue;
        }
        if (stored != children[i]) {
            report("'%s' counts %d children, has %d", path_of(folder).c_str(), stored, children[i]);
        }
    }
}

// Checks each folder against the stored totals of its direct subfolders instead of walking the
// tree below it. When that holds at every folder, the totals are right from the deepest folders
// up, for one pass over the files and two over the folders.
void checker::check_folder_sizes()
{
    const uint32_t flags = db_->layout.flags;
    if (!(flags & DB_LAYOUT_FOLDER_SIZE)) return;
    const size_t n = folder_set_.size();
    std::vector<uint64_t> own(n, 0);         // known sizes of the files right in the folder
    std::vector<uint64_t> subfolders(n, 0);  // stored sizes of the folders right in it
    // Read when files carry no size: it tells a folder whose total may exceed that of its
    // subfolders from one where the two must be equal.
    std::vector<bool> has_files(n, false);
    for (const void *file : files_) {
        const db_folder *parent = _db_item_get_parent(file);
        if (!parent) continue;
        size_t at = folder_position(parent);
        has_files[at] = true;
        if (flags & DB_LAYOUT_SIZE) {
            uint64_t size = _db_item_get_u64(file, 0);
            // A file of unknown size adds nothing: files of 100, unknown and 50 bytes give 150.
            if (size != FILE_INFO_NOT_AVAILABLE) own[at] += size;
        }
    }
    for (const void *folder : folders_) {
        const db_folder *parent = _db_item_get_parent(folder);
        if (parent) subfolders[folder_position(parent)] += _db_item_get_u64(folder, 0);
    }
    for (size_t i = 0; i < n; i++) {
        uint64_t stored = _db_item_get_u64(folder_set_[i], 0);
        // Each folder holds its own files' sizes plus its subfolders' totals.
        if (flags & DB_LAYOUT_SIZE) {
            // With 150 bytes in its own files and one subfolder storing 40, the folder has to
            // store 190.
            if (stored != own[i] + subfolders[i]) {
                report("'%s' has folder size %llu, the files below it %llu", path_of(folder_set_[i]).c_str(),
                       static_cast<unsigned long long>(stored),
                       static_cast<unsigned long long>(own[i] + subfolders[i]));
            }
        } else if (stored < subfolders[i] || (!has_files[i] && stored != subfolders[i])) {
            // Without file sizes an exact sum cannot be formed. For subfolders storing 40 in
            // total, a folder with files of its own may store 40 or more, and one without files
            // exactly 40.
            report("'%s' has folder size %llu, its subfolders %llu", path_of(folder_set_[i]).c_str(),
                   static_cast<unsigned long long>(stored), static_cast<unsigned long long>(subfolders[i]));
        }
    }
}

// One set of a query ascends strictly under its comparator; a set without comparator is empty.
void checker::check_query_set(int number, const char *name, const block_array *set, db_query_compare compare)
{
    // A query's sets are not part of run's first pass over the db's arrays, so their blocks are
    // checked here, just before the items are read.
    check_blocks(name, set);
    if (!set->count) return;
    if (!compare) {
        report("query %d: %s holds %d elements but has no comparator", number, name, set->count);
        return;
    }
    std::vector<const void *> items = items_of(set);
    for (size_t i = 1; i < items.size(); i++) {
        // Equal elements fail too, so an element cannot be in the set twice. The report gives
        // positions, since an element may be a special entry and not a record with a path.
        if (compare(items[i - 1], items[i]) >= 0) {
            report("query %d: %s element %zu does not sort before element %zu", number, name, i - 1, i);
            return;
        }
    }
}

void checker::check_query(db_query *q, int number)
{
    // Orders 1 and 2 are those under which the special results are read as entries wrapping an
    // item. Under other orders special_results is left out of the duplicate check and of the
    // totals.
    const bool special = q->special_order == 1 || q->special_order == 2;
    // A comparator gets just its two elements, so q is made the db's current query before the
    // comparators run. check_queries puts the former one back.
    db_->current_query = q;
    check_query_set(number, "special results", &q->special_results, q->special_compare);
    check_query_set(number, "folder results", &q->folder_results, q->folder_compare);
    check_query_set(number, "file results", &q->file_results, q->file_compare);
    // Each selection is tested under the comparator of its result set, as it holds elements of
    // that set.
    check_query_set(number, "special selection", &q->special_selection, q->special_compare);
    check_query_set(number, "folder selection", &q->folder_selection, q->folder_compare);
    check_query_set(number, "file selection", &q->file_selection, q->file_compare);
    check_query_set(number, "ghosts", &q->ghosts, _db_compare_pointer);

    // The file-information caches: entries ascending by item, each a live record; extensions
    // ascending by their bytes.
    {
        std::vector<const void *> entries = items_of(&q->fileinfo_cache);
        // The query keeps the sum of its cached thumbnails' charges as a stored total. Adding up
        // the entries again shows whether that total and the cache have parted.
        uint64_t charge = 0;
        for (const void *e : entries)
            charge += db_query_thumbnail_charge(static_cast<const fileinfo_entry *>(e)->thumbnail);
        if (charge != q->thumbnail_charge)
            report("query %d: held images charge %llu, the query counts %llu", number,
                   (unsigned long long)charge, (unsigned long long)q->thumbnail_charge);
        for (size_t i = 0; i < entries.size(); i++) {
            const void *item = static_cast<const fileinfo_entry *>(entries[i])->item;
            // The cache is ordered by item address, and an equal address fails as well, so an item
            // has at most one entry.
            if (i && item <= static_cast<const fileinfo_entry *>(entries[i - 1])->item) {
                report("query %d: file-information entry %zu does not follow its predecessor", number, i);
                break;
            }
            // The item may be a folder or a file, so both sets are tried before it counts as gone.
            if (!is_live(item, true) && !is_live(item, false)) {
                report("query %d: file-information entry %zu names no live record", number, i);
                break;
            }
        }
        std::vector<const void *> extensions = items_of(&q->extension_cache);
        for (size_t i = 1; i < extensions.size(); i++) {
            // strcmp has to give less than 0, so an extension listed twice is reported as well as
            // one out of order.
            if (strcmp(static_cast<const extension_entry *>(extensions[i - 1])->extension,
                       static_cast<const extension_entry *>(extensions[i])->extension) >= 0) {
                report("query %d: extension entry %zu does not follow its predecessor", number, i);
                break;
            }
        }
    }

    // Every selected element is a result.
    const struct {
        const char *name;
        const block_array *selection;
        const block_array *results;
    } pairs[] = {{"special", &q->special_selection, &q->special_results},
                 {"folder", &q->folder_selection, &q->folder_results},
                 {"file", &q->file_selection, &q->file_results}};
    for (const auto &pair : pairs) {
        std::vector<const void *> results = items_of(pair.results);
        // The results come in their comparator's order and are sorted by address for the search.
        // The very same pointer has to be in both sets; for special sets under orders 1 and 2 that
        // is the entry, not the item it wraps.
        std::sort(results.begin(), results.end());
        for (const void *element : items_of(pair.selection)) {
            if (!std::binary_search(results.begin(), results.end(), element)) {
                report("query %d: a selected %s element is not a result", number, pair.name);
                break;
            }
        }
    }

    // No item in two result sets.
    std::vector<const void *> items = items_of(&q->folder_results);
    std::vector<const void *> files = items_of(&q->file_results);
    items.insert(items.end(), files.begin(), files.end());
    if (special) {
        // Entries are unwrapped to their items, so an item listed among the files and again
        // through an entry gives two equal pointers.
        for (const void *entry : items_of(&q->special_results))
            items.push_back(_db_special_entry_get_item(entry));
    }
    std::sort(items.begin(), items.end());
    // After the sort equal pointers are neighbours. This also catches an item that is twice in one
    // set.
    if (std::adjacent_find(items.begin(), items.end()) != items.end()) {
        report("query %d: an item is in two result sets", number);
    }

    // The totals equal a recount.
    if (q->keep_totals) {
        // Serves results and selection alike. The totals cover files only, so special entries for
        // folders are skipped, and a file of unknown size counts as a file but adds no bytes:
        // files of 10, unknown and 30 bytes recount as 3 files and 40 bytes.
        auto recount = [&](const block_array *file_set, const block_array *special_set, uint64_t *size,
                           int32_t *count) {
            *size = 0;
            *count = 0;
            std::vector<const void *> counted = items_of(file_set);
            if (special) {
                for (const void *entry : items_of(special_set)) {
                    if (!_db_special_entry_is_folder(entry))
                        counted.push_back(_db_special_entry_get_item(entry));
                }
            }
            for (const void *file : counted) {
                (*count)++;
                uint64_t s = _db_item_get_u64(file, 0);
                if (s != FILE_INFO_NOT_AVAILABLE) *size += s;
            }
        };
        uint64_t size;
        int32_t count;
        recount(&q->file_results, &q->special_results, &size, &count);
        if (size != q->result_size || count != q->result_count) {
            report("query %d: result totals %d files %llu bytes, recounted %d files %llu bytes", number,
                   q->result_count, static_cast<unsigned long long>(q->result_size), count,
                   static_cast<unsigned long long>(size));
        }
        recount(&q->file_selection, &q->special_selection, &size, &count);
        if (size != q->selected_size || count != q->selected_count) {
            report("query %d: selected totals %d files %llu bytes, recounted %d files %llu bytes", number,
                   q->selected_count, static_cast<unsigned long long>(q->selected_size), count,
                   static_cast<unsigned long long>(size));
        }
    }

    // The reference lists match the references' fields.
    size_t limit = 1000000;
    const db_itemref *prev = nullptr;
    for (const db_itemref *r = q->itemrefs_head; r && limit; r = r->next, limit--) {
        if (!r->item) report("query %d: an unbound reference is in the bound list", number);
        // prev starts as null, so the head must have no back link. The same start makes an empty
        // list expect a null tail.
        if (r->prev != prev) report("query %d: the bound list's back links are broken", number);
        prev = r;
    }
    if (prev != q->itemrefs_tail) report("query %d: the bound list does not end at its tail", number);
    prev = nullptr;
    for (const db_itemref *r = q->indexed_itemrefs_head; r && limit; r = r->next_indexed, limit--) {
        // This second list is for references that are bound and also have a cached index; -1
        // stands for none.
        if (r->cached_index == -1)
            report("query %d: a reference without index is in the indexed list", number);
        if (!r->item) report("query %d: an unbound reference is in the indexed list", number);
        if (r->prev_indexed != prev) report("query %d: the indexed list's back links are broken", number);
        prev = r;
    }
    if (prev != q->indexed_itemrefs_tail)
        report("query %d: the indexed list does not end at its tail", number);
    if (!limit) report("query %d: a reference list forms a cycle", number);
}

// The neighbour test of check_orders for arrays of entries and links. These are not records with a
// path, so the report gives a position. Strict order also rules out two entries that compare
// equal.
void checker::check_ordered(const char *name, const block_array *array, comparator compare)
{
    std::vector<const void *> items = items_of(array);
    for (size_t i = 1; i < items.size(); i++) {
        if (compare(items[i - 1], items[i]) >= 0) {
            report("%s array: the entry at %zu does not sort before the next", name, i - 1);
            return;
        }
    }
}

// Both arrays hold the same entries in their orders, one per item, each naming a live record of
// its kind; nothing while recent changes are off.
void checker::check_recent_changes()
{
    check_ordered("recent change by item", &db_->recent_change_by_item, _db_compare_entry_item);
    check_ordered("recent change by date", &db_->recent_change_by_date,
                  _db_recent_change_compare_newest_first);
    std::vector<const void *> by_item = items_of(&db_->recent_change_by_item);
    std::vector<const void *> by_date = items_of(&db_->recent_change_by_date);
    if (!db_->recent_changes_enabled && (by_item.size() || by_date.size()))
        report("recent changes are off but %zu entries remain", by_item.size() + by_date.size());
    // Address order puts both arrays in one sequence, so equality means they share the very same
    // entry objects and not merely entries with equal contents.
    std::sort(by_date.begin(), by_date.end());
    std::vector<const void *> sorted = by_item;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != by_date) report("the recent change arrays hold different entries");
    for (const void *e : by_item) {
        const db_recent_change *entry = static_cast<const db_recent_change *>(e);
        // is_folder picks the set to search, so an entry whose flag disagrees with the kind of its
        // record is reported too.
        if (!is_live(entry->item, entry->is_folder != 0)) {
            report("a recent change names no live %s", entry->is_folder ? "folder" : "file");
            break;
        }
    }
}

// Entries unique by path ignoring case and never counting 0, the same set in both orders; one link
// per item, the same set in the three orders, each naming a listed entry and a live record; nothing
// while the history is not loaded.
void checker::check_run_history()
{
    const block_array *arrays[] = {&db_->run_history_entries_by_path, &db_->run_history_entries_by_count,
                                   &db_->run_history_links_by_item, &db_->run_history_links_by_count,
                                   &db_->run_history_links_by_date};
    // A history that is not loaded must leave all five arrays empty. If they are, the checks below
    // run over nothing and report nothing.
    if (!db_->run_history_loaded) {
        for (const block_array *array : arrays) {
            if (array->count) {
                report("the run history is not loaded but holds %d entries or links", array->count);
                return;
            }
        }
    }
    check_ordered("run history entries by path", &db_->run_history_entries_by_path,
                  _db_run_history_compare_path);
    check_ordered("run history entries by count", &db_->run_history_entries_by_count,
                  _db_run_history_compare_count);
    check_ordered("run history links by item", &db_->run_history_links_by_item, _db_compare_entry_item);
    check_ordered("run history links by count", &db_->run_history_links_by_count,
                  _db_run_history_compare_most_run_first);
    check_ordered("run history links by date", &db_->run_history_links_by_date,
                  _db_run_history_compare_latest_run_first);
    std::vector<const void *> by_path = items_of(&db_->run_history_entries_by_path);
    std::vector<const void *> by_count = items_of(&db_->run_history_entries_by_count);
    // Address order serves two uses: the comparison with by_count here and the binary search for
    // each link's entry further down.
    std::sort(by_path.begin(), by_path.end());
    std::sort(by_count.begin(), by_count.end());
    if (by_path != by_count) report("the run history entry arrays hold different entries");
    for (const void *e : by_path) {
        if (static_cast<const db_run_history_entry *>(e)->count == 0) {
            report("a run history entry counts 0");
            break;
        }
    }
    std::vector<const void *> links = items_of(&db_->run_history_links_by_item);
    // The address-sorted copy is what the count and date arrays are compared with; links itself
    // stays in item order.
    std::vector<const void *> sorted = links;
    std::sort(sorted.begin(), sorted.end());
    for (const block_array *array : {&db_->run_history_links_by_count, &db_->run_history_links_by_date}) {
        std::vector<const void *> other = items_of(array);
        std::sort(other.begin(), other.end());
        if (other != sorted) report("the run history link arrays hold different links");
    }
    for (const void *l : links) {
        const db_run_history_link *link = static_cast<const db_run_history_link *>(l);
        // The entry pointer is looked up by address and not read, so a link to an entry that is
        // gone is reported and not followed.
        if (!std::binary_search(by_path.begin(), by_path.end(), static_cast<const void *>(link->entry))) {
            report("a run history link names an entry that is not listed");
            break;
        }
        if (!is_live(link->item, link->is_folder != 0)) {
            report("a run history link names no live %s", link->is_folder ? "folder" : "file");
            break;
        }
    }
}

void checker::check_queries()
{
    // check_query overwrites current_query for each query it looks at. The value is saved here and
    // put back after the loop, or the check would leave the db changed.
    db_query *saved = db_->current_query;
    int number = 0;
    // Stays one query behind the walk: each back link has to equal it, null for the first query,
    // and at the end it has to be the list's last.
    const db_query *prev = nullptr;
    for (db_query *q = db_->query_first; q; q = q->next, number++) {
        if (q->prev != prev) report("query %d: the query list's back link is broken", number);
        if (q->db != db_) report("query %d belongs to another db", number);
        check_query(q, number);
        prev = q;
    }
    if (prev != db_->query_last) report("the query list does not end at its last query");
    db_->current_query = saved;
}

// Works from the ground up, each stage resting on the one before: sound blocks let items_of read
// the arrays, the name arrays give the folder and file sets, and those let check_records follow
// parents. Returns 1 when nothing was found and 0 otherwise. out may be null; if not, it is
// overwritten with the text, which is empty when there are no violations.
int checker::run(std::string *out)
{
    for (const named_array &a : record_arrays) check_blocks(a.name, &(db_->*a.array));
    for (const named_array &a : id_arrays) check_blocks(a.name, &(db_->*a.array));
    for (const auto &a : other_arrays) check_blocks(a.name, &(db_->*a.array));
    if (structure_ok_) {
        check_index_list();
        folders_ = items_of(&db_->folder_name_array);
        files_ = items_of(&db_->file_name_array);
        // Both orders are kept: check_records goes through the records in name order, while the
        // lookups need them by address.
        folder_set_ = folders_;
        file_set_ = files_;
        std::sort(folder_set_.begin(), folder_set_.end());
        std::sort(file_set_.begin(), file_set_.end());
        check_records(folders_, true);
        check_records(files_, false);
    }
    // Orders, sets, counts and sizes walk parents: only once every record reaches a top.
    if (structure_ok_) {
        check_orders();
        check_sets();
        check_child_counts();
        check_folder_sizes();
        check_recent_changes();
        check_run_history();
        check_queries();
    }
    if (violations_ > MAX_REPORTED) {
        text_ += std::to_string(violations_ - MAX_REPORTED) + " more\n";
    }
    if (out) *out = text_;
    return violations_ == 0;
}

}  // namespace

// Returns 1 for a db without violations and 0 otherwise, with the findings in report unless that
// is null. The checker lives for this one call, so no count or text carries over. The db cannot be
// const, because its current query is switched during the pass and then restored.
int db_check(struct db *db, std::string *report)
{
    checker c(db);
    return c.run(report);
}
