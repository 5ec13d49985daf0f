// HTTP server pages: the 68 overridable templates, the escapers, the page pieces shared with the
// folder listing, and the body of a search reply as HTML or JSON.
#include <cstring>

#include "net/http_server_internal.h"

#include "services/config_keys.h"
#include "base/compare.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/ini_section.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "db/db_results.h"
#include "os/os_settings.h"
#include "os/os_volume.h"

// Turns names, paths, titles and search text into page pieces and joins them with short template
// strings from the server's table. Such text goes through an escaper first: HTML for page text,
// JSON for strings, percent-encoding for links. _http_send_results writes a complete search reply
// from the shared query and finishes the connection, while the folder listing calls the same head,
// form, header row and row functions itself. Some pieces open tags that later ones close, so they
// must be called in page order. This table gives each template its key in the override file.
const char *const http_template_keys[HTTP_TEMPLATE_COUNT] = {
    "HEAD_BEGIN",       "HEAD_END",
    "RESULT_TR",        "RESULT_TR2",
    "RESULT_TD",        "RESULT_TD2",
    "RESULT_NOBR",      "RESULT_A",
    "RESULT_A2",        "RESULT_ICON",
    "RESULT_ICON2",     "RESULT_A_END",
    "RESULT_TD_END",    "RESULT_NOBR_END",
    "RESULT_TR_END",    "BODY_END",
    "ERROR1",           "ERROR2",
    "ERROR3",           "PATH_INDEX_OF",
    "PATH_INDEX_OF2",   "PATH_UPDIR",
    "PATH_UPDIR2",      "PATH_UPDIR3",
    "QUERY_NUMRESULTS", "QUERY_NUMRESULTS2",
    "QUERY_PAGE",       "QUERY_PREV",
    "QUERY_PREV2",      "QUERY_PREV3",
    "QUERY_NAV",        "QUERY_CUR",
    "QUERY_CUR2",       "QUERY_NUM",
    "QUERY_NUM2",       "QUERY_NUM3",
    "QUERY_NEXT",       "QUERY_NEXT2",
    "QUERY_NEXT3",      "QUERY_PAGE_END",
    "TB_CENTER",        "TB_LOGO",
    "TB_LOGO2",         "TB_LOGO3",
    "TB_FORM",          "TB_FORM2",
    "TB_FORM3",         "TB_FORM4",
    "TB_FORM5",         "TB_FORM6",
    "TB_FORM7",         "TB_FORM8",
    "TB_TABLE",         "TH_TD",
    "TH_TD2",           "TH_TD3",
    "TH_TD4",           "TH_NOBR",
    "TH_UPDOWN",        "TH_UPDOWN2",
    "TH_NOBR_END",      "TH_A_END",
    "TH_TD_END",        "THS_TR",
    "THS_LINE",         "THS_LINE2",
    "THS_TR_END",       "TE_END",
};

// The same index means the same template here, in the keys above and in the http_template enum, so
// an insertion must be made in all three. Link and image fragments such as TH_TD3 and RESULT_ICON
// end in "/", so what follows them must come without one. RESULT_A does not, since
// _http_link_target supplies the slash or a whole URL.
const char *const http_template_defaults[HTTP_TEMPLATE_COUNT] = {
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">"
    "\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta name=\"viewport\" "
    "content=\"width=512\"><title>",
    "</title>\r\n<link rel=\"stylesheet\" href=\"/main.css\" type=\"text/css\">\r\n<link rel=\"shortcut icon\" "
    "href=\"/favicon.ico\" type=\"image/x-icon\">\r\n</head>\r\n<body>",
    "<tr class=\"",
    "\">",
    "<td class=\"",
    "\">",
    "<span class=\"nobr\"><nobr>",
    "<a href=\"",
    "\">",
    "<img class=\"icon\" src=\"/",
    "\" alt=\"\">",
    "</a>",
    "</td>",
    "</nobr></span>",
    "</tr>\r\n",
    "</body>",
    "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta name=\"viewport\" "
    "content=\"width=512\"><head><title>",
    "</title></head><body>",
    "</body></html>",
    "<tr><td colspan=\"3\"><p class=\"indexof\">",
    "</p></td></tr>\r\n",
    "<tr><td class=\"updir\" colspan=\"3\"><a href=\"/",
    "\"><img class=\"icon\" src=\"/updir.gif\" alt=\"\">",
    "</a></td></tr>\r\n",
    "<tr><td colspan=\"4\"><p class=\"numresults\">",
    "</p></td></tr>\r\n",
    "<center><br><br>",
    "<span class=\"prevnext\"><a href=\"/",
    "\">",
    "</a></span>",
    "<span class=\"nav\">...</span>",
    "<span class=\"nav\"><b>",
    "</b></span>",
    "<span class=\"nav\"><a class=num href=\"/",
    "\">",
    "</a></span>",
    "<span class=\"prevnext\"><a href=\"/",
    "\">",
    "</a></span>",
    "</center>",
    "<center>\r\n",
    "<br>\r\n<br>\r\n",
    "<a href=\"/\"><img class=\"logo\" src=\"/Corvenlake.gif\" alt=\"",
    "\"></a>\r\n",
    "<br>\r\n<br>\r\n",
    "<form id=\"searchform\" action=\"/\" method=\"get\"><input class=\"searchbox\" style=\"width:480px\" "
    "id=\"search\" name=\"search\" type=\"text\" title=\"",
    "\" value=\"",
    "\" >",
    "<input type=\"hidden\" name=\"sort\" value=\"",
    "\" /><input type=\"hidden\" name=\"ascending\" value=\"",
    "\" />",
    "</form>\r\n",
    "<table cellspacing=\"0\" width=\"480px\">\r\n",
    "<td class=\"",
    "\">",
    "<a href=\"/",
    "\">",
    "<span class=\"nobr\"><nobr>",
    "<img class=\"updown\" src=\"/",
    "\" alt=\"\">",
    "</nobr></span>",
    "</a>",
    "</td>",
    "<tr>",
    "<tr><td colspan=\"",
    "\" class=\"lineshadow\" height=\"1\"></td></tr>\r\n",
    "</tr>\r\n",
    "</table>\r\n</center>\r\n",
};

