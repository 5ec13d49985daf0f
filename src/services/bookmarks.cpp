/*
 * Keeps bookmarks in a doubly ended linked list and moves them to and from a CSV file. The list
 * functions take the head and tail from the caller, so the same code serves the global list and
 * separate copies. Loading turns each row into flags, numbers and texts and hands them to
 * bookmark_list_add, which copies the texts; saving writes the columns back in the same order. The
 * flags record which fields were given, so an absent setting stays distinct from one set to 0 or
 * to an empty text. A load of the global list also decides whether a later bookmark_save may
 * replace the file.
 */
#include "services/bookmarks.h"

#include "services/list_file.h"
#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "services/ui_column.h"

#include <cstring>

bookmark *bookmark_head = nullptr;
bookmark *bookmark_tail = nullptr;

namespace {

// The values index the name table below and the fields array of a loaded row, so a new column
// needs the same position in both lists. bookmark_list_save writes its fields by hand in this
// order and must change with it.
enum _bookmark_column {
    _BOOKMARK_NAME,
    _BOOKMARK_CASE,
    _BOOKMARK_WHOLE_WORD,
    _BOOKMARK_PATH,
    _BOOKMARK_DIACRITIC,
    _BOOKMARK_REGEX,
    _BOOKMARK_SORT,
    _BOOKMARK_DESCENDING,
    _BOOKMARK_FILTER,
    _BOOKMARK_SEARCH,
    _BOOKMARK_INDEX,
    _BOOKMARK_FILE_LIST,
    _BOOKMARK_HOST,
    _BOOKMARK_LINK_TYPE,
    _BOOKMARK_MACRO,
    _BOOKMARK_KEY,
    _BOOKMARK_VIEW,
    _BOOKMARK_COLUMN_COUNT
};

// In the order the file writes them.
const char *const _bookmark_column_names[_BOOKMARK_COLUMN_COUNT] = {
    "Name",   "Case",  "Whole Word", "Path", "Diacritic", "Regex", "Sort", "Descending", "Filter",
    "Search", "Index", "File List",  "Host", "Link Type", "Macro", "Key",  "View",
};

// The five match options: column, value bit; the presence bit is the value bit times 256.
struct _bookmark_option {
    int column;
    uint32_t bit;
};
// bookmark_list_save writes these five in table order straight after the name, so the order here
// must follow the columns.
const _bookmark_option _bookmark_options[] = {
    {_BOOKMARK_CASE, BOOKMARK_MATCH_CASE}, {_BOOKMARK_WHOLE_WORD, BOOKMARK_MATCH_WHOLE_WORD},
    {_BOOKMARK_PATH, BOOKMARK_MATCH_PATH}, {_BOOKMARK_DIACRITIC, BOOKMARK_MATCH_DIACRITICS},
    {_BOOKMARK_REGEX, BOOKMARK_REGEX},
};
constexpr uint32_t _BOOKMARK_PRESENCE_SHIFT = 8;
// 0xFFFF is 255 * 256 + 255, the largest value whose two halves each fit a uint8_t.
constexpr int32_t _BOOKMARK_MAX_KEY = 0xFFFF;   // modifiers times 256 plus the key
constexpr int32_t _BOOKMARK_MAX_LINK_TYPE = 3;  // ftp links
constexpr int32_t _BOOKMARK_MAX_INDEX = BOOKMARK_INDEX_CTP;

// The file of the global list existed but could not be read at load: no save replaces it.
int _bookmark_unreadable = 0;

const char *_bookmark_text(const char *text)
{
    return text ? text : "";
}

// A field pointer may be null as well as point to an empty text; both count as not given.
int _bookmark_given(const char *field)
{
    return field && *field;
}

// Each text of a bookmark is one CSV field: a line break would split the row.
char *_bookmark_alloc_text(const char *text)
{
    char *copy = utf8_alloc(_bookmark_text(text));
    list_file_one_line(copy);
    return copy;
}

// Does not touch the links: the caller unlinks the bookmark first or is dropping the whole list.
void _bookmark_free(bookmark *b)
{
    mem_free(b->name);
    mem_free(b->search);
    mem_free(b->filter);
    mem_free(b->macro);
    mem_free(b->file_list);
    mem_free(b->host);
    mem_free(b);
}

// Binds the global list to the save function, since list_file_save_loaded takes a callback for it.
int _bookmark_save_global(const char *path)
{
    return bookmark_list_save(bookmark_head, path);
}

}  // namespace

