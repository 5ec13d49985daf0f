// The Advanced Search fields as search text and back. The builder writes exactly the shapes the
// reader recognises, so a search read into the dialog and written back by OK keeps its terms;
// whatever no field can hold travels through "Additional search options" unchanged.
#include <windows.h>

#include <cstring>

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "dialogs/advanced_search_internal.h"
#include "dialogs/advanced_search_strings.h"

// Turns the dialog's field values into one search string and takes a search string apart into
// field values. Building is one pass in a fixed order, in which helpers append their terms to a
// shared buffer and an unset field adds nothing. Reading goes term by term: match modifiers, an
// optional function name, the term's body, then a table row or the plain-text rules pick a field,
// and a refused term is kept as raw text. Both directions measure the match boxes against the
// window's flags. The fields must be initialised before reading, because their fill marks and
// selections decide which slots are still free.
const int advanced_search_fixed_types[AS_TYPE_FIXED_COUNT] = {
    AS_TEXT_TYPE_ALL,     AS_TEXT_TYPE_FILES,         AS_TEXT_TYPE_NO_EXTENSION,
    AS_TEXT_TYPE_FOLDERS, AS_TEXT_TYPE_EMPTY_FOLDERS, AS_TEXT_TYPE_ROOTS,
};

namespace {

// The check boxes that start as the window's flags.
constexpr int32_t _AS_CASE_BOXES[] = {AS_ALL_CASE,       AS_PHRASE_CASE,    AS_ANY_CASE,   AS_NONE_CASE,
                                      AS_CONTENT_CASE,   AS_EXTENSION_CASE, AS_REGEX_CASE, AS_CHILD_CASE,
                                      AS_LIST_NAME_CASE, AS_FILE_LIST_CASE};
// Extension, regex and file list have no whole-word box, and the builder passes 0 for theirs.
constexpr int32_t _AS_WHOLE_WORD_BOXES[] = {
    AS_ALL_WHOLE_WORD,     AS_PHRASE_WHOLE_WORD, AS_ANY_WHOLE_WORD,      AS_NONE_WHOLE_WORD,
    AS_CONTENT_WHOLE_WORD, AS_CHILD_WHOLE_WORD,  AS_LIST_NAME_WHOLE_WORD};
// Regex is the one field with a case box but no diacritics box.
constexpr int32_t _AS_DIACRITICS_BOXES[] = {
    AS_ALL_DIACRITICS,   AS_PHRASE_DIACRITICS,    AS_ANY_DIACRITICS,
    AS_NONE_DIACRITICS,  AS_CONTENT_DIACRITICS,   AS_EXTENSION_DIACRITICS,
    AS_CHILD_DIACRITICS, AS_LIST_NAME_DIACRITICS, AS_FILE_LIST_DIACRITICS};

// Attribute letters in the order they are written; the boxes 1070.. follow the same order.
constexpr char _AS_ATTRIBUTE_LETTERS[] = "ACDEHILNOPRSTV";
// Must match _AS_ATTRIBUTE_LETTERS position for position: the reader finds a letter's index here
// and adds it to AS_ARCHIVE to get the box.
constexpr char _AS_ATTRIBUTE_LOWER[] = "acdehilnoprstv";
// The 1 taken off is the string's terminating zero.
constexpr int32_t _AS_ATTRIBUTE_COUNT = sizeof(_AS_ATTRIBUTE_LETTERS) - 1;
// Ties the number of letters to the span of box ids. It checks the two ends only, so reordering
// ids in between would still compile and tick the wrong boxes.
static_assert(AS_ARCHIVE + _AS_ATTRIBUTE_COUNT - 1 == AS_DEVICE);

// Prefixes of the content term by content type.
constexpr const char *_AS_CONTENT_PREFIXES[] = {
    "content:", "ansicontent:", "utf8content:", "utf16content:", "utf16becontent:"};

// Box arguments of the modifier writer besides a control id.
constexpr int32_t _AS_BOX_TICKED = 1;
// These two values travel in the same parameter as control ids and 0 for "no box", so no match box
// may ever have the id 1 or 2.
constexpr int32_t _AS_BOX_CLEAR = 2;

// Modifier bits of a term being read.
enum : uint32_t {
    // A bit says that a modifier of this kind was written, not which way it went: "nocase:" sets
    // _AS_MOD_CASE just as "case:" does. The resulting state is kept in the term's own flags.
    _AS_MOD_CASE = 0x01,
    _AS_MOD_WHOLE_WORD = 0x02,
    _AS_MOD_DIACRITICS = 0x04,
    _AS_MOD_PATH = 0x08,
    _AS_MOD_EXACT = 0x10,
    _AS_MOD_NOT = 0x20,
    // The kinds a field's three boxes can express; the reader masks them off to see whether
    // anything else was written.
    _AS_MOD_MATCH = _AS_MOD_CASE | _AS_MOD_WHOLE_WORD | _AS_MOD_DIACRITICS,
};

inline bool _as_is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---------------------------------------------------------------------------------------------
// Builder

void _as_cat_separator(utf8_buf *out)
{
    // Nothing is added at the very start, so a search never opens with a blank. Call this once it
    // is certain that a term follows, or the blank is left without one.
    if (out->len) utf8_buf_cat_char(out, ' ');
}

// Whether a value must be written in double quotes: it begins with "!", or, past a drive prefix,
// holds a blank or one of the characters the search language reads as syntax.
bool _as_needs_quotes(const char *value, int32_t len)
{
    // Only a leading "!" would be read as "not"; further on it is an ordinary character.
    if (len && value[0] == '!') return true;
    // The drive's own colon is skipped, so C:\Work goes out bare, while "ab:c" is quoted because
    // its colon would make "ab:" look like a function name.
    int32_t i = len >= 2 && _as_is_ascii_letter(value[0]) && value[1] == ':' ? 2 : 0;
    for (; i < len; i++) {
        char c = value[i];
        if (utf8_is_blank(c) || c == '|' || c == '<' || c == '>' || c == '"' || c == ':') return true;
    }
    return false;
}

// Copies the value as it is when it holds no syntax, otherwise between double quotes. A quote
// inside cannot simply be copied, as it would end the quoting: the value say "hi" becomes "say
// "quot:"hi"quot:"". _advanced_search_read_term undoes this by toggling at each quote and turning
// an unquoted quot: into a quote character.
void _as_cat_value(utf8_buf *out, const char *value, int32_t len)
{
    if (!_as_needs_quotes(value, len)) {
        utf8_buf_cat_counted(out, value, len);
        return;
    }
    utf8_buf_cat_char(out, '"');
    const char *end = value + len;
    // Each pass copies the run up to the next quote. The exit test sits after the copy, so the
    // last run is written too, even when it is empty because the value ends in a quote.
    for (const char *p = value;;) {
        const char *quote = p;
        while (quote < end && *quote != '"') quote++;
        utf8_buf_cat_counted(out, p, int32_t(quote - p));
        if (quote == end) break;
        // Close the quotes, the entity of a double quote, reopen them.
        utf8_buf_cat_utf8(out, "\"quot:\"");
        p = quote + 1;
    }
    utf8_buf_cat_char(out, '"');
}

// A box argument as ticked (1), clear (0) or absent (-1).
int _as_box_state(const advanced_search_fields *fields, int32_t box)
{
    // An absent box yields -1, which matches neither test in _as_cat_modifier, so no modifier is
    // written even when the window's flag is on.
    if (box == 0) return -1;
    if (box == _AS_BOX_TICKED) return 1;
    if (box == _AS_BOX_CLEAR) return 0;
    return _advanced_search_is_checked(fields, box) ? 1 : 0;
}

// Writes a modifier only where the box differs from the window's flag: ticked with the flag off
// gives the "on" spelling, clear with the flag on gives the "off" spelling. When they agree
// nothing is written, so changing the window's flag later would change what the text means.
void _as_cat_modifier(utf8_buf *out, int state, int32_t window_flag, const char *on, const char *off)
{
    if (state == 1 && !window_flag) utf8_buf_cat_utf8(out, on);
    if (state == 0 && window_flag) utf8_buf_cat_utf8(out, off);
}

// The number at the start of an edit's text. A number too large for 64 bits stays the largest one
// instead of wrapping into a small one.
uint64_t _as_edit_number(const char *text)
{
    uint64_t value = 0;
    // Stops at the first character that is not a digit, so "12abc" gives 12, and text without a
    // leading digit gives 0.
    for (const char *p = text; char_is_digit((uint8_t)*p); p++) {
        uint64_t digit = (uint64_t)(*p - '0');
        // Tested before multiplying, since the product itself could wrap. With 1844674407370955161
        // read so far, a 5 still fits and gives exactly UINT64_MAX, while a 6 lowers the limit to
        // 1844674407370955160 and returns the maximum.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// The time of day is ignored, so two values on one day count as equal and become a single date
// instead of a range.
int _as_same_day(const SYSTEMTIME *a, const SYSTEMTIME *b)
{
    return a->wYear == b->wYear && a->wMonth == b->wMonth && a->wDay == b->wDay;
}

// One word field or one-term field, with the separator before it when its text is not empty.
void _as_cat_field(const advanced_search_fields *fields, const advanced_search_window_flags *window,
                   utf8_buf *out, int32_t text_id, int32_t case_box, int32_t whole_word_box,
                   int32_t diacritics_box, int32_t path_rule, const char *prefix, int32_t whole_value,
                   char word_prefix, char join)
{
    const char *text = _advanced_search_get_text(fields, text_id);
    if (!*text) return;
    _as_cat_separator(out);
    _advanced_search_cat_terms(fields, window, out, case_box, whole_word_box, diacritics_box, path_rule,
                               prefix, whole_value, text, word_prefix, join);
}

// The properties whose place depends on whether they are indexed: early when they are.
void _as_cat_indexable(const advanced_search_fields *fields, utf8_buf *out, int indexed)
{
    // The negations turn both sides into 0 or 1, so any non-zero setting counts as indexed. The
    // builder calls this once with 1 and once with 0; between the two calls each property is
    // offered exactly once, in one of two places.
    if (!index_date_modified == !indexed)
        _advanced_search_cat_date_range(fields, out, "dm:", AS_MODIFIED_FROM, AS_MODIFIED_TO);
    if (!index_date_created == !indexed)
        _advanced_search_cat_date_range(fields, out, "dc:", AS_CREATED_FROM, AS_CREATED_TO);
    if (!index_date_accessed == !indexed)
        _advanced_search_cat_date_range(fields, out, "da:", AS_ACCESSED_FROM, AS_ACCESSED_TO);
    if (!index_attributes == !indexed) _advanced_search_cat_attributes(fields, out);
    if (!index_size == !indexed)
        _advanced_search_cat_number_range(
            fields, out, "size:", AS_SIZE_MIN, _advanced_search_get_size_unit(fields, AS_SIZE_MIN_UNIT),
            AS_SIZE_MAX, _advanced_search_get_size_unit(fields, AS_SIZE_MAX_UNIT));
}

void _as_cat_location(const advanced_search_fields *fields, const advanced_search_window_flags *window,
                      utf8_buf *out)
{
    const char *text = _advanced_search_get_text(fields, AS_LOCATION);
    if (!*text) return;
    _as_cat_separator(out);
    utf8_buf path;
    utf8_buf_init(&path);
    // A copy is edited, because the separator added or removed below must not show up in the field
    // itself.
    utf8_buf_copy_utf8(&path, text);
    int subfolders = _advanced_search_is_checked(fields, AS_SUBFOLDERS);
    if (subfolders) {
        // Indexing the last character relies on the early return for empty text above. A URL gets
        // a forward slash, any other path a backslash.
        if (!path_is_separator(path.buf[path.len - 1]))
            utf8_buf_cat_char(&path, path_is_url(path.buf) ? '/' : '\\');
    } else if (path_is_separator(path.buf[path.len - 1])) {
        path.buf[--path.len] = 0;
    }
    // The location matches whatever the window's flags say.
    _advanced_search_cat_match_modifiers(fields, window, out, _AS_BOX_CLEAR, _AS_BOX_CLEAR, _AS_BOX_CLEAR, 0);
    // The match modifiers have to stand before "parent:", because the reader looks for them only
    // at the start of a term.
    if (!subfolders) utf8_buf_cat_utf8(out, "parent:");
    _as_cat_value(out, path.buf, path.len);
    utf8_buf_kill(&path);
}

void _as_cat_type(const advanced_search_fields *fields, utf8_buf *out)
{
    // Indexed by the Type selection, in the order of advanced_search_fixed_types. The null entry
    // is not reached, since "all" has returned before the lookup. "ext:" with nothing after it
    // means files without an extension.
    constexpr const char *fixed[AS_TYPE_FIXED_COUNT] = {
        nullptr, "file:", "ext:", "folder:", "empty:", "root:"};
    int32_t selection = fields->controls[AS_TYPE - AS_FIRST_ID].selection;
    // Covers both "all" and -1, the state of a list without a selection.
    if (selection <= AS_TYPE_ALL) return;
    if (selection < AS_TYPE_FIXED_COUNT) {
        _as_cat_separator(out);
        utf8_buf_cat_utf8(out, fixed[selection]);
        return;
    }
    // Selections past the fixed entries name a loaded file type. An index beyond the list gives
    // null, and then not even the separator is written.
    const char *text = _advanced_search_type_text(fields, selection);
    if (!text) return;
    _as_cat_separator(out);
    utf8_buf_cat_utf8(out, "exact:type:");
    _as_cat_value(out, text, int32_t(strlen(text)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field model

void _advanced_search_fields_init(advanced_search_fields *fields, const advanced_search_window_flags *window)
{
    // Overwrites whatever the structure held without releasing it, so one that already owns texts
    // or types must go through _advanced_search_fields_free first. The zeroes also clear the
    // reader's fill marks and the type list.
    mem_set(fields, 0, sizeof(*fields));
    // Zero would mean the first entry of a list, so every control starts at -1. The lists that
    // need a default get it further down, which has to come after this loop.
    for (advanced_search_control &control : fields->controls) control.selection = -1;
    // Boxes start equal to the window's flags, so a field whose boxes are left alone is written
    // without match modifiers.
    for (int32_t id : _AS_CASE_BOXES) _advanced_search_set_checked(fields, id, window->match_case);
    for (int32_t id : _AS_WHOLE_WORD_BOXES) _advanced_search_set_checked(fields, id, window->whole_word);
    for (int32_t id : _AS_DIACRITICS_BOXES) _advanced_search_set_checked(fields, id, window->diacritics);
    // The reader clears this box only for a "parent:" term; a plain folder path leaves it as set
    // here.
    _advanced_search_set_checked(fields, AS_SUBFOLDERS, 1);
    _advanced_search_set_selection(fields, AS_CONTENT_TYPE, 0);
    _advanced_search_set_selection(fields, AS_SIZE_MIN_UNIT, AS_UNIT_MB);
    _advanced_search_set_selection(fields, AS_SIZE_MAX_UNIT, AS_UNIT_MB);
    _advanced_search_set_selection(fields, AS_TYPE, AS_TYPE_ALL);
}

// Releases the texts and the type list and nulls their pointers, so a second call finds nothing
// left to release. Boxes, selections, dates and fill marks keep their values;
// _advanced_search_fields_init resets those.
void _advanced_search_fields_free(advanced_search_fields *fields)
{
    for (advanced_search_control &control : fields->controls) {
        mem_free(control.text);
        control.text = nullptr;
    }
    for (int32_t i = 0; i < fields->type_count; i++) mem_free(fields->types[i].text);
    mem_free(fields->types);
    fields->types = nullptr;
    fields->type_count = 0;
    fields->type_capacity = 0;
}

// The id is not checked: it must belong to the control array that begins at AS_FIRST_ID, or the
// pointer lands outside it.
advanced_search_control *_advanced_search_control(advanced_search_fields *fields, int32_t id)
{
    return &fields->controls[id - AS_FIRST_ID];
}

// Gives an empty string for an unset field, so callers can test the first character without a null
// check. The text still belongs to the control and is gone once the field is set again.
const char *_advanced_search_get_text(const advanced_search_fields *fields, int32_t id)
{
    const char *text = fields->controls[id - AS_FIRST_ID].text;
    return text ? text : "";
}

void _advanced_search_set_text_counted(advanced_search_fields *fields, int32_t id, const char *text,
                                       int32_t len)
{
    advanced_search_control *control = _advanced_search_control(fields, id);
    // Copied before the old text is freed, because the caller may pass a pointer into that same
    // text. An empty value is stored as null.
    char *copy = len > 0 ? utf8_alloc_counted(text, len) : nullptr;
    mem_free(control->text);
    control->text = copy;
}

// Passing null clears the field.
void _advanced_search_set_text(advanced_search_fields *fields, int32_t id, const char *text)
{
    _advanced_search_set_text_counted(fields, id, text, text ? int32_t(strlen(text)) : 0);
}

int32_t _advanced_search_is_checked(const advanced_search_fields *fields, int32_t id)
{
    return fields->controls[id - AS_FIRST_ID].checked;
}

void _advanced_search_set_checked(advanced_search_fields *fields, int32_t id, int32_t checked)
{
    // Stored as exactly 0 or 1, whatever non-zero value comes in.
    _advanced_search_control(fields, id)->checked = checked ? 1 : 0;
}

void _advanced_search_set_selection(advanced_search_fields *fields, int32_t id, int32_t selection)
{
    _advanced_search_control(fields, id)->selection = selection;
}

// One index runs over two lists: the fixed names first, then the loaded types, so
// AS_TYPE_FIXED_COUNT itself is types[0]. Null marks the end, and _advanced_search_find_type
// depends on that to stop.
const char *_advanced_search_type_text(const advanced_search_fields *fields, int32_t index)
{
    if (index < 0) return nullptr;
    if (index < AS_TYPE_FIXED_COUNT) return ui_text(advanced_search_fixed_types[index]);
    index -= AS_TYPE_FIXED_COUNT;
    return index < fields->type_count ? fields->types[index].text : nullptr;
}

// Walks the combined list until _advanced_search_type_text returns null and takes the first name
// that is equal without regard to case. Names beyond the fixed ones are found only after the types
// have been loaded.
int32_t _advanced_search_find_type(const advanced_search_fields *fields, const char *text)
{
    for (int32_t i = 0;; i++) {
        const char *item = _advanced_search_type_text(fields, i);
        if (!item) return -1;
        if (!utf8_compare_nocase(item, text)) return i;
    }
}

// ---------------------------------------------------------------------------------------------
// Builder

void _advanced_search_cat_match_modifiers(const advanced_search_fields *fields,
                                          const advanced_search_window_flags *window, utf8_buf *out,
                                          int32_t case_box, int32_t whole_word_box, int32_t diacritics_box,
                                          int32_t path_rule)
{
    // The three match modifiers come before "nopath:" because _as_read_modifiers takes them in
    // that sequence: first the match kinds in any order, then at most one of the others.
    _as_cat_modifier(out, _as_box_state(fields, case_box), window->match_case, "case:", "nocase:");
    _as_cat_modifier(out, _as_box_state(fields, whole_word_box), window->whole_word,
                     "wholeword:", "nowholeword:");
    _as_cat_modifier(out, _as_box_state(fields, diacritics_box), window->diacritics,
                     "diacritics:", "nodiacritics:");
    // A non-zero path_rule marks the fields whose words are meant for the name alone; the modifier
    // is needed only while the window matches whole paths.
    if (path_rule && window->path) utf8_buf_cat_utf8(out, "nopath:");
}

// Writes a value as one term, or splits it at blanks into one term per word. The modifiers and the
// prefix are repeated for each word, because they apply to the term they begin. With "case:"
// needed, the words foo bar become case:foo case:bar for "all", and case:!foo case:!bar for
// "none".
void _advanced_search_cat_terms(const advanced_search_fields *fields,
                                const advanced_search_window_flags *window, utf8_buf *out, int32_t case_box,
                                int32_t whole_word_box, int32_t diacritics_box, int32_t path_rule,
                                const char *prefix, int32_t whole_value, const char *value, char word_prefix,
                                char join)
{
    // The value is kept together here, blanks included, and _as_cat_value puts quotes around it
    // when it holds any.
    if (whole_value) {
        _advanced_search_cat_match_modifiers(fields, window, out, case_box, whole_word_box, diacritics_box,
                                             path_rule);
        if (prefix) utf8_buf_cat_utf8(out, prefix);
        _as_cat_value(out, value, int32_t(strlen(value)));
        return;
    }
    bool has_blank = false;
    // Has to be known before the first word is written, because an opening bracket goes in front
    // of it. Any blank counts, even a trailing one.
    for (const char *p = value; *p && !has_blank; p++) has_blank = utf8_is_blank(*p);
    bool first = true, group = false;
    for (const char *p = value;;) {
        while (utf8_is_blank(*p)) p++;
        // Trailing blanks are skipped before this test, so no join character is left dangling
        // after the last word.
        if (!*p) break;
        const char *word = p;
        while (*p && !utf8_is_blank(*p)) p++;
        if (first) {
            // Without brackets a bar would bind tighter than the terms around the list.
            group = has_blank && operator_precedence && join == '|';
            if (group) utf8_buf_cat_char(out, '<');
            first = false;
        } else {
            // Joined in front of every word but the first: a and b with a bar give a|b, or <a|b>
            // when operator_precedence is set.
            utf8_buf_cat_char(out, join);
        }
        _advanced_search_cat_match_modifiers(fields, window, out, case_box, whole_word_box, diacritics_box,
                                             path_rule);
        if (prefix) utf8_buf_cat_utf8(out, prefix);
        // The "!" stands after the modifiers, where the reader expects it; in front of them it
        // would keep them from being recognised as modifiers.
        if (word_prefix) utf8_buf_cat_char(out, word_prefix);
        // Words are quoted one by one, so a word that itself contains a bar is not taken for two
        // alternatives.
        _as_cat_value(out, word, int32_t(p - word));
    }
    if (group) utf8_buf_cat_char(out, '>');
}

// Order 0 puts the month first, 2 the year, and anything else the day. Only the month is padded: 5
// March 2024 comes out as 03/5/2024, 2024/03/5 or 5/03/2024.
void _advanced_search_cat_date(utf8_buf *out, const SYSTEMTIME *date)
{
    int order = _advanced_search_date_order();
    if (order == 0)
        utf8_buf_cat_printf(out, "%02d/%d/%d", date->wMonth, date->wDay, date->wYear);
    else if (order == 2)
        utf8_buf_cat_printf(out, "%d/%02d/%d", date->wYear, date->wMonth, date->wDay);
    else
        utf8_buf_cat_printf(out, "%d/%02d/%d", date->wDay, date->wMonth, date->wYear);
}

// Writes one of four shapes depending on which ends are set: ">=" with a start only, "<=" with an
// end only, a bare date when both fall on one day, and otherwise start..end. The two dates are not
// compared for order, so they go out as entered.
void _advanced_search_cat_date_range(const advanced_search_fields *fields, utf8_buf *out, const char *prefix,
                                     int32_t from_id, int32_t to_id)
{
    const advanced_search_control *from = &fields->controls[from_id - AS_FIRST_ID];
    const advanced_search_control *to = &fields->controls[to_id - AS_FIRST_ID];
    // Checked before the separator and prefix, so a range with neither end leaves no trace in the
    // search.
    if (!from->has_date && !to->has_date) return;
    _as_cat_separator(out);
    utf8_buf_cat_utf8(out, prefix);
    if (!to->has_date) {
        utf8_buf_cat_utf8(out, ">=");
        _advanced_search_cat_date(out, &from->date);
    } else if (!from->has_date) {
        utf8_buf_cat_utf8(out, "<=");
        _advanced_search_cat_date(out, &to->date);
    } else if (_as_same_day(&from->date, &to->date)) {
        _advanced_search_cat_date(out, &from->date);
    } else {
        _advanced_search_cat_date(out, &from->date);
        utf8_buf_cat_utf8(out, "..");
        _advanced_search_cat_date(out, &to->date);
    }
}

// Collects the ticked boxes into a single term in table order: the first and third boxes give
// attrib:AD. The letters are appended by count and need no terminator.
void _advanced_search_cat_attributes(const advanced_search_fields *fields, utf8_buf *out)
{
    char letters[_AS_ATTRIBUTE_COUNT + 1];
    int32_t n = 0;
    for (int32_t i = 0; i < _AS_ATTRIBUTE_COUNT; i++)
        if (_advanced_search_is_checked(fields, AS_ARCHIVE + i)) letters[n++] = _AS_ATTRIBUTE_LETTERS[i];
    if (!n) return;
    _as_cat_separator(out);
    utf8_buf_cat_utf8(out, "attrib:");
    utf8_buf_cat_counted(out, letters, n);
}

// Whether an end is given is decided by the edit's text and not by its number, so a typed 0 is a
// real bound while an empty edit is none. Examples for "size:" are size:>=5mb, size:<=5mb,
// size:5mb when both ends agree, and size:1mb..1gb.
void _advanced_search_cat_number_range(const advanced_search_fields *fields, utf8_buf *out,
                                       const char *prefix, int32_t min_id, const char *min_unit,
                                       int32_t max_id, const char *max_unit)
{
    const char *min_text = _advanced_search_get_text(fields, min_id);
    const char *max_text = _advanced_search_get_text(fields, max_id);
    if (!*min_text && !*max_text) return;
    uint64_t min = _as_edit_number(min_text), max = _as_edit_number(max_text);
    _as_cat_separator(out);
    utf8_buf_cat_utf8(out, prefix);
    if (!*max_text)
        utf8_buf_cat_printf(out, ">=%I64u%s", min, min_unit);
    else if (!*min_text)
        utf8_buf_cat_printf(out, "<=%I64u%s", max, max_unit);
    else if (min == max && !strcmp(min_unit, max_unit))
        utf8_buf_cat_printf(out, "%I64u%s", min, min_unit);
    else
        utf8_buf_cat_printf(out, "%I64u%s..%I64u%s", min, min_unit, max, max_unit);
}

// A list without a selection falls into the default, and the number is then written without a
// unit.
const char *_advanced_search_get_size_unit(const advanced_search_fields *fields, int32_t combo_id)
{
    switch (fields->controls[combo_id - AS_FIRST_ID].selection) {
    case AS_UNIT_KB: return "kb";
    case AS_UNIT_MB: return "mb";
    case AS_UNIT_GB: return "gb";
    default: return "";
    }
}

// Empties the buffer and appends the fields in a fixed order; each helper writes its own separator
// and skips a field that is not set. A search built from no fields stays empty.
void _advanced_search_build(const advanced_search_fields *fields, const advanced_search_window_flags *window,
                            utf8_buf *out)
{
    utf8_buf_empty(out);
    _as_cat_field(fields, window, out, AS_ALL_WORDS, AS_ALL_CASE, AS_ALL_WHOLE_WORD, AS_ALL_DIACRITICS, 1,
                  nullptr, 0, 0, ' ');
    // The phrase is passed as one whole value, so its blanks end up inside a single pair of
    // quotes.
    _as_cat_field(fields, window, out, AS_PHRASE, AS_PHRASE_CASE, AS_PHRASE_WHOLE_WORD, AS_PHRASE_DIACRITICS,
                  1, nullptr, 1, 0, ' ');
    _as_cat_field(fields, window, out, AS_NONE_WORDS, AS_NONE_CASE, AS_NONE_WHOLE_WORD, AS_NONE_DIACRITICS, 1,
                  nullptr, 0, '!', ' ');
    // First half of the indexable properties; the call with 0 near the end writes the others.
    // Dropping either call would lose those fields.
    _as_cat_indexable(fields, out, 1);
    int include_path = _advanced_search_is_checked(fields, AS_INCLUDE_PATH);
    // Written early when the length is that of the name. The window's path flag would turn a bare
    // "len:" into a path length, both in the search and when the reader sets the "include path"
    // box, hence the explicit "nopath:".
    if (!include_path)
        _advanced_search_cat_number_range(fields, out, window->path ? "nopath:len:" : "len:", AS_LENGTH_MIN,
                                          "", AS_LENGTH_MAX, "");
    _as_cat_field(fields, window, out, AS_EXTENSION, AS_EXTENSION_CASE, 0, AS_EXTENSION_DIACRITICS, 0,
                  "ext:", 1, 0, ' ');
    _as_cat_field(fields, window, out, AS_LIST_NAME, AS_LIST_NAME_CASE, AS_LIST_NAME_WHOLE_WORD,
                  AS_LIST_NAME_DIACRITICS, 0, "filelistfilename:", 1, 0, ' ');
    _advanced_search_cat_date_range(fields, out, "rc:", AS_CHANGED_FROM, AS_CHANGED_TO);
    _advanced_search_cat_number_range(fields, out, "runcount:", AS_RUN_COUNT_MIN, "", AS_RUN_COUNT_MAX, "");
    _advanced_search_cat_date_range(fields, out, "daterun:", AS_RUN_FROM, AS_RUN_TO);
    _advanced_search_cat_number_range(fields, out, "parents:", AS_DEPTH_MIN, "", AS_DEPTH_MAX, "");
    // The counterpart for path lengths. "path:" is written even when the window already matches
    // paths, so this term does not depend on that flag.
    if (include_path)
        _advanced_search_cat_number_range(fields, out, "path:len:", AS_LENGTH_MIN, "", AS_LENGTH_MAX, "");
    // The only field joined with bars: any one of its words is enough.
    _as_cat_field(fields, window, out, AS_ANY_WORDS, AS_ANY_CASE, AS_ANY_WHOLE_WORD, AS_ANY_DIACRITICS, 1,
                  nullptr, 0, 0, '|');
    _as_cat_location(fields, window, out);
    // These terms stand alone without a value, so ticking the first and the fifth gives "dupe:
    // sizedupe:", and the separator keeps the next term from being attached to them.
    constexpr struct {
        int32_t id;
        const char *term;
    } dupes[] = {{AS_DUPE_NAME, "dupe:"},      {AS_DUPE_MODIFIED, "dmdupe:"},
                 {AS_DUPE_CREATED, "dcdupe:"}, {AS_DUPE_ACCESSED, "dadupe:"},
                 {AS_DUPE_SIZE, "sizedupe:"},  {AS_DUPE_ATTRIBUTES, "attribdupe:"}};
    for (const auto &dupe : dupes) {
        if (!_advanced_search_is_checked(fields, dupe.id)) continue;
        _as_cat_separator(out);
        utf8_buf_cat_utf8(out, dupe.term);
    }
    // Passed as one value, so a pattern with a bar or a blank is quoted: a|b becomes regex:"a|b"
    // and is not split into alternatives.
    _as_cat_field(fields, window, out, AS_REGEX, AS_REGEX_CASE, 0, 0, 0, "regex:", 1, 0, ' ');
    _as_cat_field(fields, window, out, AS_CHILD, AS_CHILD_CASE, AS_CHILD_WHOLE_WORD, AS_CHILD_DIACRITICS, 0,
                  "child:", 1, 0, ' ');
    _advanced_search_cat_number_range(fields, out, "childcount:", AS_CHILD_COUNT_MIN, "", AS_CHILD_COUNT_MAX,
                                      "");
    _advanced_search_cat_number_range(fields, out, "childfilecount:", AS_CHILD_FILES_MIN, "",
                                      AS_CHILD_FILES_MAX, "");
    _advanced_search_cat_number_range(fields, out, "childfoldercount:", AS_CHILD_FOLDERS_MIN, "",
                                      AS_CHILD_FOLDERS_MAX, "");
    // The filter is the dialog's own business: it writes no text.
    _as_cat_field(fields, window, out, AS_FILE_LIST, AS_FILE_LIST_CASE, 0, AS_FILE_LIST_DIACRITICS, 0,
                  "filelist:", 1, 0, ' ');
    _as_cat_type(fields, out);
    _as_cat_indexable(fields, out, 0);
    int32_t content_type = fields->controls[AS_CONTENT_TYPE - AS_FIRST_ID].selection;
    // The selection is about to index the five content prefixes, so -1 or any other stray value
    // falls back to plain "content:".
    if (content_type < 0 || content_type > 4) content_type = 0;
    _as_cat_field(fields, window, out, AS_CONTENT, AS_CONTENT_CASE, AS_CONTENT_WHOLE_WORD,
                  AS_CONTENT_DIACRITICS, 0, _AS_CONTENT_PREFIXES[content_type], 1, 0, ' ');
    // Added last and without quoting, because it is search text already; quoting would turn its
    // operators and functions into literal words.
    const char *additional = _advanced_search_get_text(fields, AS_ADDITIONAL);
    if (*additional) {
        _as_cat_separator(out);
        utf8_buf_cat_utf8(out, additional);
    }
    // A non-empty search ends in a blank, which also closes a valueless term at the end. None is
    // added when the additional text already finishes with one.
    if (out->len && out->buf[out->len - 1] != ' ') utf8_buf_cat_char(out, ' ');
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Per-term state of the reader.
struct _as_term {
    // These flags hold the state in force for the term: the window's flags at first, then changed
    // by the modifiers read. The boxes are set from them, so a term without modifiers shows the
    // window's state.
    int32_t match_case;
    int32_t whole_word;
    int32_t diacritics;
    int32_t path;
    // The _AS_MOD_ bits of what was actually written, used to refuse terms carrying a modifier the
    // target field cannot show.
    uint32_t modifiers;
    // Set when a bar joined two parts of the term.
    int32_t is_or;
    // Set only when a blank stood inside quotes; a quoted single word does not count as a phrase.
    int32_t is_phrase;
    const char *function_end;  // just past the function name's colon
    // The term with quotes and group brackets taken off. One buffer serves the whole read and is
    // emptied for each term.
    utf8_buf text;
};

// What _as_run_row does with the value. Several rows can share an action and differ only in the
// controls they name.
enum class _as_do {
    dates,
    sizes,
    numbers,
    extension,
    attributes,
    regex,
    length,
    text,  // the value into an edit followed by its case, diacritics and whole-word boxes
    dupe,
    type,
    parent,
    exact_type,
    file_list,
};

struct _as_row {
    // Accepted spellings, colon included; unused places are null.
    const char *names[4];
    // The slot in the fields' fill marks. Rows may share one: the content spellings all claim the
    // same edit, so only the first such term can be placed.
    int32_t filled;
    // Modifier bits the term may carry. Any other bit makes the reader pass over the row.
    uint32_t allowed;
    _as_do action;
    int32_t ids[4];     // edits, pickers or boxes of the action
    int32_t value = 0;  // a content type (-1 unchanged), a Type index
};

// Used by "child:" and "filelistfilename:" so they leave the content type list alone, and by
// "content:", which names no particular type.
constexpr int32_t _AS_KEEP = -1;

// The edits that the text rows fill are followed by their three boxes.
static_assert(AS_CHILD_CASE == AS_CHILD + 1 && AS_CHILD_DIACRITICS == AS_CHILD + 2 &&
              AS_CHILD_WHOLE_WORD == AS_CHILD + 3);
static_assert(AS_CONTENT_CASE == AS_CONTENT + 1 && AS_CONTENT_DIACRITICS == AS_CONTENT + 2 &&
              AS_CONTENT_WHOLE_WORD == AS_CONTENT + 3);
static_assert(AS_LIST_NAME_CASE == AS_LIST_NAME + 1 && AS_LIST_NAME_DIACRITICS == AS_LIST_NAME + 2 &&
              AS_LIST_NAME_WHOLE_WORD == AS_LIST_NAME + 3);

// Each row's names include the spelling the builder writes, beside other accepted ones; a function
// the builder gains needs its row here, or it will be read back as additional text. Rows with no
// allowed modifiers refuse something like case:dm: instead of dropping the modifier.
constexpr _as_row _AS_ROWS[] = {
    {{"dm:", "datemodified:"}, AS_FILLED_DATE_MODIFIED, 0, _as_do::dates, {AS_MODIFIED_FROM, AS_MODIFIED_TO}},
    {{"dc:", "datecreated:"}, AS_FILLED_DATE_CREATED, 0, _as_do::dates, {AS_CREATED_FROM, AS_CREATED_TO}},
    {{"da:", "dateaccessed:"}, AS_FILLED_DATE_ACCESSED, 0, _as_do::dates, {AS_ACCESSED_FROM, AS_ACCESSED_TO}},
    {{"rc:", "recentchange:"}, AS_FILLED_DATE_CHANGED, 0, _as_do::dates, {AS_CHANGED_FROM, AS_CHANGED_TO}},
    {{"dr:", "daterun:"}, AS_FILLED_DATE_RUN, 0, _as_do::dates, {AS_RUN_FROM, AS_RUN_TO}},
    {{"size:"},
     AS_FILLED_SIZE,
     0,
     _as_do::sizes,
     {AS_SIZE_MIN, AS_SIZE_MIN_UNIT, AS_SIZE_MAX, AS_SIZE_MAX_UNIT}},
    {{"ext:"}, AS_FILLED_EXTENSION, _AS_MOD_CASE | _AS_MOD_DIACRITICS, _as_do::extension, {}},
    {{"attrib:"}, AS_FILLED_ATTRIBUTES, 0, _as_do::attributes, {}},
    {{"regex:"}, AS_FILLED_REGEX, _AS_MOD_CASE, _as_do::regex, {}},
    {{"len:"}, AS_FILLED_NAME_LENGTH, _AS_MOD_PATH, _as_do::length, {AS_LENGTH_MIN, AS_LENGTH_MAX}},
    {{"parents:", "depth:"}, AS_FILLED_DEPTH, 0, _as_do::numbers, {AS_DEPTH_MIN, AS_DEPTH_MAX}},
    {{"runcount:"}, AS_FILLED_RUN_COUNT, 0, _as_do::numbers, {AS_RUN_COUNT_MIN, AS_RUN_COUNT_MAX}},
    {{"childcount:"}, AS_FILLED_CHILD_COUNT, 0, _as_do::numbers, {AS_CHILD_COUNT_MIN, AS_CHILD_COUNT_MAX}},
    {{"childfilecount:"},
     AS_FILLED_CHILD_FILES,
     0,
     _as_do::numbers,
     {AS_CHILD_FILES_MIN, AS_CHILD_FILES_MAX}},
    {{"childfoldercount:"},
     AS_FILLED_CHILD_FOLDERS,
     0,
     _as_do::numbers,
     {AS_CHILD_FOLDERS_MIN, AS_CHILD_FOLDERS_MAX}},
    {{"child:"}, AS_FILLED_CHILD, _AS_MOD_MATCH, _as_do::text, {AS_CHILD}, _AS_KEEP},
    {{"content:"}, AS_FILLED_CONTENT, _AS_MOD_MATCH, _as_do::text, {AS_CONTENT}, _AS_KEEP},
    {{"ansicontent:", "contenta:"}, AS_FILLED_CONTENT, _AS_MOD_MATCH, _as_do::text, {AS_CONTENT}, 1},
    {{"utf8content:"}, AS_FILLED_CONTENT, _AS_MOD_MATCH, _as_do::text, {AS_CONTENT}, 2},
    {{"utf16content:", "wcharcontent:", "contentw:", "utf16lecontent:"},
     AS_FILLED_CONTENT,
     _AS_MOD_MATCH,
     _as_do::text,
     {AS_CONTENT},
     3},
    {{"utf16becontent:"}, AS_FILLED_CONTENT, _AS_MOD_MATCH, _as_do::text, {AS_CONTENT}, 4},
    {{"filelistfilename:"}, AS_FILLED_LIST_NAME, _AS_MOD_MATCH, _as_do::text, {AS_LIST_NAME}, _AS_KEEP},
    {{"dupe:"}, AS_FILLED_DUPE_NAME, 0, _as_do::dupe, {AS_DUPE_NAME}},
    {{"dmdupe:", "dupedm:", "datemodifieddupe:"},
     AS_FILLED_DUPE_MODIFIED,
     0,
     _as_do::dupe,
     {AS_DUPE_MODIFIED}},
    {{"dcdupe:", "dupedc:", "datecreateddupe:"}, AS_FILLED_DUPE_CREATED, 0, _as_do::dupe, {AS_DUPE_CREATED}},
    {{"dadupe:", "dupeda:", "dateaccesseddupe:"},
     AS_FILLED_DUPE_ACCESSED,
     0,
     _as_do::dupe,
     {AS_DUPE_ACCESSED}},
    {{"sizedupe:", "dupesize:"}, AS_FILLED_DUPE_SIZE, 0, _as_do::dupe, {AS_DUPE_SIZE}},
    {{"attribdupe:", "dupeattrib:", "attributedupe:"},
     AS_FILLED_DUPE_ATTRIBUTES,
     0,
     _as_do::dupe,
     {AS_DUPE_ATTRIBUTES}},
    {{"file:"}, AS_FILLED_TYPE, 0, _as_do::type, {}, AS_TYPE_FILES},
    {{"folder:"}, AS_FILLED_TYPE, 0, _as_do::type, {}, AS_TYPE_FOLDERS},
    {{"empty:"}, AS_FILLED_TYPE, 0, _as_do::type, {}, AS_TYPE_EMPTY_FOLDERS},
    {{"root:"}, AS_FILLED_TYPE, 0, _as_do::type, {}, AS_TYPE_ROOTS},
    {{"parent:", "infolder:"}, AS_FILLED_LOCATION, _AS_MOD_MATCH, _as_do::parent, {}},
    {{"type:"}, AS_FILLED_TYPE, _AS_MOD_EXACT, _as_do::exact_type, {}},
    {{"filelist:"}, AS_FILLED_FILE_LIST, _AS_MOD_CASE | _AS_MOD_DIACRITICS, _as_do::file_list, {}},
};

// Lengths are compared along with the bytes and both include the colon, so "child:" is not
// confused with "childcount:".
bool _as_row_has_name(const _as_row &row, const char *name, int32_t len)
{
    for (const char *candidate : row.names)
        if (candidate && int32_t(strlen(candidate)) == len && !mem_compare(candidate, name, uint64_t(len)))
            return true;
    return false;
}

// A box id of 0 means the field has no such box and is skipped, the same convention the builder
// uses.
void _as_set_match_boxes(advanced_search_fields *fields, const _as_term *term, int32_t case_box,
                         int32_t whole_word_box, int32_t diacritics_box)
{
    if (case_box) _advanced_search_set_checked(fields, case_box, term->match_case);
    if (whole_word_box) _advanced_search_set_checked(fields, whole_word_box, term->whole_word);
    if (diacritics_box) _advanced_search_set_checked(fields, diacritics_box, term->diacritics);
}

// Appends a word to a word field, one blank before it when the field holds text.
void _as_append_words(advanced_search_fields *fields, int32_t id, const char *words)
{
    // Joined in a buffer of its own, because setting the field frees the text being extended.
    // Reading foo and then bar leaves "foo bar", which the builder splits into two terms again.
    utf8_buf joined;
    utf8_buf_init(&joined);
    utf8_buf_copy_utf8(&joined, _advanced_search_get_text(fields, id));
    if (joined.len) utf8_buf_cat_char(&joined, ' ');
    utf8_buf_cat_utf8(&joined, words);
    _advanced_search_set_text_counted(fields, id, joined.buf, joined.len);
    utf8_buf_kill(&joined);
}

// A location value as the Located in edit holds it: one trailing separator less, a bare drive as
// its root.
void _as_set_location(advanced_search_fields *fields, const char *value)
{
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_copy_utf8(&path, value);
    if (path.len && path_is_separator(path.buf[path.len - 1])) path.buf[--path.len] = 0;
    utf8_buf_path_drive_root(&path);
    _advanced_search_set_text_counted(fields, AS_LOCATION, path.buf, path.len);
    utf8_buf_kill(&path);
}

// The Type list's selection can be taken once: by a type term, or by "ext:" with no value. A second
// one would silently replace the first and the next OK would drop it.
bool _as_type_is_taken(const advanced_search_fields *fields)
{
    // Both -1 and "all" count as free.
    return fields->controls[AS_TYPE - AS_FIRST_ID].selection > AS_TYPE_ALL;
}

// Runs a row's action; 0 leaves the term over. The cursor may be moved back for terms that take
// no value.
int _as_run_row(advanced_search_fields *fields, const _as_row &row, _as_term *term, const char **cursor)
{
    // Points into the term's buffer, so it holds only until the next term is read. The setters
    // keep text through _advanced_search_set_text, which makes a copy.
    const char *value = term->text.buf;
    switch (row.action) {
    case _as_do::dates: return _advanced_search_set_date_range(fields, value, row.ids[0], row.ids[1]);
    case _as_do::sizes:
        return _advanced_search_set_size_range(fields, value, row.ids[0], row.ids[1], row.ids[2], row.ids[3]);
    case _as_do::numbers: return _advanced_search_set_number_range(fields, value, row.ids[0], row.ids[1]);
    case _as_do::length:
        // The range comes first, so a value it refuses leaves the "include path" box untouched.
        if (!_advanced_search_set_number_range(fields, value, row.ids[0], row.ids[1])) return 0;
        _advanced_search_set_checked(fields, AS_INCLUDE_PATH, term->path);
        return 1;
    case _as_do::extension:
        if (!*value) {
            // The list itself has to be asked: this term marks AS_FILLED_EXTENSION, not
            // AS_FILLED_TYPE, so the fill marks alone would not show a clash between "ext:" and
            // "file:".
            if (_as_type_is_taken(fields)) return 0;
            _advanced_search_set_selection(fields, AS_TYPE, AS_TYPE_NO_EXTENSION);
        } else {
            _advanced_search_set_text(fields, AS_EXTENSION, value);
        }
        _as_set_match_boxes(fields, term, AS_EXTENSION_CASE, 0, AS_EXTENSION_DIACRITICS);
        return 1;
    case _as_do::attributes: {
        // Only the letters of the fourteen boxes count; a value with none of them would tick
        // nothing and vanish with the next OK.
        int any = 0;
        for (const char *p = value; *p; p++) {
            // Input is lowered first, so attrib:AD and attrib:ad tick the same boxes.
            const char *letter = strchr(_AS_ATTRIBUTE_LOWER, ascii_lower_table[(uint8_t)*p]);
            // strchr also finds the terminating zero; the second test keeps such a hit from giving
            // a box id past the last letter.
            if (!letter || !*letter) continue;
            _advanced_search_set_checked(fields, AS_ARCHIVE + int32_t(letter - _AS_ATTRIBUTE_LOWER), 1);
            any = 1;
        }
        return any;
    }
    case _as_do::regex:
        // An empty value would leave an empty edit, which writes nothing: the term stays over.
        if (!*value) return 0;
        _advanced_search_set_text(fields, AS_REGEX, value);
        _as_set_match_boxes(fields, term, AS_REGEX_CASE, 0, 0);
        return 1;
    case _as_do::text:
        if (!*value) return 0;
        _advanced_search_set_text(fields, row.ids[0], value);
        // The parameters run case, whole word, diacritics, but the boxes lie at +1 case, +2
        // diacritics and +3 whole word, hence 3 before 2.
        _as_set_match_boxes(fields, term, row.ids[0] + 1, row.ids[0] + 3, row.ids[0] + 2);
        // For example "utf8content:" selects 2, which the builder's prefix table turns back into
        // "utf8content:".
        if (row.value != _AS_KEEP) _advanced_search_set_selection(fields, AS_CONTENT_TYPE, row.value);
        return 1;
    case _as_do::file_list:
        if (!*value) return 0;
        _advanced_search_set_text(fields, AS_FILE_LIST, value);
        _as_set_match_boxes(fields, term, AS_FILE_LIST_CASE, 0, AS_FILE_LIST_DIACRITICS);
        return 1;
    case _as_do::dupe:
        _advanced_search_set_checked(fields, row.ids[0], 1);
        // The duplicate terms take no value: what follows is a term of its own.
        *cursor = term->function_end;
        return 1;
    case _as_do::type:
        if (_as_type_is_taken(fields)) return 0;
        if (row.value == AS_TYPE_EMPTY_FOLDERS || row.value == AS_TYPE_ROOTS) {
            // These two take no value either.
            *cursor = term->function_end;
        } else if (*value) {
            // "file:" and "folder:" apply to the text after them, which the Type list cannot hold.
            return 0;
        }
        _advanced_search_set_selection(fields, AS_TYPE, row.value);
        return 1;
    case _as_do::parent:
        // The builder writes a location with all three flags cleared. Modifiers are therefore
        // allowed as long as the outcome is clear: with the window's case flag on,
        // nocase:parent:C:\Work is accepted and a bare parent:C:\Work stays over.
        if (term->match_case || term->whole_word || term->diacritics || !*value) return 0;
        _as_set_location(fields, value);
        _advanced_search_set_checked(fields, AS_SUBFOLDERS, 0);
        return 1;
    case _as_do::exact_type: {
        // Only "exact:type:" corresponds to choosing a list entry; a plain "type:" is left over.
        if (!(term->modifiers & _AS_MOD_EXACT) || _as_type_is_taken(fields)) return 0;
        // The list is loaded on first need, and before the lookup, which would otherwise know only
        // the fixed names.
        if (!fields->types_loaded) _advanced_search_load_types(fields);
        int32_t index = _advanced_search_find_type(fields, value);
        // A type name the list does not have cannot be shown as a selection, so the term is kept
        // as text.
        if (index < 0) return 0;
        _advanced_search_set_selection(fields, AS_TYPE, index);
        return 1;
    }
    }
    return 0;
}

// The plain-text rules for a term without a function name; 0 leaves it over.
int _as_place_plain(advanced_search_fields *fields, _as_term *term)
{
    // What remains is path, exact or not, none of which a location or a phrase can express.
    uint32_t extra = term->modifiers & ~_AS_MOD_MATCH;
    const char *text = term->text.buf;
    // Modifiers before nothing: no field can show them.
    if (!term->text.len) return 0;
    // Tested before the phrase rule, because a quoted folder such as "C:\My Files\" contains a
    // blank and would otherwise land in the phrase edit.
    if (_advanced_search_is_folder_path(text)) {
        if (term->is_or || extra || term->match_case || term->whole_word || term->diacritics) return 0;
        // Shares its mark with the "parent:" row, so a search has at most one location in the
        // field and a second one stays over.
        if (fields->filled[AS_FILLED_LOCATION]) return 0;
        _as_set_location(fields, text);
        fields->filled[AS_FILLED_LOCATION] = 1;
        return 1;
    }
    // A phrase field holds a single phrase: a later one, a negated one or one in a list of
    // alternatives is left over.
    if (term->is_phrase) {
        if (term->is_or || extra || fields->filled[AS_FILLED_PHRASE]) return 0;
        _as_set_match_boxes(fields, term, AS_PHRASE_CASE, AS_PHRASE_WHOLE_WORD, AS_PHRASE_DIACRITICS);
        _advanced_search_set_text(fields, AS_PHRASE, text);
        fields->filled[AS_FILLED_PHRASE] = 1;
        return 1;
    }
    // Word fields can show the match boxes and "not", but no path or exact modifier.
    if (term->modifiers & ~(_AS_MOD_MATCH | _AS_MOD_NOT)) return 0;
    // A whole list of alternatives arrives as one term with blanks between its words. Only one
    // list fits: merging a|b with c|d into one field would make any single word enough, where the
    // search asked for one of each pair.
    if (term->is_or) {
        // "Any of these words" cannot say "not": dropping the "!" would search for the opposite.
        if ((term->modifiers & _AS_MOD_NOT) || fields->filled[AS_FILLED_ANY_WORDS]) return 0;
        _as_set_match_boxes(fields, term, AS_ANY_CASE, AS_ANY_WHOLE_WORD, AS_ANY_DIACRITICS);
        _as_append_words(fields, AS_ANY_WORDS, text);
        fields->filled[AS_FILLED_ANY_WORDS] = 1;
        return 1;
    }
    bool is_not = term->modifiers & _AS_MOD_NOT;
    int32_t filled = is_not ? AS_FILLED_NONE_WORDS : AS_FILLED_ALL_WORDS;
    int32_t id = is_not ? AS_NONE_WORDS : AS_ALL_WORDS;
    int32_t case_box = is_not ? AS_NONE_CASE : AS_ALL_CASE;
    int32_t whole_word_box = is_not ? AS_NONE_WHOLE_WORD : AS_ALL_WHOLE_WORD;
    int32_t diacritics_box = is_not ? AS_NONE_DIACRITICS : AS_ALL_DIACRITICS;
    // The words of one field share its boxes.
    if (fields->filled[filled] &&
        !_advanced_search_boxes_match(fields, case_box, whole_word_box, diacritics_box, term->match_case,
                                      term->whole_word, term->diacritics))
        return 0;
    // The first word decides the boxes and later ones must agree with them. With the window's case
    // flag off, "case:foo bar" puts foo in the field with case ticked, while bar stays over.
    fields->filled[filled] = 1;
    _as_set_match_boxes(fields, term, case_box, whole_word_box, diacritics_box);
    _as_append_words(fields, id, text);
    return 1;
}

// The match modifiers a term may begin with, each kind at most once.
struct _as_modifier {
    const char *spelling;
    // The kind of modifier, which also selects the flag that value is stored in.
    uint32_t bit;
    int32_t value;
};
// Every spelling ends in its colon, so none is the beginning of another and the order of the rows
// does not affect which one matches.
constexpr _as_modifier _AS_MATCH_MODIFIERS[] = {
    {"nocase:", _AS_MOD_CASE, 0},
    {"case:", _AS_MOD_CASE, 1},
    {"nowholeword:", _AS_MOD_WHOLE_WORD, 0},
    {"noww:", _AS_MOD_WHOLE_WORD, 0},
    {"nowholewords:", _AS_MOD_WHOLE_WORD, 0},
    {"wholeword:", _AS_MOD_WHOLE_WORD, 1},
    {"ww:", _AS_MOD_WHOLE_WORD, 1},
    {"wholewords:", _AS_MOD_WHOLE_WORD, 1},
    {"nodiacritics:", _AS_MOD_DIACRITICS, 0},
    {"diacritics:", _AS_MOD_DIACRITICS, 1},
};

// Takes match modifiers in any order, then at most one of path, exact or "!", advancing the cursor
// past each. Whatever else follows is left for the function name or the text.
void _as_read_modifiers(const char **cursor, _as_term *term)
{
    bool took = true;
    while (took && **cursor) {
        took = false;
        for (const _as_modifier &m : _AS_MATCH_MODIFIERS) {
            // A second modifier of the same kind is not consumed. In "case:nocase:foo" the cursor
            // stops at "nocase:", which is then taken for a function name without a row, and the
            // whole term stays over.
            if ((term->modifiers & m.bit) || !utf8_consume_prefix(cursor, m.spelling)) continue;
            int32_t *flag = m.bit == _AS_MOD_CASE         ? &term->match_case
                            : m.bit == _AS_MOD_WHOLE_WORD ? &term->whole_word
                                                          : &term->diacritics;
            *flag = m.value;
            term->modifiers |= m.bit;
            took = true;
            break;
        }
    }
    // Nothing but modifiers up to the end of the text; the term stays empty and _as_place_plain
    // refuses it.
    if (!**cursor) return;
    // At most one of these follows.
    if (utf8_consume_prefix(cursor, "nopath:")) {
        term->path = 0;
        term->modifiers |= _AS_MOD_PATH;
    } else if (utf8_consume_prefix(cursor, "path:")) {
        term->path = 1;
        term->modifiers |= _AS_MOD_PATH;
    } else if (utf8_consume_prefix(cursor, "exact:")) {
        term->modifiers |= _AS_MOD_EXACT;
    } else if (utf8_consume_prefix(cursor, "!")) {
        // A function may still follow the "!", but no row allows this bit, so !ext:txt stays over
        // instead of losing its negation.
        term->modifiers |= _AS_MOD_NOT;
    }
}

// A function name at the cursor: two or more name characters and a colon. A drive letter's colon
// comes too early to end one.
const char *_as_function_name_end(const char *p)
{
    // A leading quote is no name character, so "ext:txt" in quotes is read as plain text.
    const char *q = p;
    while ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9') || *q == '_' ||
           (uint8_t)*q >= 0x80)
        q++;
    return q - p >= 2 && *q == ':' ? q + 1 : nullptr;
}

}  // namespace

// Reads one term from the cursor, removing quotes and group brackets, and returns 0 when its shape
// fits no field. The cursor ends after the term and the blanks behind it in both cases, so the
// caller can copy the raw text of a refused term. With has_function set, brackets are ordinary
// characters of the value.
int _advanced_search_read_term(const char **cursor, utf8_buf *term, int32_t *is_or, int32_t *is_phrase,
                               int32_t has_function)
{
    int32_t depth = 0;
    bool quoted = false;
    // Clearing this does not stop the scan: the term must still be consumed to its end, or its
    // tail would be read as a separate term.
    int result = 1;
    *is_or = 0;
    *is_phrase = 0;
    utf8_buf_empty(term);
    const char *p = *cursor;
    // A function name or modifier at the very end of the text gives an empty term with an
    // acceptable shape; whether empty is allowed is for the caller to decide.
    if (!*p) return 1;
    for (;;) {
        // One segment of the term. The first one starts right at the cursor: a value binds to its
        // function name or modifier without blanks, so "ext: file:" is an empty extension and a
        // term of its own. Later segments start after the blanks that step 5 skipped.
        int32_t segment_start = term->len;
        if (!has_function) {
            while (*p == '<') {
                depth++;
                p = utf8_skip_blanks(p + 1);
            }
        }
        while (*p) {
            char c = *p;
            // Quotes may open and close anywhere in a term and are not copied. One that is never
            // closed runs to the end of the text.
            if (c == '"') {
                quoted = !quoted;
                p++;
                continue;
            }
            if (!quoted) {
                // A function inside the term: no field can hold it.
                if (c == ':' && term->len - segment_start >= 2) result = 0;
                // A ">" ends the segment only inside an open group; elsewhere it is copied like
                // any other character.
                if (!has_function && depth > 0 && c == '>') break;
                if (c == '|' || utf8_is_blank(c)) break;
                // The entity is skipped whole, so its colon never reaches the test for a function
                // inside the term.
                if (utf8_has_prefix(p, "quot:")) {
                    utf8_buf_cat_char(term, '"');
                    p += 5;
                    continue;
                }
            } else if (utf8_is_blank(c)) {
                *is_phrase = 1;
            }
            utf8_buf_cat_char(term, c);
            p++;
        }
        if (!has_function) {
            // Several groups may close at one spot. This has to happen before the look for a bar,
            // which may follow the bracket.
            while (depth > 0 && *p == '>') {
                p = utf8_skip_blanks(p + 1);
                depth--;
            }
        }
        p = utf8_skip_blanks(p);
        if (*p == '|') {
            // The bar turns into a blank, so <a|b> arrives as "a b", the form in which the word
            // field keeps its list.
            utf8_buf_cat_char(term, ' ');
            *is_or = 1;
            // With operator_precedence set the builder puts its lists in brackets, so a bar
            // outside a group is not a shape it writes.
            if (operator_precedence && depth == 0) result = 0;
            // A doubled bar counts as one.
            p += p[1] == '|' ? 2 : 1;
            p = utf8_skip_blanks(p);
            if (!*p) break;
        } else if (depth > 0) {
            // An unclosed group, or an AND group: not a field's shape.
            result = 0;
            // Otherwise the loop goes on until the group closes, so that all of something like <a
            // b> is refused as one piece.
            if (!*p) break;
        } else {
            break;
        }
    }
    *cursor = p;
    return result;
}

int _advanced_search_is_folder_path(const char *text)
{
    int32_t len = int32_t(strlen(text));
    // The tests below look at the last character, which an empty text does not have.
    if (!len) return 0;
    if (path_is_url(text)) return text[len - 1] == '/';
    return path_root_length(text) > 0 && text[len - 1] == '\\';
}

// Compares truth values through the negations, so any non-zero flag equals a ticked box.
int _advanced_search_boxes_match(const advanced_search_fields *fields, int32_t case_box,
                                 int32_t whole_word_box, int32_t diacritics_box, int32_t match_case,
                                 int32_t whole_word, int32_t diacritics)
{
    return !_advanced_search_is_checked(fields, case_box) == !match_case &&
           !_advanced_search_is_checked(fields, whole_word_box) == !whole_word &&
           !_advanced_search_is_checked(fields, diacritics_box) == !diacritics;
}

// Splits the text into terms and gives each to the first rule that can hold it. Expects fields
// prepared by _advanced_search_fields_init; fill marks already set are respected, so the terms
// they cover go to the additional text.
void _advanced_search_read_back(advanced_search_fields *fields, const advanced_search_window_flags *window,
                                const char *text)
{
    utf8_buf left;
    utf8_buf_init(&left);
    // Begins with the additional text already there, so leftovers are added to it and do not
    // replace it.
    utf8_buf_copy_utf8(&left, _advanced_search_get_text(fields, AS_ADDITIONAL));
    _as_term term;
    utf8_buf_init(&term.text);
    const char *p = utf8_skip_blanks(text);
    while (*p) {
        // Remembered so that a refused term can be copied exactly as typed, with its modifiers,
        // quotes and brackets.
        const char *start = p;
        // Taken afresh from the window for every term, as a modifier affects only the term it
        // begins.
        term.match_case = window->match_case;
        term.whole_word = window->whole_word;
        term.diacritics = window->diacritics;
        term.path = window->path;
        term.modifiers = 0;
        term.function_end = nullptr;
        _as_read_modifiers(&p, &term);
        const char *name = p;
        term.function_end = _as_function_name_end(p);
        if (term.function_end) p = term.function_end;
        int placed = _advanced_search_read_term(&p, &term.text, &term.is_or, &term.is_phrase,
                                                term.function_end != nullptr);
        debug_printf("isor %d isphrase %d term '%s'\n", term.is_or, term.is_phrase, term.text.buf);
        if (placed && term.function_end) {
            // An acceptable shape is not enough for a function: it stays unplaced until a row
            // takes it. Alternatives such as ext:a|b do not reach the rows at all.
            placed = 0;
            if (!term.is_or) {
                int32_t name_len = int32_t(term.function_end - name);
                for (const _as_row &row : _AS_ROWS) {
                    // A slot already filled is passed over, so a second "dm:" becomes additional
                    // text instead of overwriting the first range.
                    if (fields->filled[row.filled] || !_as_row_has_name(row, name, name_len)) continue;
                    if (term.modifiers & ~row.allowed) continue;
                    placed = _as_run_row(fields, row, &term, &p);
                    if (placed) fields->filled[row.filled] = 1;
                    // The first row that fits by name, slot and modifiers decides; if it refuses
                    // the value, no other row is tried.
                    break;
                }
            }
        } else if (placed) {
            placed = _as_place_plain(fields, &term);
        }
        // The copied slice includes the blanks up to the next term, which keeps consecutive
        // leftovers apart. It is complete because actions move the cursor back only for terms they
        // accept.
        if (!placed) utf8_buf_cat_counted(&left, start, int32_t(p - start));
        // A term that takes no value leaves the cursor at the blanks before the next one.
        if (placed) p = utf8_skip_blanks(p);
    }
    _advanced_search_set_text_counted(fields, AS_ADDITIONAL, left.buf, left.len);
    utf8_buf_kill(&term.text);
    utf8_buf_kill(&left);
}