namespace {

// Indexed by sort column and written as the sort parameter of links. Nothing checks the index, so
// a column must be 0 to 3.
constexpr const char *SORT_NAMES[4] = {"name", "path", "size", "date_modified"};

void _write_buf(http_connection *c, const utf8_buf *b)
{
    _http_write(c, b->buf, static_cast<size_t>(b->len));
}

// The search text for a link: URL-encoded with "/" too, then HTML-escaped.
void _write_search_in_link(http_connection *c, const char *search)
{
    utf8_buf url, html;
    utf8_buf_init(&url);
    utf8_buf_init(&html);
    // Encoding turns characters that would end the parameter into bytes of its value: "a&b/c"
    // becomes "a%26b%2Fc".
    _http_url_encode(&url, search, 0);
    _http_html_escape(&html, url.buf);
    _write_buf(c, &html);
    utf8_buf_kill(&html);
    utf8_buf_kill(&url);
}

// Writes no leading "/", because the template before it, TH_TD3, already ends in one.
void _write_path_in_link(http_connection *c, const char *path)
{
    utf8_buf url;
    utf8_buf_init(&url);
    _http_path_to_url(&url, path);
    _http_write_html(c, url.buf);
    utf8_buf_kill(&url);
}

// The row's link target, HTML-escaped.
void _write_link_target(http_connection *c, const char *path)
{
    utf8_buf target;
    utf8_buf_init(&target);
    _http_link_target(&target, path);
    _http_write_html(c, target.buf);
    utf8_buf_kill(&target);
}

// Writes one header cell whose link sorts by that column. A null search means a folder listing,
// and the link then holds the folder's path in place of the search text. column is an index into
// SORT_NAMES, while title is the id of the text shown.
void _write_column_header(http_connection *c, const char *folder, const char *search, int32_t column,
                          int32_t sort_column, int ascending, const char *css, int title,
                          int default_ascending)
{
    _http_write_template(c, TH_TD);
    _http_write_text(c, css);
    _http_write_template(c, TH_TD2);
    _http_write_template(c, TH_TD3);
    // A click on the current column turns its direction round; another column starts with its own
    // default. While size is sorted ascending, the size link gets ascending=0 and the name link
    // ascending=1.
    int link_ascending = column == sort_column ? !ascending : default_ascending;
    if (search) {
        _http_write_text(c, "?search=");
        _write_search_in_link(c, search);
        // The "&" between parameters is written as an entity because the link stands inside an
        // HTML attribute.
        _http_printf(c, "&amp;sort=%s&amp;ascending=%d", SORT_NAMES[column], link_ascending);
    } else {
        _write_path_in_link(c, folder ? folder : "");
        _http_printf(c, "?sort=%s&amp;ascending=%d", SORT_NAMES[column], link_ascending);
    }
    _http_write_template(c, TH_TD4);
    _http_write_template(c, TH_NOBR);
    _http_write_html(c, ui_text(title));
    if (column == sort_column) {
        _http_write_template(c, TH_UPDOWN);
        // The arrow shows the present direction, not the one the link leads to.
        _http_write_text(c, ascending ? "up.gif" : "down.gif");
        _http_write_template(c, TH_UPDOWN2);
    }
    _http_write_template(c, TH_NOBR_END);
    _http_write_template(c, TH_A_END);
    _http_write_template(c, TH_TD_END);
}

// Builds the query part of a page link and leaves out what matches the defaults: a sort by name
// ascending, an offset of 0, and a count equal to the items-per-page setting. Any other count is
// repeated, so that it survives from page to page.
void _write_page_link(http_connection *c, uint64_t offset, uint32_t count)
{
    _http_write_text(c, "?search=");
    _write_search_in_link(c, _http_setting_text(c->search));
    if (c->sort_column != 0 || !c->ascending) {
        _http_printf(c, "&amp;sort=%s&amp;ascending=%d", SORT_NAMES[c->sort_column], c->ascending ? 1 : 0);
    }
    if (offset) _http_printf(c, "&amp;offset=%I64u", offset);
    if (count != static_cast<uint32_t>(http_server_items_per_page)) _http_printf(c, "&amp;count=%u", count);
}

// Page numbers in 64 bits, so that no offset or count wraps: no "Next >" once the page reaches the
// total, and "< Previous" stops at 0.
}  // namespace

