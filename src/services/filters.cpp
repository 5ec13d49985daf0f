/*
 * Keeps doubly linked lists of named search filters and moves them to and from a CSV file. The
 * list functions take head and tail pointers, so the same code serves the global list and lists
 * held by a caller. filter_load must run before filter_save: it fills the global list and notes in
 * _filter_unreadable whether the file could be read, which the save passes on. New filters go
 * through filter_list_add, which makes the copies a list owns. The built-ins are added after the
 * file's rows, so that they can be left out when the file supplied them.
 */
#include "services/filters.h"

#include "services/config_keys.h"
#include "services/list_file.h"
#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"

#include <cstring>

// Both are null while the list is empty, and the list functions change them together.
search_filter *filter_head = nullptr;
search_filter *filter_tail = nullptr;

namespace {

// Indexes both the column names and the fields of a row. The five columns from _FILTER_CASE to
// _FILTER_REGEX must stay adjacent and in the order of _filter_option_bits: loading looks for
// option i at _FILTER_CASE + i, and saving writes the options in the order of the bits.
enum _filter_column {
    _FILTER_NAME,
    _FILTER_CASE,
    _FILTER_WHOLE_WORD,
    _FILTER_PATH,
    _FILTER_DIACRITICS,
    _FILTER_REGEX,
    _FILTER_SEARCH,
    _FILTER_MACRO,
    _FILTER_KEY,
    _FILTER_COLUMN_COUNT
};

// In the order the file writes them.
const char *const _filter_column_names[_FILTER_COLUMN_COUNT] = {
    "Name", "Case", "Whole Word", "Path", "Diacritics", "Regex", "Search", "Macro", "Key",
};

// Modifiers times 256 plus the key.
constexpr int32_t _FILTER_MAX_KEY = 0xFFFF;

// The file of the global list existed but could not be read at load: no save replaces it.
int _filter_unreadable = 0;

// The flag of each of the five option columns, from _FILTER_CASE on.
const uint32_t _filter_option_bits[] = {FILTER_MATCH_CASE, FILTER_MATCH_WHOLE_WORD, FILTER_MATCH_PATH,
                                        FILTER_MATCH_DIACRITICS, FILTER_REGEX};

// The all-files entry must stay at index 0: filter_list_add_builtins starts its loop at 1, and
// filter_get_display_name recognizes the entry by its address. The name is what a list stores and
// the file holds, whatever the UI language; the display string serves only for showing and
// finding.
struct _filter_builtin {
    const char *name;
    int display_string;  // UI string of the display name
    const char *search;
    const char *macro;
};

// The all-files filter first, then the typed ones in the order they are added.
const _filter_builtin _filter_builtins[] = {
    {FILTER_ALL_FILES_NAME, 993, "", ""},
    {"AUDIO", 994,
     "ext:aac;ac3;aif;aifc;aiff;au;cda;dts;fla;flac;it;m1a;m2a;m3u;m4a;mid;midi;mka;mod;mp2;mp3;mpa;ogg;ra;rmi;"
     "spc;rmi;snd;umx;voc;wav;wma;xm",
     "audio"},
    {"COMPRESSED", 995,
     "ext:7z;ace;arj;bz2;cab;gz;gzip;jar;r00;r01;r02;r03;r04;r05;r06;r07;r08;r09;r10;r11;r12;r13;r14;r15;r16;"
     "r17;r18;r19;r20;r21;r22;r23;r24;r25;r26;r27;r28;r29;rar;tar;tgz;z;zip",
     "zip"},
    {"DOCUMENT", 996,
     "ext:c;chm;cpp;csv;cxx;doc;docm;docx;dot;dotm;dotx;h;hpp;htm;html;hxx;ini;java;lua;mht;mhtml;odt;pdf;potx;"
     "potm;ppam;ppsm;ppsx;pps;ppt;pptm;pptx;rtf;sldm;sldx;thmx;txt;vsd;wpd;wps;wri;xlam;xls;xlsb;xlsm;xlsx;xltm;"
     "xltx;xml",
     "doc"},
    {"EXECUTABLE", 997, "ext:bat;cmd;exe;msi;msp;scr", "exe"},
    {"FOLDER", 998, "folder:", ""},
    {"PICTURE", 999, "ext:ani;bmp;gif;ico;jpe;jpeg;jpg;pcx;png;psd;tga;tif;tiff;wmf", "pic"},
    {"VIDEO", 1000,
     "ext:3g2;3gp;3gp2;3gpp;amr;amv;asf;avi;bdmv;bik;d2v;divx;drc;dsa;dsm;dss;dsv;evo;f4v;flc;fli;flic;flv;"
     "hdmov;ifo;ivf;m1v;m2p;m2t;m2ts;m2v;m4b;m4p;m4v;mkv;mp2v;mp4;mp4v;mpe;mpeg;mpg;mpls;mpv2;mpv4;mov;mts;ogm;"
     "ogv;pss;pva;qt;ram;ratdvd;rm;rmm;rmvb;roq;rpm;smil;smk;swf;tp;tpr;ts;vob;vp6;webm;wm;wmp;wmv",
     "video"},
};

// Keeps the rule that a filter's strings are never null, on which filter_list_save relies when it
// reads *filter->macro.
const char *_filter_text(const char *text)
{
    return text ? text : "";
}

// Leaves the neighbours' links as they are, so f must be unlinked first or its whole list must be
// going away.
void _filter_free(search_filter *f)
{
    mem_free(f->name);
    mem_free(f->search);
    mem_free(f->macro);
    mem_free(f);
}

// Binds the global list to the path-only callback that filter_save hands over.
int _filter_save_global(const char *path)
{
    return filter_list_save(filter_head, path);
}

}  // namespace

