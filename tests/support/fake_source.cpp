// The in-memory result source of the window tests.
#include "support/fake_source.h"

#include <algorithm>
#include <cctype>

#include <windows.h>

#include "os/os_shell.h"

namespace {

// The ops entries receive their source as an untyped pointer, which has to be a FakeSource.
FakeSource *self(void *source)
{
    return static_cast<FakeSource *>(source);
}

// Each ops entry calls this before its own work, so the log holds the calls in order. The slot is
// the entry's position in FakeSource::ops, counted from 0.
void note(void *source, int slot, std::vector<int64_t> args = {}, std::string text = {})
{
    FakeSource *fake = self(source);
    fake->log.push_back({slot, std::move(args), std::move(text)});
    // The hook fires once, on the hook_after-th call of its slot: with 3, two calls lower the
    // counter to 2 and 1, and the third brings it to 0. It runs before the entry acts, so that
    // call already sees what the hook changed.
    if (slot == fake->hook_slot && fake->hook_after > 0 && --fake->hook_after == 0 && fake->hook)
        fake->hook();
}

// Guards the direct indexing of rows, selected and ghost; the flag vectors are therefore kept as
// long as count().
bool valid(FakeSource *fake, int32_t index)
{
    return index >= 0 && index < fake->count();
}

std::string full_path(const fake_result &row)
{
    // A row with an empty path is a root and its name is the whole path; "C:\data" and "a.txt"
    // join to "C:\data\a.txt".
    return row.path.empty() ? row.name : row.path + "\\" + row.name;
}

void put(utf8_buf *out, const std::string &text)
{
    // Copied by length, because a highlight mask holds zero bytes that a terminated copy would
    // stop at.
    utf8_buf_copy_counted(out, text.data(), (int32_t)text.size());
}

// The text and a mask marking every occurrence of the fake's highlight text.
void put_highlighted(FakeSource *fake, const std::string &text, utf8_buf *out, utf8_buf *mask)
{
    // One mark for each byte of text, 0 plain and 1 highlighted. The search moves on by one byte,
    // so overlapping matches count: "aa" in "aaa" marks all three. An empty highlight leaves the
    // marks at 0.
    std::string marks(text.size(), '\0');
    if (!fake->highlight.empty())
        for (size_t at = text.find(fake->highlight); at != std::string::npos;
             at = text.find(fake->highlight, at + 1))
            std::fill_n(marks.begin() + (long)at, fake->highlight.size(), '\1');
    put(out, text);
    put(mask, marks);
}

// The result index of the n-th selected result, -1 when there are fewer.
int32_t nth_selected(FakeSource *fake, int32_t n)
{
    // n drops only on selected rows, as the flag is tested first. With flags 0, 1, 1 and n = 1,
    // row 1 lowers n to 0 and row 2 is returned.
    for (int32_t index = 0; index < (int32_t)fake->selected.size(); index++)
        if (fake->selected[index] && n-- == 0) return index;
    return -1;
}

int32_t selection_count(FakeSource *fake)
{
    // Only flags equal to 1 are counted, so whatever writes to selected must keep to 0 and 1.
    return (int32_t)std::count(fake->selected.begin(), fake->selected.end(), 1);
}

bool starts_with_nocase(const std::string &text, const char *prefix, int32_t length)
{
    // The prefix is read by length and needs no terminator. This check keeps the loop inside the
    // text; a length of 0 matches every name.
    if ((int32_t)text.size() < length) return false;
    // The casts matter for UTF-8 bytes above 127: tolower is undefined for negative values other
    // than EOF.
    for (int32_t i = 0; i < length; i++)
        if (std::tolower((unsigned char)text[i]) != std::tolower((unsigned char)prefix[i])) return false;
    return true;
}

// Searches nothing: the rows stay as the test set them, and only the sort is taken over.
// clear_selection is logged but leaves the selection alone. Text and filter share one log string,
// so "abc" with a null filter is logged as "abc|".
void fake_search(void *source, int match_case, int match_whole_word, int match_path, int match_diacritics,
                 int match_regex, int hide_empty, int clear_selection, const char *text, int filter_flags,
                 const char *filter, int sort, int x, int y, int want_total_size)
{
    note(source, 0,
         {match_case, match_whole_word, match_path, match_diacritics, match_regex, hide_empty,
          clear_selection, filter_flags, sort, x, y, want_total_size},
         std::string(text ? text : "") + "|" + (filter ? filter : ""));
    self(source)->sort = sort;
}

int32_t get_result_count(void *source)
{
    note(source, 1);
    return self(source)->count();
}

int32_t get_selection_count(void *source)
{
    note(source, 2);
    return selection_count(self(source));
}

void select_result_range(void *source, int32_t first, int32_t count)
{
    note(source, 3, {first, count});
    // Indexes outside the rows are passed over one by one: with 5 rows, first 3 and count 4 select
    // rows 3 and 4.
    for (int32_t index = first; index < first + count; index++)
        if (valid(self(source), index)) self(source)->selected[index] = 1;
}

void select_all(void *source)
{
    note(source, 4);
    std::fill(self(source)->selected.begin(), self(source)->selected.end(), 1);
}

int32_t invert_all_selection(void *source)
{
    note(source, 5);
    for (auto &flag : self(source)->selected) flag = !flag;
    // The count after the inversion, not the number of rows changed.
    return selection_count(self(source));
}

int select_result(void *source, int32_t index)
{
    note(source, 6, {index});
    // The result tells whether the selection changed, so a row that is already selected gives 0,
    // as does an index out of range.
    if (!valid(self(source), index) || self(source)->selected[index]) return 0;
    self(source)->selected[index] = 1;
    return 1;
}

int deselect_result(void *source, int32_t index)
{
    note(source, 7, {index});
    // The counterpart of select_result(): 0 when the row was not selected to begin with.
    if (!valid(self(source), index) || !self(source)->selected[index]) return 0;
    self(source)->selected[index] = 0;
    return 1;
}

void invert_result_selection(void *source, int32_t index)
{
    note(source, 8, {index});
    if (valid(self(source), index)) self(source)->selected[index] = !self(source)->selected[index];
}

int is_result_selected(void *source, int32_t index)
{
    note(source, 9, {index});
    return valid(self(source), index) && self(source)->selected[index];
}

void deselect_all(void *source)
{
    note(source, 10);
    std::fill(self(source)->selected.begin(), self(source)->selected.end(), 0);
}

// n counts among the selected rows and is not a result index; nth_selected() translates it, and an
// n past the last selected row gives 0.
int is_folder_selection(void *source, int32_t n)
{
    note(source, 11, {n});
    int32_t index = nth_selected(self(source), n);
    return index >= 0 && self(source)->row(index).folder;
}

int is_root_selection(void *source, int32_t n)
{
    note(source, 12, {n});
    int32_t index = nth_selected(self(source), n);
    // An empty path is what makes a row a root, the same test that full_path() uses.
    return index >= 0 && self(source)->row(index).path.empty();
}

int is_folder_result(void *source, int32_t index)
{
    note(source, 13, {index});
    return valid(self(source), index) && self(source)->row(index).folder;
}

int is_root_result(void *source, int32_t index)
{
    note(source, 14, {index});
    return valid(self(source), index) && self(source)->row(index).path.empty();
}

void get_result_full_path_name(void *source, int32_t index, utf8_buf *out)
{
    note(source, 15, {index});
    // An index out of range gives empty text, as in the other text getters below.
    put(out, valid(self(source), index) ? full_path(self(source)->row(index)) : "");
}

void get_result_name(void *source, int32_t index, utf8_buf *out)
{
    note(source, 16, {index});
    put(out, valid(self(source), index) ? self(source)->row(index).name : "");
}

void get_result_path(void *source, int32_t index, utf8_buf *out)
{
    note(source, 17, {index});
    put(out, valid(self(source), index) ? self(source)->row(index).path : "");
}

void get_highlighted_result_full_path_name(void *source, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    note(source, 18, {index});
    // Text and mask come from the same string, so they have the same length in bytes.
    put_highlighted(self(source), valid(self(source), index) ? full_path(self(source)->row(index)) : "", text,
                    mask);
}

void get_highlighted_result_name(void *source, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    note(source, 19, {index});
    put_highlighted(self(source), valid(self(source), index) ? self(source)->row(index).name : "", text,
                    mask);
}

void get_highlighted_result_path(void *source, int32_t index, utf8_buf *text, utf8_buf *mask)
{
    note(source, 20, {index});
    put_highlighted(self(source), valid(self(source), index) ? self(source)->row(index).path : "", text,
                    mask);
}

void get_selection_full_path_name(void *source, int32_t n, utf8_buf *out)
{
    note(source, 21, {n});
    int32_t index = nth_selected(self(source), n);
    // Empty text when fewer than n + 1 rows are selected.
    put(out, index >= 0 ? full_path(self(source)->row(index)) : "");
}

void *itemref_create(void *source, int32_t role, int32_t index)
{
    note(source, 22, {role, index});
    // A reference is a heap integer holding a result index. live_refs holds it until
    // itemref_destroy(), so a test can see which are still open; the role is only logged.
    auto *ref = new int32_t(index);
    self(source)->live_refs.insert(ref);
    return ref;
}

void itemref_destroy(void *source, void *ref)
{
    // The index is logged first, since the reference cannot be read after the delete.
    note(source, 23, {*static_cast<int32_t *>(ref)});
    self(source)->live_refs.erase(static_cast<int32_t *>(ref));
    delete static_cast<int32_t *>(ref);
}

int32_t itemref_get(void *source, void *ref)
{
    note(source, 24, {*static_cast<int32_t *>(ref)});
    int32_t index = *static_cast<int32_t *>(ref);
    // The range is checked on reading and the stored index is kept: a reference to row 8 reads -1
    // while there are 5 rows, and 8 again once there are 10.
    return valid(self(source), index) ? index : -1;
}

void itemref_set(void *source, void *ref, int32_t index)
{
    // Any index is stored as given; itemref_get() does the range check.
    note(source, 25, {index});
    *static_cast<int32_t *>(ref) = index;
}

int32_t get_selection_result_index(void *source, int32_t n)
{
    note(source, 26, {n});
    return nth_selected(self(source), n);
}

int is_busy(void *source)
{
    note(source, 27);
    return self(source)->busy;
}

void request_fileinfo(void *source, int32_t first, int32_t count, uint32_t wanted)
{
    // Only logged: no file information arrives by itself, and changes are reported when
    // file_info_changes has an entry for the row.
    note(source, 28, {first, count, wanted});
}

uint32_t get_result_file_info_change(void *source, int32_t index)
{
    note(source, 29, {index});
    auto &changes = self(source)->file_info_changes;
    auto at = changes.find(index);
    if (at == changes.end()) return 0;
    uint32_t change = at->second;
    // Each change is handed out once; asking again for the same row gives 0 until a new entry is
    // put in the map.
    changes.erase(at);
    return change;
}

int32_t get_cached_result_file_info(void *source, int32_t index, uint32_t wanted, result_file_info *out)
{
    note(source, 30, {index, wanted});
    // Initialised before the range check, so the caller gets defaults instead of stale fields for
    // an index out of range.
    result_file_info_init(out);
    if (!valid(self(source), index)) return out->icon_index;
    const fake_result &row = self(source)->row(index);
    // The fields are filled whatever wanted asks for; that mask only reaches the log.
    out->fd.size = row.size;
    out->fd.date_modified = row.date_modified;
    out->fd.date_created = row.date_created;
    out->fd.date_accessed = row.date_accessed;
    out->fd.attributes = row.attributes;
    // Points into the row's own string, so it lasts only as long as the row. For generated rows
    // that ends when row() makes a different one.
    out->type_name = row.type_name.empty() ? nullptr : row.type_name.c_str();
    // A negative icon index in the row means the source's common icon.
    out->icon_index = row.icon_index >= 0 ? row.icon_index : self(source)->icon_index;
    return out->icon_index;
}

void read_extended_info_on_selection(void *source, uint32_t wanted, int32_t x, int32_t y)
{
    note(source, 31, {wanted, x, y});
}

void ghost_selection(void *source)
{
    note(source, 32);
    // A copy of the selection as it is now; selecting or deselecting afterwards leaves the ghosts
    // unchanged.
    self(source)->ghost = self(source)->selected;
}

int is_ghost_result(void *source, int32_t index)
{
    note(source, 33, {index});
    return valid(self(source), index) && self(source)->ghost[index];
}

void clear_ghosts(void *source)
{
    note(source, 34);
    std::fill(self(source)->ghost.begin(), self(source)->ghost.end(), 0);
}

void get_result_extension(void *source, int32_t index, utf8_buf *out)
{
    note(source, 35, {index});
    put(out, valid(self(source), index) ? self(source)->row(index).extension : "");
}

void get_result_file_list_filename(void *source, int32_t index, utf8_buf *out)
{
    note(source, 36, {index});
    put(out, valid(self(source), index) ? self(source)->row(index).file_list_filename : "");
}

uint32_t get_result_run_count(void *source, int32_t index)
{
    note(source, 37, {index});
    return valid(self(source), index) ? self(source)->row(index).run_count : 0;
}

uint64_t get_result_date_run(void *source, int32_t index)
{
    note(source, 38, {index});
    // ~0ull means no date, the same value that get_last_run_result_index() skips.
    return valid(self(source), index) ? self(source)->row(index).date_run : ~0ull;
}

uint64_t get_result_date_recently_changed(void *source, int32_t index)
{
    note(source, 39, {index});
    return valid(self(source), index) ? self(source)->row(index).date_recently_changed : ~0ull;
}

void refresh(void *source)
{
    note(source, 40);
}

int32_t get_sort(void *source)
{
    note(source, 41);
    return self(source)->sort;
}

void sort_results(void *source, int32_t sort, int32_t x, int32_t y)
{
    note(source, 42, {sort, x, y});
    // Only the sort value changes; the rows keep their order.
    self(source)->sort = sort;
}

int32_t find_nearest_string_match_result(void *source, const char *text, int32_t length, int32_t start)
{
    // The text comes with a length, so the logged string is built from exactly that many bytes.
    note(source, 43, {length, start}, std::string(text, (size_t)length));
    FakeSource *fake = self(source);
    // A negative start begins at row 0. The search does not wrap round, so a match that lies
    // before start gives -1.
    for (int32_t index = std::max(start, 0); index < fake->count(); index++)
        if (starts_with_nocase(fake->row(index).name, text, length)) return index;
    return -1;
}

void destroy_query(void *source)
{
    // Only logged; the source lives on, so its log can still be read afterwards.
    note(source, 44);
}

int cancel_query(void *source)
{
    note(source, 45);
    bool was_busy = self(source)->busy;
    self(source)->busy = false;
    // Tells whether there was anything to cancel, so a second call in a row returns 0.
    return was_busy;
}

int get_status_text(void *source, utf8_buf *out)
{
    note(source, 46);
    put(out, self(source)->status_text);
    // The result says whether there is a text to show; the buffer is written either way.
    return !self(source)->status_text.empty();
}

void set_selection_run_count(void *source, int add, uint32_t count)
{
    note(source, 47, {add, count});
    auto *fake = self(source);
    // Walks the stored rows only. With generated rows results is empty, and their run counts stay
    // as the generator gives them.
    for (size_t index = 0; index < fake->results.size(); index++)
        if (fake->selected[index])
            fake->results[index].run_count = add ? fake->results[index].run_count + count : count;
}

int32_t get_top_run_result_index(void *source)
{
    note(source, 48);
    int32_t best = -1;
    auto &rows = self(source)->results;
    // Rows that were never run are skipped, and the strict comparison lets the first of equals
    // win: run counts 0, 3, 3 give index 1.
    for (int32_t index = 0; index < (int32_t)rows.size(); index++)
        if (rows[index].run_count && (best < 0 || rows[index].run_count > rows[best].run_count)) best = index;
    return best;
}

int32_t get_last_run_result_index(void *source)
{
    note(source, 49);
    int32_t best = -1;
    auto &rows = self(source)->results;
    // The ~0ull test has to come first, since as the largest value a missing date would otherwise
    // win.
    for (int32_t index = 0; index < (int32_t)rows.size(); index++)
        if (rows[index].date_run != ~0ull && (best < 0 || rows[index].date_run > rows[best].date_run))
            best = index;
    return best;
}

int is_db_loaded(void *source)
{
    note(source, 50);
    return self(source)->loaded;
}

int is_fast_sort(void *source, int32_t sort)
{
    note(source, 51, {sort});
    // Every sort counts as fast except the one in slow_sort.
    return sort != self(source)->slow_sort;
}

void run_history_save(void *source)
{
    note(source, 52);
}

int get_total_result_size(void *source, uint64_t *out)
{
    note(source, 53);
    // ~0ull stands for a total that is not known: the call returns 0 and leaves the output
    // untouched.
    if (self(source)->total_result_size == ~0ull) return 0;
    *out = self(source)->total_result_size;
    return 1;
}

int get_total_selection_size(void *source, uint64_t *out)
{
    note(source, 54);
    // Follows the same rule as the total of all results.
    if (self(source)->total_selection_size == ~0ull) return 0;
    *out = self(source)->total_selection_size;
    return 1;
}

int32_t get_result_index_from_filename(void *source, const char *full_path_name)
{
    note(source, 55, {}, full_path_name);
    auto &rows = self(source)->results;
    // Compares whole paths byte for byte, so case matters here, unlike in
    // find_nearest_string_match_result().
    for (int32_t index = 0; index < (int32_t)rows.size(); index++)
        if (full_path(rows[index]) == full_path_name) return index;
    return -1;
}

}  // namespace