// c->count must not be 0, because it divides here; _http_send_results checks that before the call.
// Up to 10 pages are all listed. Above that, list holds the first, the last, the current page and
// its neighbours, which is five at most.
void _http_write_page_links(http_connection *c, uint64_t total)
{
    uint64_t count = c->count, offset = c->offset;
    _http_write_template(c, QUERY_PAGE);
    // Rounds up so that a partly filled page counts: 101 results at 10 a page give 110 / 10 = 11.
    uint64_t pages = (total + count - 1) / count;
    uint64_t list[5];
    int n = 0;
    if (pages <= 10) {
        for (uint64_t p = 0; p < pages; p++) list[n++] = p;
    } else {
        // Pages count from 0 here. With 200 results at 10 a page and offset 50, current is 59 / 10
        // = 5, the list becomes 0, 4, 5, 6, 19, and the reader sees 1 ... 5 6 7 ... 20.
        uint64_t current = (offset + count - 1) / count;
        uint64_t wanted[5];
        int w = 0;
        wanted[w++] = 0;
        if (current >= 1) wanted[w++] = current - 1;
        wanted[w++] = current;
        if (current + 1 < pages) wanted[w++] = current + 1;
        wanted[w++] = pages - 1;
        // Near the ends the wanted pages overlap: with 20 pages and offset 0 they are 0, 0, 1 and
        // 19. A repeated page would be shown twice, with dots between the two.
        for (int i = 0; i < w; i++) {
            bool present = false;
            for (int j = 0; j < n; j++) present = present || list[j] == wanted[i];
            if (!present) list[n++] = wanted[i];
        }
    }
    if (offset) {
        _http_write_template(c, QUERY_PREV);
        // An offset smaller than one page goes back to 0: 5 minus a count of 10 would wrap.
        _write_page_link(c, offset > count ? offset - count : 0, c->count);
        _http_write_template(c, QUERY_PREV2);
        _http_write_html(c, ui_text(1075));
        _http_write_template(c, QUERY_PREV3);
    }
    for (int i = 0; i < n; i++) {
        uint64_t p = list[i];
        // Dots mark a jump in the numbers; pages that follow each other get none.
        if (i && p != list[i - 1] + 1) _http_write_template(c, QUERY_NAV);
        // An offset that is not a multiple of count matches no page, and then each number is a
        // link: offset 45 with count 10 falls between 40 and 50.
        if (p * count == offset) {
            _http_write_template(c, QUERY_CUR);
            _http_printf(c, "%I64u", p + 1);
            _http_write_template(c, QUERY_CUR2);
        } else {
            _http_write_template(c, QUERY_NUM);
            _write_page_link(c, p * count, c->count);
            _http_write_template(c, QUERY_NUM2);
            _http_printf(c, "%I64u", p + 1);
            _http_write_template(c, QUERY_NUM3);
        }
    }
    // With 30 results at 10 a page, offset 20 compares 30 < 30, so the last page has no next link.
    if (offset + count < total) {
        _http_write_template(c, QUERY_NEXT);
        _write_page_link(c, offset + count, c->count);
        _http_write_template(c, QUERY_NEXT2);
        _http_write_html(c, ui_text(1076));
        _http_write_template(c, QUERY_NEXT3);
    }
    _http_write_template(c, QUERY_PAGE_END);
}