// Copies each text, with null stored as an empty text, so the other functions read a bookmark's
// texts without null checks. The flags are stored as given: a sort, filter or index passed without
// its BOOKMARK_HAS_ flag is kept in memory but left out by bookmark_list_save. The list owns the
// returned bookmark.
bookmark *bookmark_list_add(bookmark **head, bookmark **tail, const char *name, uint32_t flags, int32_t sort,
                            int32_t view, const char *filter, const char *search, uint8_t index,
                            const char *file_list, const char *host, uint8_t link_type, const char *macro,
                            uint8_t key_modifiers, uint8_t key)
{
    bookmark *b = (bookmark *)mem_alloc(sizeof(bookmark));
    mem_set(b, 0, sizeof(bookmark));
    b->name = _bookmark_alloc_text(name);
    b->search = _bookmark_alloc_text(search);
    b->flags = flags;
    b->sort = sort;
    b->view = view;
    b->filter = _bookmark_alloc_text(filter);
    b->macro = _bookmark_alloc_text(macro);
    b->key_modifiers = key_modifiers;
    b->key = key;
    b->index = index;
    b->file_list = _bookmark_alloc_text(file_list);
    b->host = _bookmark_alloc_text(host);
    b->link_type = link_type;
    list_link_tail(head, tail, b);
    return b;
}

void bookmark_list_remove(bookmark **head, bookmark **tail, bookmark *b)
{
    list_unlink(head, tail, b);
    _bookmark_free(b);
}

void bookmark_list_free(bookmark **head, bookmark **tail)
{
    bookmark *b = *head;
    while (b) {
        // The next link has to be read before the bookmark that holds it is freed.
        bookmark *next = b->next;
        _bookmark_free(b);
        b = next;
    }
    *head = nullptr;
    *tail = nullptr;
}

// Replaces the target list. The target is freed before the copying starts, so first must not
// belong to it.
void bookmark_list_copy(bookmark **head, bookmark **tail, const bookmark *first)
{
    bookmark_list_free(head, tail);
    for (const bookmark *b = first; b; b = b->next)
        bookmark_list_add(head, tail, b->name, b->flags, b->sort, b->view, b->filter, b->search, b->index,
                          b->file_list, b->host, b->link_type, b->macro, b->key_modifiers, b->key);
}

// An exact match anywhere in the list wins over an earlier one that differs in case: with "Docs"
// before "docs", a search for "docs" gives the second and "DOCS" the first. Null when neither pass
// finds the name.
bookmark *bookmark_list_find(bookmark *first, const char *name)
{
    for (bookmark *b = first; b; b = b->next)
        if (strcmp(b->name, name) == 0) return b;
    for (bookmark *b = first; b; b = b->next)
        if (utf8_compare_nocase(b->name, name) == 0) return b;
    return nullptr;
}

bookmark *bookmark_get(int32_t index)
{
    return list_get(bookmark_head, index);
}

// Appends to the list without clearing it. When the file can't be opened, list_file_missing
// decides the result, which bookmark_load uses to tell an absent file from an unreadable one.
int bookmark_list_load(bookmark **head, bookmark **tail, const char *path)
{
    csv_reader *r = csv_reader_open(path);
    if (!r) return list_file_missing(path);
    list_file_header header;
    if (list_file_header_read(&header, r, _bookmark_column_names, _BOOKMARK_COLUMN_COUNT)) {
        char *fields[_BOOKMARK_COLUMN_COUNT];
        int empty_unquoted[_BOOKMARK_COLUMN_COUNT];
        while (list_file_row_read(&header, r, fields, empty_unquoted, _BOOKMARK_COLUMN_COUNT)) {
            // A row without a name makes no bookmark.
            if (!_bookmark_given(fields[_BOOKMARK_NAME])) continue;
            uint32_t flags = 0;
            int32_t number;
            // Each option has three states: "1" sets the presence bit and the value bit, "0" the
            // presence bit alone, and a field that yields no number neither. Saving turns them
            // back into 1, 0 and an empty field.
            for (const _bookmark_option &option : _bookmark_options) {
                if (!list_file_number(fields[option.column], INT32_MIN, INT32_MAX, &number)) continue;
                flags |= option.bit << _BOOKMARK_PRESENCE_SHIFT;
                if (number) flags |= option.bit;
            }
            int32_t sort = 0;
            if (_bookmark_given(fields[_BOOKMARK_SORT])) {
                flags |= BOOKMARK_HAS_SORT;
                sort = ui_column_from_ini_name(fields[_BOOKMARK_SORT]);
                // An unknown column name still counts as a given sort, by column 0.
                if (sort < 0) sort = 0;
            }
            if (list_file_number(fields[_BOOKMARK_DESCENDING], INT32_MIN, INT32_MAX, &number) && number)
                flags |= BOOKMARK_SORT_DESCENDING;
            if (_bookmark_given(fields[_BOOKMARK_FILTER])) flags |= BOOKMARK_HAS_FILTER;
            uint8_t index = 0;
            // The range check comes before the cast to uint8_t; an index outside it leaves
            // BOOKMARK_HAS_INDEX clear.
            if (list_file_number(fields[_BOOKMARK_INDEX], 0, _BOOKMARK_MAX_INDEX, &number)) {
                flags |= BOOKMARK_HAS_INDEX;
                index = (uint8_t)number;
            }
            int32_t view = -1;
            if (list_file_number(fields[_BOOKMARK_VIEW], INT32_MIN, INT32_MAX, &view))
                flags |= BOOKMARK_HAS_VIEW;
            uint8_t link_type = BOOKMARK_DEFAULT_LINK_TYPE;
            if (list_file_number(fields[_BOOKMARK_LINK_TYPE], 0, _BOOKMARK_MAX_LINK_TYPE, &number))
                link_type = (uint8_t)number;
            // An empty search written in quotes is a given empty search; an empty unquoted field is none.
            if (fields[_BOOKMARK_SEARCH] &&
                !(*fields[_BOOKMARK_SEARCH] == 0 && empty_unquoted[_BOOKMARK_SEARCH]))
                flags |= BOOKMARK_HAS_SEARCH;
            int32_t key = 0;
            // One number carries both halves: 577 is 2 * 256 + 65, so the shift below gives
            // modifiers 2 and the cast gives key 65.
            list_file_number(fields[_BOOKMARK_KEY], 0, _BOOKMARK_MAX_KEY, &key);
            bookmark_list_add(head, tail, fields[_BOOKMARK_NAME], flags, sort, view, fields[_BOOKMARK_FILTER],
                              fields[_BOOKMARK_SEARCH], index, fields[_BOOKMARK_FILE_LIST],
                              fields[_BOOKMARK_HOST], link_type, fields[_BOOKMARK_MACRO], (uint8_t)(key >> 8),
                              (uint8_t)key);
        }
        list_file_header_kill(&header);
    }
    csv_reader_close(r);
    return 1;
}