// Filled by position: the order has to follow the fields of query_ops, and the slot numbers passed
// to note() have to follow this order. An entry added in the middle shifts the slots after it.
const query_ops FakeSource::ops = {
    fake_search,
    get_result_count,
    get_selection_count,
    select_result_range,
    select_all,
    invert_all_selection,
    select_result,
    deselect_result,
    invert_result_selection,
    is_result_selected,
    deselect_all,
    is_folder_selection,
    is_root_selection,
    is_folder_result,
    is_root_result,
    get_result_full_path_name,
    get_result_name,
    get_result_path,
    get_highlighted_result_full_path_name,
    get_highlighted_result_name,
    get_highlighted_result_path,
    get_selection_full_path_name,
    itemref_create,
    itemref_destroy,
    itemref_get,
    itemref_set,
    get_selection_result_index,
    is_busy,
    request_fileinfo,
    get_result_file_info_change,
    get_cached_result_file_info,
    read_extended_info_on_selection,
    ghost_selection,
    is_ghost_result,
    clear_ghosts,
    get_result_extension,
    get_result_file_list_filename,
    get_result_run_count,
    get_result_date_run,
    get_result_date_recently_changed,
    refresh,
    get_sort,
    sort_results,
    find_nearest_string_match_result,
    destroy_query,
    cancel_query,
    get_status_text,
    set_selection_run_count,
    get_top_run_result_index,
    get_last_run_result_index,
    is_db_loaded,
    is_fast_sort,
    run_history_save,
    get_total_result_size,
    get_total_selection_size,
    get_result_index_from_filename,
};