// Picks one of three texts: for a single result, for a page that shows part of the results, or
// with the total alone. The last one also serves an offset past the end, where shown is 0.
void _http_write_count_text(http_connection *c, uint64_t total, uint64_t shown)
{
    utf8_buf a, b, t, text;
    utf8_buf_init(&a);
    utf8_buf_init(&b);
    utf8_buf_init(&t);
    utf8_buf_init(&text);
    utf8_buf_format_number(&t, static_cast<int64_t>(total));
    if (total == 1) {
        utf8_buf_printf(&text, ui_text(1072), t.buf);
    } else if (shown && shown != total) {
        // Positions are shown from 1: offset 32 with 32 shown out of 100 gives 33, 64 and 100.
        utf8_buf_format_number(&a, static_cast<int64_t>(c->offset) + 1);
        utf8_buf_format_number(&b, static_cast<int64_t>(c->offset + shown));
        utf8_buf_printf(&text, ui_text(1074), a.buf, b.buf, t.buf);
    } else {
        utf8_buf_printf(&text, ui_text(1073), t.buf);
    }
    _write_buf(c, &text);
    utf8_buf_kill(&text);
    utf8_buf_kill(&t);
    utf8_buf_kill(&b);
    utf8_buf_kill(&a);
}

// The slots get their defaults first, so each early return leaves a complete table, and a key that
// the file lacks keeps its default. Overridden slots hold allocated copies, which
// _http_templates_free releases.
void _http_templates_load(const char **templates)
{
    for (int i = 0; i < HTTP_TEMPLATE_COUNT; i++) templates[i] = http_template_defaults[i];
    const char *file = _http_setting_text(http_server_strings);
    if (!*file) return;
    uint64_t length = 0;
    char *text = utf8_alloc_from_file_counted(file, &length);
    if (!text) return;
    ini_section *section = ini_section_parse_counted(text, length, "HTTP_SERVER_STRINGS");
    if (section) {
        for (int i = 0; i < HTTP_TEMPLATE_COUNT; i++) {
            const char *value = ini_section_get(section, http_template_keys[i], nullptr);
            // Copied because the section and the file's text are freed below, while the table
            // lives on.
            if (value) templates[i] = utf8_alloc(value);
        }
        ini_section_free(section);
    }
    mem_free(text);
}

void _http_templates_free(const char **templates)
{
    for (int i = 0; i < HTTP_TEMPLATE_COUNT; i++) {
        // Comparing pointers tells an allocated copy from a default even when both hold the same
        // text. The slot then goes back to the default, so a second call frees nothing.
        if (templates[i] != http_template_defaults[i]) mem_free(const_cast<char *>(templates[i]));
        templates[i] = http_template_defaults[i];
    }
}

const char *_http_sort_name(int32_t column)
{
    return SORT_NAMES[column];
}

namespace {

// The index keeps an unpaired UTF-16 surrogate of a name as its three-byte form (ED A0..BF xx), so
// that the name reaches the file system unchanged; that form is not UTF-8, and a reader that checks
// its input refuses the whole page or reply for it. The code unit of such a form, else 0.
uint32_t _http_lone_surrogate(const char *p)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    // The tests stop at the first mismatch, so a terminator after ED ends them before a byte
    // beyond it is read.
    if (b[0] != 0xED || (b[1] & 0xE0) != 0xA0 || (b[2] & 0xC0) != 0x80) return 0;
    // ED A0 80 gives D000 | 20 << 6 | 0 = D800 and ED BF BF gives DFFF, the two ends of the
    // surrogate range.
    return 0xD000u | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
}