// Gives 0 when the file can't be created, otherwise the result of closing it. Fields that aren't
// given are left empty between their commas, so each row keeps the full number of columns.
int bookmark_list_save(const bookmark *first, const char *path)
{
    output_file *f = list_file_create(path);
    if (!f) return 0;
    for (int i = 0; i < _BOOKMARK_COLUMN_COUNT; i++) {
        if (i) output_file_write_char(f, ',');
        output_file_write_string(f, _bookmark_column_names[i]);
    }
    output_file_write_string(f, "\r\n");
    for (const bookmark *b = first; b; b = b->next) {
        output_file_write_csv_string(f, b->name);
        for (const _bookmark_option &option : _bookmark_options) {
            output_file_write_char(f, ',');
            if (b->flags & (option.bit << _BOOKMARK_PRESENCE_SHIFT))
                output_file_write_char(f, (b->flags & option.bit) ? '1' : '0');
        }
        output_file_write_char(f, ',');
        if (b->flags & BOOKMARK_HAS_SORT) output_file_write_csv_string(f, ui_column_get_ini_name(b->sort));
        output_file_write_char(f, ',');
        // The direction is written only along with a sort; without one, both columns stay empty.
        if (b->flags & BOOKMARK_HAS_SORT)
            output_file_write_char(f, (b->flags & BOOKMARK_SORT_DESCENDING) ? '1' : '0');
        output_file_write_char(f, ',');
        if (b->flags & BOOKMARK_HAS_FILTER) output_file_write_csv_string(f, b->filter);
        output_file_write_char(f, ',');
        // The flag decides, not the text, so a given search that is empty still goes through the
        // CSV writer.
        if (b->flags & BOOKMARK_HAS_SEARCH) output_file_write_csv_string(f, b->search);
        output_file_write_char(f, ',');
        if (b->flags & BOOKMARK_HAS_INDEX) output_file_printf(f, "%u", (uint32_t)b->index);
        output_file_write_char(f, ',');
        output_file_write_csv_string(f, b->file_list);
        output_file_write_char(f, ',');
        output_file_write_csv_string(f, b->host);
        // This writes the commas on both sides of the link type, so the macro below needs none of
        // its own.
        output_file_printf(f, ",%u,", (uint32_t)b->link_type);
        if (*b->macro) output_file_write_csv_string(f, b->macro);
        output_file_write_char(f, ',');
        // Modifiers without a key are not written.
        if (b->key) output_file_printf(f, "%u", (uint32_t)b->key_modifiers * 256 + b->key);
        output_file_write_char(f, ',');
        if (b->flags & BOOKMARK_HAS_VIEW) output_file_printf(f, "%d", b->view);
        output_file_write_string(f, "\r\n");
    }
    return output_file_close(f);
}

// The list is emptied first because bookmark_list_load appends; a second load would otherwise
// double the bookmarks.
void bookmark_load()
{
    bookmark_list_free(&bookmark_head, &bookmark_tail);
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, "Bookmarks", ".csv");
    _bookmark_unreadable = !bookmark_list_load(&bookmark_head, &bookmark_tail, path.buf);
    utf8_buf_kill(&path);
}

// Passes on the outcome of the last bookmark_load, so that a list left empty by a failed read
// doesn't overwrite the user's file.
int bookmark_save()
{
    return list_file_save_loaded("Bookmarks", _bookmark_unreadable, _bookmark_save_global);
}

// Frees the global list without saving it; changes have to go through bookmark_save before this.
void bookmark_kill()
{
    bookmark_list_free(&bookmark_head, &bookmark_tail);
}