FakeSource::FakeSource() = default;

FakeSource::~FakeSource()
{
    // Frees the references that were never given back through itemref_destroy().
    for (int32_t *ref : live_refs) delete ref;
}

void FakeSource::set_results(std::vector<fake_result> rows)
{
    results = std::move(rows);
    // Without a generator, count() and row() go back to the stored rows.
    make_ = nullptr;
    generated_ = 0;
    // New rows start unselected and without ghosts, and both vectors get the new length that
    // valid() relies on.
    selected.assign(results.size(), 0);
    ghost.assign(results.size(), 0);
}

void FakeSource::set_generated(int32_t count, std::function<fake_result(int32_t)> make)
{
    results.clear();
    // Generated rows show the system's own file and folder icons.
    if (!os_small_image_list) os_system_image_list_init();
    make_ = std::move(make);
    generated_ = count;
    // No row has index -1, so a row cached from an earlier generator cannot be served again.
    made_index_ = -1;
    selected.assign((size_t)count, 0);
    ghost.assign((size_t)count, 0);
}

void FakeSource::grow_generated(int32_t count)
{
    // The generator stays in place and existing rows keep their flags; rows added at the end start
    // unselected.
    generated_ = count;
    selected.resize((size_t)count, 0);
    ghost.resize((size_t)count, 0);
}