// Names from a file list (one written in an ANSI code page, say) may hold any bytes, and the
// index keeps them; a reply copies only what a reader that checks its UTF-8 takes. The bytes of
// the character that begins at p (a byte of 0x80 or more of a terminated text) when it is one a
// strict reader takes: the shortest form of a code point up to U+10FFFF that is no surrogate.
// Else 0: the byte begins no such character, and each such byte is replaced on its own.
int _http_utf8_length(const char *p)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    int n;
    // C0 and C1 could begin nothing but overlong forms, F5 and above nothing up to U+10FFFF, and
    // 80 to BF are continuation bytes; these all end in the 0 below.
    if (b[0] >= 0xC2 && b[0] <= 0xDF) {
        n = 2;
    } else if (b[0] >= 0xE0 && b[0] <= 0xEF) {
        n = 3;
    } else if (b[0] >= 0xF0 && b[0] <= 0xF4) {
        n = 4;
    } else {
        return 0;
    }
    // Keeps the value bits of the first byte: the mask is 1F for two bytes, 0F for three and 07
    // for four. C3 A9 becomes 03 << 6 | 29 = E9.
    uint32_t cp = b[0] & (0x7Fu >> n);
    for (int i = 1; i < n; i++) {
        // The terminator is no continuation byte: a character cut by it stops here.
        if ((b[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b[i] & 0x3Fu);
    }
    // The first byte does not rule out all bad forms: E0 80 AF would decode to 2F, which fits in
    // one byte, and F4 90 80 80 to 110000, which is past the last code point.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

}  // namespace

// run marks the start of the text not copied yet. Plain characters just move p on; at one to
// replace, or at the terminator, the run is appended in one piece. out is emptied first, so text
// must not point into it. Single quotes stay as they are, so an attribute filled from here needs
// double quotes.
void _http_html_escape(utf8_buf *out, const char *text)
{
    utf8_buf_empty(out);
    const char *run = text;
    for (const char *p = text;; p++) {
        const char *entity = nullptr;
        int skip = 1;
        switch (*p) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case 0: break;
        default: {
            if (static_cast<unsigned char>(*p) < 0x80) continue;
            // U+FFFD in place of a lone surrogate's form or of a byte that begins no character:
            // the page stays UTF-8.
            const int n = _http_utf8_length(p);
            if (n) {
                // Stops on the character's last byte, because the loop's p++ takes the final step.
                p += n - 1;
                continue;
            }
            entity = "\xEF\xBF\xBD";
            // The three bytes of a lone surrogate get one U+FFFD together; other malformed bytes
            // get one each.
            if (_http_lone_surrogate(p)) skip = 3;
            break;
        }
        }
        utf8_buf_cat_counted(out, run, static_cast<int32_t>(p - run));
        // No entity at this point means the terminator; the run before it has just been copied.
        if (!entity) return;
        utf8_buf_cat_utf8(out, entity);
        p += skip - 1;
        run = p + 1;
    }
}

// Writes straight to the connection and leaves the enclosing quotes to the caller. Valid UTF-8
// goes out in runs as in _http_html_escape, while a quote, a backslash, a control character or a
// malformed byte ends the run and is written as an escape.
void _http_write_json_string(http_connection *c, const char *text)
{
    const char *run = text;
    for (const char *p = text;; p++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        uint32_t surrogate = 0;
        if (ch >= 0x80) {
            const int n = _http_utf8_length(p);
            if (n) {
                p += n - 1;
                continue;
            }
            surrogate = _http_lone_surrogate(p);
        } else if (ch != 0 && ch != '"' && ch != '\\' && ch >= 0x20) {
            continue;
        }
        // Comes before the test for the terminator, so that the last run is written too.
        _http_write(c, run, static_cast<size_t>(p - run));
        if (!ch) return;
        if (ch == '"') {
            _http_write_text(c, "\\\"");
        } else if (ch == '\\') {
            _http_write_text(c, "\\\\");
        } else if (ch >= 0x80 && !surrogate) {
            // A byte that begins no character: U+FFFD for it, as a strict reader would read it.
            _http_write_text(c, "\\uFFFD");
        } else {
            // A control character, or a lone surrogate: JSON may name any UTF-16 code unit.
            uint32_t unit = surrogate ? surrogate : ch;
            char escape[7] = {'\\',
                              'u',
                              hex_digit_upper(static_cast<int>(unit >> 12)),
                              hex_digit_upper(static_cast<int>((unit >> 8) & 15)),
                              hex_digit_upper(static_cast<int>((unit >> 4) & 15)),
                              hex_digit_upper(static_cast<int>(unit & 15)),
                              0};
            _http_write_text(c, escape);
            // One escape stands for all three bytes of the form; the loop's p++ passes the third.
            if (surrogate) p += 2;
        }
        run = p + 1;
    }
}

// The length is that of the encoded text in bytes: "a b" gives "a%20b" and 5. keep_slash is for
// paths, whose separators must stay; a search text has its slashes encoded.
size_t _http_url_encode(utf8_buf *out, const char *text, int keep_slash)
{
    if (out) utf8_buf_empty(out);
    size_t length = 0;
    // A character of UTF-8 stays as it is; a byte that begins none, and each byte of a lone
    // surrogate's form, is percent-encoded: the server decodes it back to the byte, so that the link
    // still names the item, and the page that holds the link stays UTF-8.
    int character_left = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        unsigned char ch = *p;
        // Set to the character's length at its first byte and counted down below, so that the
        // following bytes are not tested as beginnings of their own. For a malformed byte it stays
        // 0.
        if (ch >= 0x80 && !character_left)
            character_left = _http_utf8_length(reinterpret_cast<const char *>(p));
        // "+" and "%" are not in the list and become %2B and %25, so that a literal one cannot be
        // mistaken for encoding.
        bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                     character_left || strchr("!'()*-._~", ch) || (keep_slash && ch == '/');
        if (character_left) character_left--;
        if (plain) {
            if (out) utf8_buf_cat_char(out, static_cast<char>(ch));
            length += 1;
        } else {
            if (out) {
                utf8_buf_cat_char(out, '%');
                utf8_buf_cat_char(out, hex_digit_upper(ch >> 4));
                utf8_buf_cat_char(out, hex_digit_upper(ch & 15));
            }
            length += 3;
        }
    }
    return length;
}