// Does not look for duplicates, so two filters may share a name; filter_list_find then returns the
// first. list_file_one_line works on the fresh copies, which leaves the caller's strings
// untouched.
search_filter *filter_list_add(search_filter **head, search_filter **tail, const char *name, uint32_t flags,
                               const char *search, const char *macro, uint8_t key_modifiers, uint8_t key)
{
    search_filter *f = (search_filter *)mem_alloc(sizeof(search_filter));
    mem_set(f, 0, sizeof(search_filter));
    f->name = utf8_alloc(_filter_text(name));
    list_file_one_line(f->name);
    f->search = utf8_alloc(_filter_text(search));
    list_file_one_line(f->search);
    f->flags = flags;
    f->macro = utf8_alloc(_filter_text(macro));
    list_file_one_line(f->macro);
    f->key_modifiers = key_modifiers;
    f->key = key;
    list_link_tail(head, tail, f);
    return f;
}

// f must belong to this list. Pointers to it that a caller has kept are dead afterwards.
void filter_list_remove(search_filter **head, search_filter **tail, search_filter *f)
{
    list_unlink(head, tail, f);
    _filter_free(f);
}

void filter_list_free(search_filter **head, search_filter **tail)
{
    search_filter *f = *head;
    while (f) {
        // Read before the node is freed, because f->next is gone after that.
        search_filter *next = f->next;
        _filter_free(f);
        f = next;
    }
    *head = nullptr;
    *tail = nullptr;
}

// The destination is emptied before the source is read, so first must not point into the
// destination list.
void filter_list_copy(search_filter **head, search_filter **tail, const search_filter *first)
{
    filter_list_free(head, tail);
    for (const search_filter *f = first; f; f = f->next)
        filter_list_add(head, tail, f->name, f->flags, f->search, f->macro, f->key_modifiers, f->key);
}

const char *filter_get_display_name(const search_filter *f)
{
    for (const _filter_builtin &builtin : _filter_builtins) {
        // Case counts here: a user's filter named "audio" is not the built-in "AUDIO" and is shown
        // under its own name.
        if (strcmp(f->name, builtin.name) != 0) continue;
        // Only the all-files entry can take its name from this setting; null or empty falls
        // through to the UI string.
        if (&builtin == &_filter_builtins[0] && filter_Corvenlake_name && *filter_Corvenlake_name)
            return filter_Corvenlake_name;
        return ui_text(builtin.display_string);
    }
    return f->name;
}

// Two passes let a stored name anywhere in the list win over a display name that comes earlier. If
// AUDIO is displayed as "Ton" and a user's filter further down is named "Ton", then "ton" finds
// the user's filter.
search_filter *filter_list_find(search_filter *first, const char *name)
{
    for (search_filter *f = first; f; f = f->next)
        if (utf8_compare_nocase(f->name, name) == 0) return f;
    for (search_filter *f = first; f; f = f->next)
        if (utf8_compare_nocase(filter_get_display_name(f), name) == 0) return f;
    return nullptr;
}

search_filter *filter_find(const char *name)
{
    return filter_list_find(filter_head, name);
}

int filter_is_all_files(const search_filter *f)
{
    return strcmp(f->name, FILTER_ALL_FILES_NAME) == 0;
}

search_filter *filter_list_find_all_files(search_filter *first)
{
    for (search_filter *f = first; f; f = f->next)
        if (filter_is_all_files(f)) return f;
    return nullptr;
}

search_filter *filter_get(int32_t index)
{
    return list_get(filter_head, index);
}

// Compares pointers, not names, so a filter copied into another list gives -1, and so does null.
int32_t filter_get_index(const search_filter *f)
{
    int32_t index = 0;
    for (const search_filter *g = filter_head; g; g = g->next, index++)
        if (g == f) return index;
    return -1;
}