int32_t FakeSource::count() const
{
    // The generator's presence decides which kind of rows is in use, even when its count is 0.
    return make_ ? generated_ : (int32_t)results.size();
}

const fake_result &FakeSource::row(int32_t index)
{
    if (!make_) return results[index];
    // One row at a time is enough: every caller copies what it reads before asking again.
    if (made_index_ != index) {
        made_ = make_(index);
        made_index_ = index;
    }
    return made_;
}

// Everything but the icon follows from the index alone, so a row can be made again at any time
// with the same content. Index 1234 is no multiple of 7 and gives "file1234.txt" in
// "C:\data\set1", size 1234 * 37 = 45658 and run count 4.
fake_result fake_generated_row(int32_t index)
{
    fake_result row;
    row.folder = index % 7 == 0;
    row.name = (row.folder ? "folder" : "file") + std::to_string(index) + (row.folder ? "" : ".txt");
    row.path = "C:\\data\\set" + std::to_string(index / 1000);
    row.extension = row.folder ? "" : "txt";
    // Folders carry ~0ull in place of a size. File sizes wrap below 1000000, so they do not simply
    // rise with the index: 30000 gives 1110000 and ends up as 110000.
    row.size = row.folder ? ~0ull : (uint64_t)index * 37 % 1000000;
    // Modified dates rise with the index, so date order equals index order; the created date is
    // always earlier and the accessed date later.
    row.date_modified = 132000000000000000ull + (uint64_t)index * 10000000ull;
    row.date_created = row.date_modified - 864000000000ull;
    row.date_accessed = row.date_modified + 36000000000ull;
    row.attributes = row.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    row.run_count = (uint32_t)(index % 5);
    row.type_name = row.folder ? "File folder" : "Text Document";
    row.icon_index = row.folder ? os_folder_icon_index : os_file_icon_index;
    return row;
}

// The bare sequence of slots, for checks on the order of calls without their arguments.
std::vector<int> FakeSource::slots() const
{
    std::vector<int> out;
    for (const fake_call &call : log) out.push_back(call.slot);
    return out;
}

std::vector<fake_call> FakeSource::calls(int slot) const
{
    // Returns copies, so the result stays as it was when further calls add to the log.
    std::vector<fake_call> out;
    for (const fake_call &call : log)
        if (call.slot == slot) out.push_back(call);
    return out;
}