// Leading backslashes are dropped and the others become slashes: "C:\a b" gives "C%3A/a%20b". The
// result has no "/" in front; the caller or its template adds that. path itself is left unchanged,
// as the work is done on a copy.
void _http_path_to_url(utf8_buf *out, const char *path)
{
    utf8_buf copy;
    utf8_buf_init(&copy);
    utf8_buf_copy_utf8(&copy, path);
    char *p = copy.buf;
    while (*p == '\\') p++;
    for (; *p; p++) {
        if (*p == '\\') *p = '/';
    }
    _http_url_encode(out, copy.buf, 1);
    utf8_buf_kill(&copy);
}

void _http_link_target(utf8_buf *out, const char *path)
{
    if (path_is_url(path)) {
        // Only schemes a browser fetches stay clickable; "javascript://" and the like go
        // through "/" like any other path, so that a name from a file list cannot run script.
        int32_t colon = static_cast<int32_t>(strchr(path, ':') - path);
        static const char *const schemes[] = {"http", "https", "ftp"};
        for (const char *scheme : schemes) {
            int32_t n = static_cast<int32_t>(strlen(scheme));
            // The colon must come right after the scheme, so a longer word that merely begins with
            // "http" does not match, and "https" needs its own entry. The URL is copied without
            // escaping; _write_link_target escapes it for HTML.
            if (colon == n && _strnicmp(path, scheme, n) == 0) {
                utf8_buf_copy_utf8(out, path);
                return;
            }
        }
    }
    utf8_buf url;
    utf8_buf_init(&url);
    _http_path_to_url(&url, path);
    utf8_buf_copy_utf8(out, "/");
    utf8_buf_cat_counted(out, url.buf, url.len);
    utf8_buf_kill(&url);
}

// The title is escaped after formatting, so markup in the format setting shows as text too. An
// empty setting falls back to the program's own format text.
void _http_write_head(http_connection *c, const char *title)
{
    _http_write_template(c, HEAD_BEGIN);
    utf8_buf t;
    utf8_buf_init(&t);
    const char *format = _http_setting_text(http_title_format);
    utf8_buf_format_title(&t, title, *format ? format : ui_text(1079));
    _http_write_html(c, t.buf);
    utf8_buf_kill(&t);
    _http_write_template(c, HEAD_END);
}

// A null search leaves the box empty, as in a folder listing. The last step opens the table for
// the rows, inside the center tag of TB_CENTER; TE_END closes both, so the caller must write it
// after the rows.
void _http_write_search_form(http_connection *c, const char *search)
{
    static const int ids[] = {TB_CENTER, TB_LOGO, TB_LOGO2};
    for (int id : ids) _http_write_template(c, id);
    _http_write_html(c, ui_text(0));
    _http_write_template(c, TB_LOGO3);
    _http_write_template(c, TB_FORM);
    _http_write_template(c, TB_FORM2);
    _http_write_html(c, ui_text(97));
    _http_write_template(c, TB_FORM3);
    if (search) _http_write_html(c, search);
    _http_write_template(c, TB_FORM4);
    // Hidden fields carry a sort other than name ascending into the next search, but just when
    // db_is_fast_sort accepts its id.
    if ((c->sort_column != 0 || !c->ascending) && db_is_fast_sort(c->sort_id)) {
        _http_write_template(c, TB_FORM5);
        _http_write_text(c, SORT_NAMES[c->sort_column]);
        _http_write_template(c, TB_FORM6);
        _http_printf(c, "%d", c->ascending ? 1 : 0);
        _http_write_template(c, TB_FORM7);
    }
    _http_write_template(c, TB_FORM8);
    _http_write_template(c, TB_TABLE);
}

