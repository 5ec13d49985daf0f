#include "services/lng.h"

#include <windows.h>

#include <bzlib.h>

#include "base/debug.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_file.h"
#include "os/os_init.h"

#include "services/lng_internal.h"

lng_language_list lng_languages = {0, nullptr, -1, -1};

namespace {

constexpr const char *_LNG_FILE_NAME = "Corvenlake.lng";
constexpr uint32_t _LNG_VERSION = 1;
constexpr uint32_t _LNG_FLAG_RTL = 0x1;
constexpr uint16_t _LNG_ENGLISH_US = 1033;
// Strings are read in pieces no larger than this, so a length field from the file costs memory
// only as far as data really follows it.
constexpr uint32_t _LNG_STRING_PIECE = 65536;

// The current table when a language (or a test hook) replaced entries; null while the built-in
// table is current.
const char **_lng_current = nullptr;

void _lng_use_table(const char *const *table)
{
    ui_text_set_table(table, LOC_STRING_COUNT);
}

// ---------------------------------------------------------------------------------------------
// A bzip2 stream read value by value.

struct _lng_reader {
    bz_stream stream;
    int open;
    int ended;  // the stream ended or the input ran out
};

int _lng_reader_open(_lng_reader *reader, char *data, uint32_t size)
{
    mem_set(reader, 0, sizeof(*reader));
    reader->stream.bzalloc = os_bz_alloc;
    reader->stream.bzfree = mem_free_callback;
    reader->stream.next_in = data;
    reader->stream.avail_in = size;
    reader->open = BZ2_bzDecompressInit(&reader->stream, 0, 0) == BZ_OK;
    return reader->open;
}

void _lng_reader_close(_lng_reader *reader)
{
    if (reader->open) BZ2_bzDecompressEnd(&reader->stream);
    reader->open = 0;
}

// 1 when exactly n bytes arrived; 0 when the stream ended or the input ran out first.
int _lng_read(_lng_reader *reader, void *out, uint32_t n)
{
    if (n == 0) return 1;
    if (!reader->open || reader->ended) return 0;
    reader->stream.next_out = (char *)out;
    reader->stream.avail_out = n;
    while (reader->stream.avail_out > 0) {
        unsigned int in_before = reader->stream.avail_in;
        unsigned int out_before = reader->stream.avail_out;
        int result = BZ2_bzDecompress(&reader->stream);
        if (result == BZ_STREAM_END) {
            reader->ended = 1;
            return reader->stream.avail_out == 0;
        }
        if (result != BZ_OK ||
            (reader->stream.avail_in == in_before && reader->stream.avail_out == out_before)) {
            reader->ended = 1;
            return 0;
        }
    }
    return 1;
}

int _lng_read_u32(_lng_reader *reader, uint32_t *value)
{
    uint8_t bytes[4];
    if (!_lng_read(reader, bytes, 4)) {
        *value = 0;
        return 0;
    }
    *value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return 1;
}

int _lng_read_u16(_lng_reader *reader, uint16_t *value)
{
    uint8_t bytes[2];
    if (!_lng_read(reader, bytes, 2)) {
        *value = 0;
        return 0;
    }
    *value = uint16_t(bytes[0] | bytes[1] << 8);
    return 1;
}

// A counted string of the file: length bytes whose last is taken as NUL. Null when the stream
// ends inside it or the memory cannot be had.
char *_lng_read_string(_lng_reader *reader, uint32_t length)
{
    char *text = nullptr;
    uint32_t capacity = 0;
    uint32_t have = 0;
    while (have < length) {
        uint32_t piece = length - have < _LNG_STRING_PIECE ? length - have : _LNG_STRING_PIECE;
        if (have + piece > capacity) {
            uint64_t wanted = capacity ? uint64_t(capacity) * 2 : piece;
            if (wanted < uint64_t(have) + piece) wanted = uint64_t(have) + piece;
            if (wanted > length) wanted = length;
            char *bigger = (char *)mem_try_alloc(wanted);
            if (!bigger) {
                if (text) mem_free(text);
                return nullptr;
            }
            if (text) {
                mem_copy(bigger, text, have);
                mem_free(text);
            }
            text = bigger;
            capacity = uint32_t(wanted);
        }
        if (!_lng_read(reader, text + have, piece)) {
            mem_free(text);
            return nullptr;
        }
        have += piece;
    }
    text[length - 1] = 0;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Conversions of the printf engine that take arguments: a translation must ask for the same
// arguments in the same order as the English text, or the engine would read what was never passed.

constexpr int _LNG_FORMAT_END = 0;

// The next argument-taking conversion at *p (its letter, 256 + letter for the 64-bit forms),
// _LNG_FORMAT_END at the end of the text. The text is read the way the formatter reads it: a text
// that ends inside a conversion ('%' and perhaps width digits) ends there without taking an
// argument, so that '%' counts as a plain character and not as a conversion.
int _lng_next_conversion(const char **p)
{
    const char *s = *p;
    for (;;) {
        while (*s && *s != '%') s++;
        if (!*s) {
            *p = s;
            return _LNG_FORMAT_END;
        }
        s++;
        while (*s >= '0' && *s <= '9') s++;
        char c = *s;
        if (!c) {
            *p = s;
            return _LNG_FORMAT_END;
        }
        s++;
        switch (c) {
        case 'c':
        case 'd':
        case 'u':
        case 'x':
        case 'X':
        case 's':
        case 'S':
        case 't':
        case 'T':
        case 'p':
        case 'P':
        case 'f': *p = s; return c;
        case 'I':
            if (s[0] == '6' && s[1] == '4' && (s[2] == 'd' || s[2] == 'u' || s[2] == 'x' || s[2] == 'X')) {
                c = s[2];
                *p = s + 3;
                return 256 + c;
            }
            break;
        default:
            // "%%" and unknown letters take no argument.
            break;
        }
    }
}

int _lng_same_conversions(const char *builtin, const char *translated)
{
    for (;;) {
        int a = _lng_next_conversion(&builtin);
        int b = _lng_next_conversion(&translated);
        if (a != b) return 0;
        if (a == _LNG_FORMAT_END) return 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Tables

// Makes the current table a heap array of the built-in texts, unless it is one already.
const char **_lng_writable_table()
{
    if (!_lng_current) {
        _lng_current = (const char **)mem_alloc(sizeof(const char *) * LOC_STRING_COUNT);
        for (int i = 0; i < LOC_STRING_COUNT; i++) _lng_current[i] = loc_strings[i];
    }
    return _lng_current;
}

void _lng_set_entry(int id, char *text)
{
    const char **table = _lng_writable_table();
    if (table[id] != loc_strings[id]) mem_free((void *)table[id]);
    table[id] = text;
}

void _lng_free_table()
{
    if (_lng_current) {
        for (int i = 0; i < LOC_STRING_COUNT; i++)
            if (_lng_current[i] != loc_strings[i]) mem_free((void *)_lng_current[i]);
        mem_free(_lng_current);
        _lng_current = nullptr;
    }
    _lng_use_table(loc_strings.data());
}

void _lng_free_languages()
{
    for (int32_t i = 0; i < lng_languages.count; i++) mem_free(lng_languages.languages[i].name);
    if (lng_languages.languages) mem_free(lng_languages.languages);
    lng_languages.languages = nullptr;
    lng_languages.count = 0;
}

// Appends an entry, growing the list as entries really arrive; 0 when memory ran out.
int _lng_add_language(int32_t *capacity, uint16_t langid, char *name)
{
    if (lng_languages.count == *capacity) {
        int32_t bigger = *capacity ? *capacity * 2 : 8;
        lng_language *languages = (lng_language *)mem_try_alloc(sizeof(lng_language) * uint64_t(bigger));
        if (!languages) return 0;
        if (lng_languages.languages) {
            mem_copy(languages, lng_languages.languages,
                     sizeof(lng_language) * uint64_t(lng_languages.count));
            mem_free(lng_languages.languages);
        }
        lng_languages.languages = languages;
        *capacity = bigger;
    }
    lng_languages.languages[lng_languages.count].name = name;
    lng_languages.languages[lng_languages.count].langid = langid;
    lng_languages.count++;
    return 1;
}

// Where a language's string block lies: counted from the end of the header block.
struct _lng_place {
    uint32_t offset;
    uint32_t size;
};

// Reads the header: the language list and the entries matching the UI and requested languages.
// Returns the index of the language to load, or -1, and where its block lies.
int32_t _lng_read_header(_lng_reader *reader, uint32_t requested, _lng_place *place)
{
    LANGID ui_language =
        os_GetUserDefaultUILanguage ? os_GetUserDefaultUILanguage() : GetSystemDefaultLangID();
    debug_printf("system default lid %04x\n", ui_language);
    uint32_t count;
    _lng_read_u32(reader, &count);
    debug_printf("count %d\n", count);

    int32_t capacity = 0;
    int32_t exact = -1;
    int32_t primary = -1;
    int32_t wanted = -1;
    _lng_place exact_place = {0, 0};
    _lng_place primary_place = {0, 0};
    _lng_place wanted_place = {0, 0};
    // A count from the file is only an upper bound: the list grows as entries really arrive.
    for (uint32_t i = 0; i < count; i++) {
        uint16_t langid;
        _lng_place entry;
        uint8_t name_length;
        if (!_lng_read_u16(reader, &langid) || !_lng_read_u32(reader, &entry.offset) ||
            !_lng_read_u32(reader, &entry.size) || !_lng_read(reader, &name_length, 1))
            break;
        char *name = (char *)mem_alloc(name_length ? name_length : 1);
        name[0] = 0;
        if (name_length) {
            if (!_lng_read(reader, name, name_length)) {
                mem_free(name);
                break;
            }
            name[name_length - 1] = 0;
        }
        if (!_lng_add_language(&capacity, langid, name)) {
            mem_free(name);
            break;
        }
        int32_t index = lng_languages.count - 1;
        if (langid == ui_language) {
            exact = index;
            exact_place = entry;
        }
        if (langid == (ui_language & 0xFF)) {
            primary = index;
            primary_place = entry;
        }
        if (requested && langid == requested) {
            wanted = index;
            wanted_place = entry;
        }
    }
    // A language-neutral entry of the same primary language stands in for the exact one.
    if (exact < 0 && primary >= 0) {
        exact = primary;
        exact_place = primary_place;
    }
    lng_languages.ui_language_index = exact;
    if (wanted >= 0) {
        *place = wanted_place;
        return wanted;
    }
    if (exact < 0 || requested == _LNG_ENGLISH_US) return -1;
    *place = exact_place;
    return exact;
}

// Reads a string block into a new current table. The strings read before a broken end stay.
void _lng_read_strings(_lng_reader *reader, int32_t chosen)
{
    _lng_writable_table();
    uint32_t flags;
    uint32_t count;
    _lng_read_u32(reader, &flags);
    _lng_read_u32(reader, &count);
    lng_languages.loaded_index = chosen;
    ui_text_rtl = (flags & _LNG_FLAG_RTL) ? 1 : 0;
    if (count > uint32_t(LOC_STRING_COUNT)) count = LOC_STRING_COUNT;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t length;
        // The block ends between two strings (a length read short counts as 0): every later string
        // keeps its built-in text, and the language and its reading direction stay.
        if (!_lng_read_u32(reader, &length)) break;
        char *text = nullptr;
        if (length && !(text = _lng_read_string(reader, length))) {
            // The block ends inside this string.
            ui_text_rtl = 0;
            lng_languages.loaded_index = -1;
            break;
        }
        if (!text) continue;
        if (!_lng_same_conversions(loc_strings[i], text)) {
            debug_printf("lng string %d does not take the arguments of the built-in text\n", i);
            mem_free(text);
            continue;
        }
        _lng_set_entry(int(i), text);
    }
}

// Reads count bytes at a 64-bit file position into a new block; null when the file does not
// hold them or the memory cannot be had.
char *_lng_read_block(HANDLE file, uint64_t file_size, uint64_t position, uint32_t count)
{
    if (position > file_size || count > file_size - position) return nullptr;
    if (!os_file_seek(file, int64_t(position), FILE_BEGIN)) return nullptr;
    char *block = (char *)mem_try_alloc(count ? count : 1);
    if (!block) return nullptr;
    if (!os_file_read(file, block, count)) {
        mem_free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

void lng_load(uint32_t requested_langid)
{
    // A second load (tests) starts from the built-in texts.
    _lng_free_languages();
    _lng_free_table();
    ui_text_rtl = 0;
    lng_languages.loaded_index = -1;
    lng_languages.ui_language_index = -1;

    utf8_buf folder;
    utf8_buf path;
    utf8_buf_init(&folder);
    utf8_buf_init(&path);
    utf8_buf_get_exe_folder(&folder);
    utf8_buf_path_cat(&path, folder.buf ? folder.buf : "", _LNG_FILE_NAME);
    HANDLE file = os_file_open_read(path.buf, 1);
    utf8_buf_kill(&path);
    utf8_buf_kill(&folder);
    if (file == INVALID_HANDLE_VALUE) return;
    debug_printf("lng file opened!\n");

    uint64_t file_size = 0;
    uint8_t head[8];
    if (!os_file_get_size(file, &file_size) || !os_file_read(file, head, 8)) {
        CloseHandle(file);
        return;
    }
    uint32_t header_size =
        uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
    uint32_t version =
        uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    debug_printf("header size %d\n", header_size);
    debug_printf("version %d\n", version);
    char *header = nullptr;
    if (version == _LNG_VERSION) header = _lng_read_block(file, file_size, 8, header_size);
    if (!header) {
        CloseHandle(file);
        return;
    }
    debug_printf("got header\n");

    _lng_reader reader;
    _lng_place place = {0, 0};
    int32_t chosen = -1;
    if (_lng_reader_open(&reader, header, header_size))
        chosen = _lng_read_header(&reader, requested_langid, &place);
    _lng_reader_close(&reader);
    mem_free(header);

    if (chosen >= 0) {
        char *block = _lng_read_block(file, file_size, 8 + uint64_t(header_size) + place.offset, place.size);
        if (block) {
            if (_lng_reader_open(&reader, block, place.size)) _lng_read_strings(&reader, chosen);
            _lng_reader_close(&reader);
            mem_free(block);
            if (_lng_current) _lng_use_table(_lng_current);
        }
    }
    CloseHandle(file);
}

void lng_free()
{
    _lng_free_languages();
    _lng_free_table();
    ui_text_rtl = 0;
    lng_languages.loaded_index = -1;
    lng_languages.ui_language_index = -1;
}

void _lng_test_set_string(int id, const char *text)
{
    if (id < 0 || id >= LOC_STRING_COUNT) return;
    _lng_set_entry(id, utf8_realloc_copy(nullptr, text ? text : ""));
    _lng_use_table(_lng_current);
}

void _lng_test_set_rtl(uint8_t rtl)
{
    ui_text_rtl = rtl;
}

void _lng_test_reset()
{
    _lng_free_table();
    ui_text_rtl = 0;
}