void filter_list_add_builtins(search_filter **head, search_filter **tail)
{
    // Only a list without the all-files filter gets them, so built-ins the user deleted stay deleted.
    if (filter_list_find_all_files(*head)) return;
    // Added without options, while the typed built-ins below get FILTER_MATCH_DIACRITICS.
    filter_list_add(head, tail, FILTER_ALL_FILES_NAME, 0, "", "", 0, 0);
    for (size_t i = 1; i < sizeof(_filter_builtins) / sizeof(_filter_builtins[0]); i++) {
        const _filter_builtin &builtin = _filter_builtins[i];
        // The lookup ignores case and also tries display names, so a user's filter "video" keeps
        // the built-in VIDEO from being added beside it.
        if (filter_list_find(*head, builtin.name)) continue;
        filter_list_add(head, tail, builtin.name, FILTER_MATCH_DIACRITICS, builtin.search, builtin.macro, 0,
                        0);
    }
}

int filter_list_load(search_filter **head, search_filter **tail, const char *path)
{
    csv_reader *r = csv_reader_open(path);
    if (!r) return list_file_missing(path);
    list_file_header header;
    if (list_file_header_read(&header, r, _filter_column_names, _FILTER_COLUMN_COUNT)) {
        // Looked up once, before the first row, so only a filter that was already in the list is
        // updated in place. filter_load starts with an empty list: the pointer is null there, and
        // the file's all-files row is appended like the others, at its place in the file.
        search_filter *all_files = filter_list_find_all_files(*head);
        char *fields[_FILTER_COLUMN_COUNT];
        while (list_file_row_read(&header, r, fields, nullptr, _FILTER_COLUMN_COUNT)) {
            const char *name = fields[_FILTER_NAME];
            if (!name || !*name) continue;
            uint32_t flags = 0;
            int32_t on;
            for (int i = 0; i < 5; i++) {
                // Any number other than 0 turns the option on; a field that list_file_number
                // rejects leaves it off.
                if (list_file_number(fields[_FILTER_CASE + i], INT32_MIN, INT32_MAX, &on) && on)
                    flags |= _filter_option_bits[i];
            }
            int32_t key = 0;
            // The number holds the modifiers in its high byte and the key in its low byte. Ctrl+F
            // is 1 * 256 + 70 = 326, which is split again into 326 >> 8 = 1 and (uint8_t)326 = 70.
            // The upper limit keeps each part within one byte.
            list_file_number(fields[_FILTER_KEY], 0, _FILTER_MAX_KEY, &key);
            if (all_files && strcmp(name, FILTER_ALL_FILES_NAME) == 0) {
                all_files->flags = flags;
                all_files->search =
                    utf8_realloc_copy(all_files->search, _filter_text(fields[_FILTER_SEARCH]));
                all_files->macro = utf8_realloc_copy(all_files->macro, _filter_text(fields[_FILTER_MACRO]));
                all_files->key_modifiers = (uint8_t)(key >> 8);
                all_files->key = (uint8_t)key;
                continue;
            }
            filter_list_add(head, tail, name, flags, fields[_FILTER_SEARCH], fields[_FILTER_MACRO],
                            (uint8_t)(key >> 8), (uint8_t)key);
        }
        list_file_header_kill(&header);
    }
    csv_reader_close(r);
    return 1;
}

// The columns must come out in the order of the enumeration, under the names written first. Apart
// from any quoting, the built-in FOLDER becomes FOLDER,0,0,0,1,0,folder:,, with macro and key left
// empty.
int filter_list_save(const search_filter *first, const char *path)
{
    output_file *f = list_file_create(path);
    if (!f) return 0;
    for (int i = 0; i < _FILTER_COLUMN_COUNT; i++) {
        if (i) output_file_write_char(f, ',');
        output_file_write_string(f, _filter_column_names[i]);
    }
    output_file_write_string(f, "\r\n");
    for (const search_filter *filter = first; filter; filter = filter->next) {
        output_file_write_csv_string(f, filter->name);
        for (uint32_t bit : _filter_option_bits)
            output_file_printf(f, ",%c", (filter->flags & bit) ? '1' : '0');
        output_file_write_char(f, ',');
        output_file_write_csv_string(f, filter->search);
        output_file_write_char(f, ',');
        if (*filter->macro) output_file_write_csv_string(f, filter->macro);
        output_file_write_char(f, ',');
        // A key of 0 means no shortcut, so modifiers without a key are not written.
        if (filter->key) output_file_printf(f, "%u", (uint32_t)filter->key_modifiers * 256 + filter->key);
        output_file_write_string(f, "\r\n");
    }
    // Writes are not tested one by one; the close answers for the whole file.
    return output_file_close(f);
}

void filter_load()
{
    filter_list_free(&filter_head, &filter_tail);
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, "Filters", ".csv");
    // A missing file is no failure, so a later save can create it. A file that could not be opened
    // is remembered, because the list then holds just the built-ins added below, and saving that
    // would replace the user's filters.
    _filter_unreadable = !filter_list_load(&filter_head, &filter_tail, path.buf);
    utf8_buf_kill(&path);
    filter_list_add_builtins(&filter_head, &filter_tail);
}

int filter_save()
{
    return list_file_save_loaded("Filters", _filter_unreadable, _filter_save_global);
}

void filter_kill()
{
    filter_list_free(&filter_head, &filter_tail);
}