// The test is for null, not for empty text: an empty search still gets the path column, while a
// folder listing passes null and has three columns.
void _http_write_header_row(http_connection *c, const char *folder, const char *search, int32_t sort_column,
                            int ascending)
{
    _http_write_template(c, THS_TR);
    _write_column_header(c, folder, search, 0, sort_column, ascending, "nameheader", 101, 1);
    if (search) _write_column_header(c, folder, search, 1, sort_column, ascending, "pathheader", 102, 1);
    // Size and date start descending on the first click, name and path ascending.
    _write_column_header(c, folder, search, 2, sort_column, ascending, "sizeheader", 103, 0);
    _write_column_header(c, folder, search, 3, sort_column, ascending, "modifiedheader", 104, 0);
    _http_write_template(c, THS_TR_END);
    _http_write_template(c, THS_LINE);
    // The line below the header must span as many columns as were written above it.
    _http_printf(c, "%d", search ? 4 : 3);
    _http_write_template(c, THS_LINE2);
}

// Serves search results and folder listings alike. with_path adds the path cell, so it must agree
// with the header row written before. parent is needed either way, because the link is built from
// it and the name.
void _http_write_result_row(http_connection *c, int odd, const char *parent, const char *name, int is_folder,
                            const file_info *fd, int with_path)
{
    _http_write_template(c, RESULT_TR);
    _http_write_text(c, odd ? "trdata2" : "trdata1");
    _http_write_template(c, RESULT_TR2);
    _http_write_template(c, RESULT_TD);
    _http_write_text(c, is_folder ? "folder" : "file");
    _http_write_template(c, RESULT_TD2);
    _http_write_template(c, RESULT_NOBR);
    // Files lose their link when downloads are off, since _http_send_path would not send them from
    // the index; folders stay linked.
    int linked = is_folder || http_server_allow_file_download;
    if (linked) {
        utf8_buf full;
        utf8_buf_init(&full);
        utf8_buf_path_cat(&full, parent, name);
        _http_write_template(c, RESULT_A);
        _write_link_target(c, full.buf);
        _http_write_template(c, RESULT_A2);
        utf8_buf_kill(&full);
    }
    _http_write_template(c, RESULT_ICON);
    _http_write_text(c, is_folder ? "folder.gif" : "file.gif");
    _http_write_template(c, RESULT_ICON2);
    // In a folder listing a bare drive can show its volume label as well, as in "Data (D:)". The
    // link above is built from the name and does not change.
    if (http_server_show_drive_labels && !with_path && path_is_drive_only(name)) {
        utf8_buf label, root;
        utf8_buf_init(&label);
        utf8_buf_init(&root);
        utf8_buf_copy_utf8(&root, name);
        utf8_buf_path_drive_root(&root);
        os_volume_get_label(&label, root.buf);
        _http_write_html(c, label.buf);
        _http_write_html(c, " (");
        _http_write_html(c, name);
        _http_write_html(c, ")");
        utf8_buf_kill(&root);
        utf8_buf_kill(&label);
    } else {
        _http_write_html(c, name);
    }
    if (linked) _http_write_template(c, RESULT_A_END);
    _http_write_template(c, RESULT_NOBR_END);
    _http_write_template(c, RESULT_TD_END);
    if (with_path) {
        _http_write_template(c, RESULT_TD);
        _http_write_text(c, "pathdata");
        _http_write_template(c, RESULT_TD2);
        _http_write_template(c, RESULT_NOBR);
        _http_write_template(c, RESULT_A);
        // This cell links to the folder that holds the item, whether or not downloads are allowed.
        _write_link_target(c, parent);
        _http_write_template(c, RESULT_A2);
        _http_write_template(c, RESULT_NOBR);
        _http_write_html(c, parent);
        _http_write_template(c, RESULT_NOBR_END);
        _http_write_template(c, RESULT_A_END);
        _http_write_template(c, RESULT_TD_END);
    }
    utf8_buf text;
    utf8_buf_init(&text);
    _http_write_template(c, RESULT_TD);
    _http_write_text(c, "sizedata");
    _http_write_template(c, RESULT_TD2);
    _http_write_template(c, RESULT_NOBR);
    // Without a value the cell stays empty but is still written, since the row must keep its
    // columns.
    if (fd->size != FILE_INFO_NOT_AVAILABLE) {
        utf8_buf_format_size(&text, size_format, fd->size);
        _http_write_html(c, text.buf);
    }
    _http_write_template(c, RESULT_NOBR_END);
    _http_write_template(c, RESULT_TD_END);
    _http_write_template(c, RESULT_TD);
    _http_write_text(c, "modifieddata");
    _http_write_template(c, RESULT_TD2);
    _http_write_template(c, RESULT_NOBR);
    _http_write_template(c, RESULT_NOBR);
    if (fd->date_modified != FILE_INFO_NOT_AVAILABLE) {
        utf8_buf_format_filetime(&text, fd->date_modified, 0);
        _http_write_html(c, text.buf);
    }
    _http_write_template(c, RESULT_NOBR_END);
    _http_write_template(c, RESULT_TD_END);
    _http_write_template(c, RESULT_TR_END);
    utf8_buf_kill(&text);
}

// Reads whatever results the shared query holds at this moment, so they must belong to this
// connection's search when it is called.
void _http_send_results(http_connection *c)
{
    db_query *q = _http_server->query;
    uint64_t total = static_cast<uint32_t>(db_get_result_count(q));
    uint64_t shown = 0;
    // Limits the page to what exists: offset 90 and count 32 of 100 results show 10. The test
    // before it keeps the subtraction from wrapping when the offset lies past the end, and nothing
    // is shown then.
    if (c->offset <= total) shown = total - c->offset < c->count ? total - c->offset : c->count;
    utf8_buf name, path;
    utf8_buf_init(&name);
    utf8_buf_init(&path);
    file_info fd;
    if (c->json) {
        _http_printf(c, "{\r\n\t\"totalResults\":%I64u,\r\n\t\"results\":[\r\n", total);
        // Asks for the columns that will be written and no others: 0x1 is the size and 0x4 the
        // date modified.
        uint32_t wanted = (c->size_column ? 0x1 : 0) | (c->date_modified_column ? 0x4 : 0);
        for (uint64_t i = c->offset; i < c->offset + shown; i++) {
            int32_t index = static_cast<int32_t>(i);
            file_info_init(&fd);
            // Name and attributes come from one call; if it fails, the name is fetched by itself
            // so that the entry still has one.
            if (!db_get_result_file_attributes(q, index, wanted, &name, &fd))
                db_get_result_name(q, index, &name);
            _http_printf(c, "\t\t{\r\n\t\t\t\"type\":\"%s\",\r\n\t\t\t\"name\":\"",
                         db_is_folder_result(q, index) ? "folder" : "file");
            _http_write_json_string(c, name.buf);
            if (c->path_column) {
                db_get_result_path(q, index, &path);
                // Each optional column begins by closing the quote of the value before it, so any
                // combination of columns joins up. The quote written at the end of the entry
                // closes the last value.
                _http_write_text(c, "\",\r\n\t\t\t\"path\":\"");
                _http_write_json_string(c, path.buf);
            }
            if (c->size_column) {
                _http_write_text(c, "\",\r\n\t\t\t\"size\":\"");
                if (fd.size != FILE_INFO_NOT_AVAILABLE) _http_printf(c, "%I64u", fd.size);
            }
            if (c->date_modified_column) {
                _http_write_text(c, "\",\r\n\t\t\t\"date_modified\":\"");
                if (fd.date_modified != FILE_INFO_NOT_AVAILABLE) _http_printf(c, "%I64u", fd.date_modified);
            }
            // The last entry of the page takes no comma, which JSON would not allow before the
            // closing bracket.
            _http_printf(c, "\"\r\n\t\t}%s\r\n", i + 1 < c->offset + shown ? "," : "");
        }
        _http_write_text(c, "\t]\r\n}\r\n");
    } else {
        const char *search = _http_setting_text(c->search);
        _http_write_head(c, search);
        _http_write_search_form(c, search);
        _http_write_template(c, QUERY_NUMRESULTS);
        _http_write_count_text(c, total, shown);
        _http_write_template(c, QUERY_NUMRESULTS2);
        _http_write_header_row(c, nullptr, search, c->sort_column, c->ascending);
        for (uint64_t i = c->offset; i < c->offset + shown; i++) {
            int32_t index = static_cast<int32_t>(i);
            file_info_init(&fd);
            if (!db_get_result_file_attributes(q, index, 0x1 | 0x4, &name, &fd))
                db_get_result_name(q, index, &name);
            db_get_result_path(q, index, &path);
            // Stripes count from the top of the page, so the first row is "trdata1" even at an odd
            // offset.
            _http_write_result_row(c, static_cast<int>((i - c->offset) & 1), path.buf, name.buf,
                                   db_is_folder_result(q, index), &fd, 1);
        }
        _http_write_template(c, TE_END);
        // A count of 0 must not get through, because the page count is divided by it. Otherwise
        // links are written when results lie before this page or do not fit on one.
        if (c->count && (c->offset || total > c->count)) _http_write_page_links(c, total);
        _http_write_template(c, BODY_END);
    }
    utf8_buf_kill(&path);
    utf8_buf_kill(&name);
    _http_connection_finish(c);
}
