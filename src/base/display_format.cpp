/*
 * Turns numbers, sizes, dates, attributes, titles and paths into display text, following the
 * Windows locale and the user's own format settings. Results replace what the caller's buffer
 * held, except in utf8_buf_cat_bidi_ltr, which appends. The locale, grouping and date helpers
 * share one pattern: call with the room at hand, on a shortage ask for the size, grow and retry.
 * Titles, menu texts and bidi paths are measured first and then written, so both steps must agree
 * on the length. Settings such as date_format, time_format, date_time_order and ui_text_rtl are
 * only read here.
 */
#include "base/display_format.h"

#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "base/parse.h"

namespace {

// The program's version, shown in the banner, the about box and the titles.
constexpr int VERSION_MAJOR = 1;
constexpr int VERSION_MINOR = 4;
constexpr int VERSION_REVISION = 1;
constexpr int VERSION_BUILD = 895;
constexpr const char *VERSION_PLATFORM = "x64";

// UI strings of the size units, the date-time orders and the built-in title formats.
constexpr int UI_TEXT_PROGRAM_NAME = 0;
// These numbers are indexes passed to ui_text, so they must stay in step with the UI string table.
constexpr int UI_TEXT_KB = 114;
constexpr int UI_TEXT_MB = 437;
constexpr int UI_TEXT_GB = 438;
constexpr int UI_TEXT_TB = 1260;
constexpr int UI_TEXT_PB = 1261;
constexpr int UI_TEXT_BYTES = 1171;
constexpr int UI_TEXT_DATE_THEN_TIME = 1629;
constexpr int UI_TEXT_TIME_THEN_DATE = 1638;

// Bidirectional control marks.
constexpr wchar_t BIDI_LRE = 0x202A;  // left-to-right embedding
constexpr wchar_t BIDI_PDF = 0x202C;  // pop directional formatting
constexpr wchar_t BIDI_LRO = 0x202D;  // left-to-right override
constexpr wchar_t BIDI_LRM = 0x200E;  // left-to-right mark
constexpr wchar_t BIDI_RLM = 0x200F;  // right-to-left mark
// The same in UTF-8.
constexpr const char *BIDI_LRE_UTF8 = "\xE2\x80\xAA";
// Each constant must encode the same code point as its UTF-16 twin above: 0x202C is E2 80 AC.
constexpr const char *BIDI_PDF_UTF8 = "\xE2\x80\xAC";
constexpr const char *BIDI_LRO_UTF8 = "\xE2\x80\xAD";
constexpr const char *BIDI_LRM_UTF8 = "\xE2\x80\x8E";
constexpr const char *BIDI_RLM_UTF8 = "\xE2\x80\x8F";

}  // namespace

void utf8_buf_format_version(utf8_buf *buf)
{
    utf8_buf_printf(buf, "%d.%d.%d.%d%s (%s)%s", VERSION_MAJOR, VERSION_MINOR, VERSION_REVISION,
                    VERSION_BUILD, "", VERSION_PLATFORM, "");
}

void utf8_buf_format_version_number(utf8_buf *buf)
{
    utf8_buf_printf(buf, "%d.%d.%d.%d", VERSION_MAJOR, VERSION_MINOR, VERSION_REVISION, VERSION_BUILD);
}

// ---------------------------------------------------------------------------------------------
// Locale texts

namespace {

// GetLocaleInfoW into w, grown to the size the system asks for; 0 with an empty text on failure.
int _display_locale_info(wchar_buf *w, LCID locale, LCTYPE type)
{
    wchar_buf_empty(w);
    for (;;) {
        // On success n counts the terminator too, hence the length n - 1 below.
        int n = GetLocaleInfoW(locale, type, w->buf, w->size);
        if (n > 0) {
            w->len = n - 1;
            return 1;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        n = GetLocaleInfoW(locale, type, nullptr, 0);
        // If the measuring call fails (0) or asks for no more than is already there, another try
        // would fail the same way. Leaving here keeps the loop from running forever.
        if (n <= w->size) break;
        wchar_buf_grow_no_copy(w, n);
    }
    wchar_buf_empty(w);
    return 0;
}

}  // namespace

// The result of the lookup can be ignored: on failure w is left empty, so buf becomes an empty
// text.
void utf8_buf_get_locale_info(utf8_buf *buf, LCID locale, LCTYPE type)
{
    wchar_buf w;
    wchar_buf_init(&w);
    _display_locale_info(&w, locale, type);
    utf8_buf_copy_wchar_counted(buf, w.buf, w.len);
    wchar_buf_kill(&w);
}

// ---------------------------------------------------------------------------------------------
// Numbers and sizes

namespace {

// The user's digit grouping as NUMBERFMT wants it: "3;0" gives 3, "3;2;0" 32 and "3" 30.
UINT _display_grouping()
{
    wchar_buf w;
    wchar_buf_init(&w);
    _display_locale_info(&w, LOCALE_USER_DEFAULT, LOCALE_SGROUPING);
    UINT grouping = 0;
    // No setting could be read: fall back to groups of three.
    if (w.len == 0) {
        grouping = 3;
    } else if (os_is_nt) {
        // Digits are gathered up to the first 0. "3;2;0" stops there with 32, while "3" runs to
        // the end, so i equals w.len and 3 becomes 30. In NUMBERFMT a Grouping of 3 repeats
        // (1,234,567) and 30 groups once (1234,567).
        int32_t i = 0;
        for (; i < w.len && w.buf[i] != L'0'; i++)
            if (w.buf[i] >= L'1' && w.buf[i] <= L'9') grouping = grouping * 10 + (UINT)(w.buf[i] - L'0');
        // A picture without the closing 0 repeats its last group.
        if (i == w.len) grouping *= 10;
    } else {
        // Here only the leading digits count: "3;0" stops at the semicolon and gives 3.
        for (int32_t i = 0; i < w.len && w.buf[i] >= L'0' && w.buf[i] <= L'9'; i++)
            grouping = grouping * 10 + (UINT)(w.buf[i] - L'0');
    }
    wchar_buf_kill(&w);
    return grouping;
}

// The decimal digits (an optional '-' first) grouped for the user; the plain digits when the
// system cannot.
void _display_grouped(utf8_buf *buf, const char *digits)
{
    wchar_buf separator, in, out;
    wchar_buf_init(&separator);
    wchar_buf_init(&in);
    wchar_buf_init(&out);
    _display_locale_info(&separator, LOCALE_USER_DEFAULT, LOCALE_STHOUSAND);
    if (separator.len == 0) wchar_buf_copy_utf8(&separator, ",");
    NUMBERFMTW format = {};
    format.NumDigits = 0;
    format.LeadingZero = 0;
    format.Grouping = _display_grouping();
    // The format borrows the separator's buffer, so it is set only after the text is final, and
    // separator is freed after the last call. With NumDigits 0 no decimal separator is printed,
    // but the field still needs a valid string.
    format.lpDecimalSep = separator.buf;
    format.lpThousandSep = separator.buf;
    format.NegativeOrder = 0;
    wchar_buf_copy_utf8(&in, digits);
    wchar_buf_empty(&out);
    int ok = 0;
    for (;;) {
        int n = GetNumberFormatW(LOCALE_USER_DEFAULT, 0, in.buf, &format, out.buf, out.size);
        // Without a leading zero some systems write 0 as nothing at all: keep the digits then.
        if (n == 1) break;
        if (n > 0) {
            utf8_buf_copy_wchar_counted(buf, out.buf, n - 1);
            ok = 1;
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        // A call with no output buffer only measures. As in the locale lookup, a size that would
        // not enlarge the buffer ends the loop, and the plain digits are used.
        n = GetNumberFormatW(LOCALE_USER_DEFAULT, 0, in.buf, &format, nullptr, 0);
        if (n <= out.size) break;
        wchar_buf_grow_no_copy(&out, n);
    }
    // Each way out of the loop without a formatted text ends here, so the caller still gets a
    // readable number, just without grouping.
    if (!ok) utf8_buf_copy_utf8(buf, digits);
    wchar_buf_kill(&out);
    wchar_buf_kill(&in);
    wchar_buf_kill(&separator);
}

}  // namespace

void utf8_buf_format_number(utf8_buf *buf, int64_t value)
{
    // The longest int64_t takes 20 characters with its sign, so 32 leaves room for the terminator.
    char digits[32];
    utf8_sprintf(digits, "%I64d", value);
    _display_grouped(buf, digits);
}

namespace {

// Sizes are unsigned: the largest ones must not come out negative.
void _display_grouped_unsigned(utf8_buf *buf, uint64_t value)
{
    char digits[32];
    utf8_sprintf(digits, "%I64u", value);
    _display_grouped(buf, digits);
}

// ceil(size / 2^shift) without the wrap of size + 2^shift - 1.
uint64_t _display_ceil_shift(uint64_t size, int shift)
{
    // Whole units plus one if any lower bit is set. With shift 10, 1024 gives 1, 1025 gives 1 + 1
    // = 2 and 0 stays 0.
    return (size >> shift) + ((size & ((1ull << shift) - 1)) != 0);
}

}  // namespace

// The exact modes print grouped bytes, or whole KB, MB or GB rounded up, so a file of one byte
// shows as 1 KB and not 0. A mode outside those falls through to the automatic format, which cuts
// instead of rounding. The marker for an unknown size must be tested first, or it would be printed
// as a huge number.
void utf8_buf_format_size(utf8_buf *buf, int mode, uint64_t size)
{
    // Not available: callers show nothing.
    if (size == FILE_INFO_NOT_AVAILABLE) {
        utf8_buf_empty(buf);
        return;
    }
    // Indexed by mode - SIZE_FORMAT_KB, so the order must match the mode constants from KB to GB,
    // which must be consecutive.
    static constexpr struct {
        int shift;
        int unit;
    } fixed_units[] = {{10, UI_TEXT_KB}, {20, UI_TEXT_MB}, {30, UI_TEXT_GB}};
    if (mode == SIZE_FORMAT_BYTES) {
        _display_grouped_unsigned(buf, size);
        return;
    }
    if (mode >= SIZE_FORMAT_KB && mode <= SIZE_FORMAT_GB) {
        const auto &u = fixed_units[mode - SIZE_FORMAT_KB];
        _display_grouped_unsigned(buf, _display_ceil_shift(size, u.shift));
        utf8_buf_cat_char(buf, ' ');
        utf8_buf_cat_utf8(buf, ui_text(u.unit));
        return;
    }

    // Automatic: three significant digits, the next unit from 1000 of the current one.
    wchar_t decimal[256];
    // Should the locale have no answer, a point and a terminator are set by hand, because decimal
    // is printed as a string below.
    if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 256)) {
        decimal[0] = L'.';
        decimal[1] = 0;
    }
    // Below 1000 the exact count is shown, with neither grouping nor decimals.
    if (size < 1000) {
        utf8_buf_printf(buf, "%I64u %s", size, ui_text(UI_TEXT_BYTES));
        return;
    }
    static constexpr struct {
        int shift;
        int unit;
    } auto_units[] = {
        {10, UI_TEXT_KB}, {20, UI_TEXT_MB}, {30, UI_TEXT_GB}, {40, UI_TEXT_TB}, {50, UI_TEXT_PB}};
    // The step up comes at 1000 units, not 1024, so that three digits are enough: 1,023,999 bytes
    // are still KB, while 1,024,000 become 0.97 MB. PB is the last unit, so k stops at 4 and
    // larger values simply grow in PB.
    int k = 0;
    while (k < 4 && size >= (1000ull << auto_units[k].shift)) k++;
    int shift = auto_units[k].shift;
    const char *unit = ui_text(auto_units[k].unit);
    // Hundredths of the unit, cut: split so that size * 100 cannot wrap.
    uint64_t h = (size >> shift) * 100 + (((size & ((1ull << shift) - 1)) * 100) >> shift);
    // The number of decimals shrinks as the value grows, and digits are cut, not rounded. 1536
    // bytes give h = 150 and "1.50 KB"; 12345 give 1205 and "12.0 KB"; 123456 give 12056 and "120
    // KB" (with a point as the decimal separator).
    if (h == 0)
        utf8_buf_printf(buf, "0 %s", unit);
    else if (h < 10)
        utf8_buf_printf(buf, "0%S0%I64u %s", decimal, h, unit);
    else if (h < 100)
        utf8_buf_printf(buf, "0%S%I64u %s", decimal, h, unit);
    else if (h < 1000)
        utf8_buf_printf(buf, "%I64u%S%02I64u %s", h / 100, decimal, h % 100, unit);
    else if (h < 10000)
        utf8_buf_printf(buf, "%I64u%S%I64u %s", h / 100, decimal, (h / 10) % 10, unit);
    else
        utf8_buf_printf(buf, "%I64u %s", h / 100, unit);
}

// ---------------------------------------------------------------------------------------------
// Dates and times

namespace {

// Storage for date and time texts starts at this many units and grows to what the system asks.
constexpr int32_t _DISPLAY_DATE_ROOM = 260;

}  // namespace

// GetDateFormatW and GetTimeFormatW share this signature, which lets one helper serve both. WINAPI
// must stay, since it is part of the function type.
typedef int(WINAPI *_display_date_proc)(LCID, DWORD, const SYSTEMTIME *, LPCWSTR, LPWSTR, int);

namespace {

// One GetDateFormatW or GetTimeFormatW call into w with the growth rule; 0 on failure.
int _display_date_text(wchar_buf *w, _display_date_proc proc, DWORD flags, const SYSTEMTIME *time,
                       const wchar_t *picture)
{
    // Room is made before the first call because a size of 0 would turn it into a measuring call,
    // whose positive result would be taken for a written text.
    wchar_buf_grow_no_copy(w, _DISPLAY_DATE_ROOM);
    for (;;) {
        int n = proc(LOCALE_USER_DEFAULT, flags, time, picture, w->buf, w->size);
        if (n > 0) {
            w->len = n - 1;
            return 1;
        }
        // Errors other than a short buffer, such as a bad picture or an invalid time, cannot be
        // cured by growing.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
        n = proc(LOCALE_USER_DEFAULT, flags, time, picture, nullptr, 0);
        if (n <= w->size) return 0;
        wchar_buf_grow_no_copy(w, n);
    }
}

}  // namespace

// Formats date and time separately, appends the milliseconds to the time, then joins both through
// a UI string. buf is emptied first, so a time that cannot be converted, or a failing date or time
// call, leaves it empty. The buffer picture serves in turn as date picture, time picture and
// milliseconds text, so each use must be over before the next begins.
void utf8_buf_format_filetime(utf8_buf *buf, uint64_t filetime, int rtl)
{
    utf8_buf_empty(buf);
    SYSTEMTIME time;
    if (!os_filetime_to_local_time(&time, filetime)) return;
    wchar_buf date, clock, picture;
    wchar_buf_init(&date);
    wchar_buf_init(&clock);
    wchar_buf_init(&picture);
    int ok;
    if (*date_format) {
        wchar_buf_copy_utf8(&picture, date_format);
        ok = _display_date_text(&date, GetDateFormatW, 0, &time, picture.buf);
    } else {
        // DATE_SHORTDATE goes with a null picture only; the system rejects it together with a
        // custom one, which is why the branch above passes 0.
        ok = _display_date_text(&date, GetDateFormatW, DATE_SHORTDATE, &time, nullptr);
    }
    int milliseconds = 0;
    if (ok) {
        // A picture ending in "SSS" asks for milliseconds, which the system's pictures cannot show.
        int32_t n = 0;
        while (time_format[n]) n++;
        // The length test comes first, so a short format is not read before its start.
        // "HH:mm:ss.SSS" is cut from 12 to 9 characters, leaving "HH:mm:ss." for the system, and
        // the three digits follow later, as in "14:05:09.007".
        if (n >= 3 && time_format[n - 3] == 'S' && time_format[n - 2] == 'S' && time_format[n - 1] == 'S') {
            milliseconds = 1;
            n -= 3;
        }
        if (*time_format) {
            wchar_buf_copy_utf8_counted(&picture, time_format, n);
            ok = _display_date_text(&clock, GetTimeFormatW, 0, &time, picture.buf);
        } else {
            ok = _display_date_text(&clock, GetTimeFormatW, TIME_NOSECONDS, &time, nullptr);
        }
    }
    if (ok) {
        utf8_buf ms;
        utf8_buf_init(&ms);
        if (milliseconds) {
            utf8_buf_printf(&ms, "%03d", (int)time.wMilliseconds);
            wchar_buf_copy_utf8(&picture, ms.buf);
        } else {
            // Without milliseconds the picture must be cleared, or the time picture itself would
            // be appended to the clock text below.
            wchar_buf_empty(&picture);
        }
        // The time text with its milliseconds, as one UTF-16 text.
        wchar_buf full_clock;
        wchar_buf_init(&full_clock);
        wchar_buf_grow_no_copy(&full_clock, clock.len + picture.len + 1);
        mem_copy(full_clock.buf, clock.buf, (uint64_t)clock.len * sizeof(wchar_t));
        // One unit more than the length is copied, so the terminator of the second text also ends
        // the joined one.
        mem_copy(full_clock.buf + clock.len, picture.buf, ((uint64_t)picture.len + 1) * sizeof(wchar_t));
        full_clock.len = clock.len + picture.len;
        // Order 2 puts the time first, 0 follows the reading direction, and other values put the
        // date first. The UI string is the format itself, so a translation must take two UTF-16
        // texts in the order passed here.
        int time_first = date_time_order == 2 || (date_time_order == 0 && rtl);
        if (time_first)
            utf8_buf_printf(buf, ui_text(UI_TEXT_TIME_THEN_DATE), full_clock.buf, date.buf);
        else
            utf8_buf_printf(buf, ui_text(UI_TEXT_DATE_THEN_TIME), date.buf, full_clock.buf);
        wchar_buf_kill(&full_clock);
        utf8_buf_kill(&ms);
    }
    wchar_buf_kill(&picture);
    wchar_buf_kill(&clock);
    wchar_buf_kill(&date);
}

// Fixed, zero-padded fields that ignore the user's formats. The time is local and carries no zone.
// A time that cannot be converted gives an empty text.
void utf8_buf_format_filetime_iso(utf8_buf *buf, uint64_t filetime)
{
    SYSTEMTIME t;
    if (!os_filetime_to_local_time(&t, filetime)) {
        utf8_buf_empty(buf);
        return;
    }
    utf8_buf_printf(buf, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                    t.wSecond);
}

// Takes minutes since midnight: 570 becomes 9 hours and 30 minutes, shown in the user's short time
// style. From 1440 on the hour reaches 24, which the system rejects, so the result is 0 and buf is
// empty.
int utf8_buf_format_minutes_time(utf8_buf *buf, int minutes)
{
    SYSTEMTIME t;
    // Supplies valid date fields; only the hour and minute set below reach the text.
    GetLocalTime(&t);
    t.wHour = (WORD)(minutes / 60);
    t.wMinute = (WORD)(minutes % 60);
    t.wSecond = 0;
    t.wMilliseconds = 0;
    wchar_buf w;
    wchar_buf_init(&w);
    int ok = _display_date_text(&w, GetTimeFormatW, TIME_NOSECONDS, &t, nullptr);
    if (ok)
        utf8_buf_copy_wchar_counted(buf, w.buf, w.len);
    else
        utf8_buf_empty(buf);
    wchar_buf_kill(&w);
    return ok;
}

void utf8_buf_format_attributes(utf8_buf *buf, uint32_t attributes)
{
    // The helper is given no size, so its longest result with the terminator must fit in these 16
    // bytes.
    char letters[16];
    file_attributes_to_letters(letters, attributes);
    utf8_buf_copy_utf8(buf, letters);
}

// ---------------------------------------------------------------------------------------------
// Title formats

namespace {

// One expansion pass: counting (out null) or writing.
struct _title_pass {
    char *out;
    int32_t len;
    const char *search;
    const char *version;
};

}  // namespace

namespace {

void _title_emit(_title_pass *pass, int enabled, const char *text)
{
    // Disabled text is still parsed by the caller, so a syntax error in a branch not taken also
    // stops the expansion.
    if (!enabled) return;
    for (; *text; text++) {
        if (pass->out) pass->out[pass->len] = *text;
        pass->len++;
    }
}

// Gives the text of the letter after '$', never null. Unknown letters give an empty text, so they
// print nothing and count as false in a condition. The four signs at the end are escapes: "$s$?"
// prints a question mark after the search, where "$s?" would start a condition.
const char *_title_value(const _title_pass *pass, char x)
{
    switch (x) {
    case 's': return pass->search ? pass->search : "";
    case 'i': {
        const char *instance = os_get_instance_name();
        return instance ? instance : "";
    }
    case 't': return ui_text(UI_TEXT_PROGRAM_NAME);
    case 'v': return pass->version;
    case '$': return "$";
    case '?': return "?";
    case '{': return "{";
    case '}': return "}";
    default: return "";
    }
}

// Groups nest at most this deep. Each level is a call of the expansion: a format read from the ini
// file could otherwise nest deep enough to run the stack out.
constexpr int TITLE_FORMAT_MAX_DEPTH = 64;

// Expands the format from *f; 0 on a syntax error, which stops the expansion where it is. A group
// deeper than TITLE_FORMAT_MAX_DEPTH is one.
int _title_format_expand(_title_pass *pass, const char **f, int enabled, int depth)
{
    // In "$s?{$s - }$t" the group prints only if there is a search: "cat" gives "cat - " and the
    // program name, an empty search just the name. "$s?{a}:{b}" adds an else group. The recursion
    // shares *f, so it returns with *f just past the closing '}'.
    for (;;) {
        char c = **f;
        // The end of the format is fine at the top level, but inside a group it means that the '}'
        // is lacking.
        if (!c) return depth == 0;
        // At depth 0 there is no group to close, so a '}' there is printed as plain text.
        if (c == '}' && depth > 0) {
            (*f)++;
            return 1;
        }
        if (c != '$') {
            char one[2] = {c, 0};
            _title_emit(pass, enabled, one);
            (*f)++;
            continue;
        }
        char x = (*f)[1];
        // A lone '$' at the very end outputs nothing; never step past the terminator.
        if (!x) {
            (*f)++;
            return depth == 0;
        }
        *f += 2;
        const char *value = _title_value(pass, x);
        if (**f != '?') {
            _title_emit(pass, enabled, value);
            continue;
        }
        (*f)++;
        // Checked before the call, so the deepest group that is expanded runs at depth 64.
        if (**f != '{' || depth == TITLE_FORMAT_MAX_DEPTH) return 0;
        (*f)++;
        // The enabled state is passed down, so a group inside a skipped group prints nothing,
        // whatever its own condition says.
        if (!_title_format_expand(pass, f, enabled && *value, depth + 1)) return 0;
        if (**f == ':') {
            (*f)++;
            if (**f != '{') return 0;
            (*f)++;
            if (!_title_format_expand(pass, f, enabled && !*value, depth + 1)) return 0;
        }
    }
}

}  // namespace

// Expands twice: once to count, once to write into a buffer of the right size. A syntax error is
// not reported; the text produced up to it is kept. Neither search nor format may point into buf,
// which is overwritten.
int32_t utf8_buf_format_title(utf8_buf *buf, const char *search, const char *format)
{
    utf8_buf version;
    utf8_buf_init(&version);
    utf8_buf_format_version(&version);
    _title_pass pass = {nullptr, 0, search, version.buf};
    const char *f = format;
    _title_format_expand(&pass, &f, 1, 0);
    int32_t n = pass.len;
    if (buf->size < n + 1) utf8_buf_grow_no_copy(buf, n + 1);
    pass.out = buf->buf;
    // The second pass must start from the same state as the first; only out differs. The instance
    // name and UI texts must not change in between, or the text would no longer fit n.
    pass.len = 0;
    f = format;
    _title_format_expand(&pass, &f, 1, 0);
    buf->buf[n] = 0;
    buf->len = n;
    utf8_buf_kill(&version);
    return n;
}

// Copies text for use in a menu, where a tab would start the shortcut column and a single '&'
// would mark an access key. With menu_escape_amp set, "a&b", a tab and "c" become "a&&b c",
// counted as 6. Returns a pointer to the terminator, not to the start.
char *utf8_buf_copy_menu_text(utf8_buf *buf, const char *text)
{
    int32_t n = 0;
    for (const char *p = text; *p; p++) n += (*p == '&' && menu_escape_amp) ? 2 : 1;
    if (buf->size < n + 1) utf8_buf_grow_no_copy(buf, n + 1);
    char *w = buf->buf;
    for (const char *p = text; *p; p++) {
        if (*p == '\t') {
            *w++ = ' ';
        } else {
            if (*p == '&' && menu_escape_amp) *w++ = '&';
            *w++ = *p;
        }
    }
    *w = 0;
    buf->len = n;
    return w;
}

// ---------------------------------------------------------------------------------------------
// Right-to-left text

namespace {

// Inclusive ranges of right-to-left UTF-16 units, sorted: Hebrew, Arabic, Syriac, Thaana, the
// right-to-left mark, embedding and override, and the presentation forms.
constexpr struct {
    // Both ends belong to the range. The binary search needs the ranges sorted and free of
    // overlaps.
    wchar_t first, last;
} _rtl_ranges[] = {
    {0x05BE, 0x05BE}, {0x05C0, 0x05C0}, {0x05C3, 0x05C3}, {0x05C6, 0x05C6}, {0x05D0, 0x05F4},
    {0x0600, 0x0603}, {0x060D, 0x060D}, {0x061B, 0x061B}, {0x061F, 0x061F}, {0x0621, 0x063A},
    {0x0640, 0x064A}, {0x066D, 0x066F}, {0x0671, 0x06D5}, {0x06DD, 0x06DD}, {0x06E5, 0x06E6},
    {0x06EE, 0x06EF}, {0x06FA, 0x070D}, {0x0710, 0x0710}, {0x0712, 0x072F}, {0x074D, 0x074F},
    {0x0780, 0x07A5}, {0x07B1, 0x07B1}, {0x200F, 0x200F}, {0x202B, 0x202B}, {0x202E, 0x202E},
    {0xFB1D, 0xFB1D}, {0xFB1F, 0xFB28}, {0xFB2A, 0xFB36}, {0xFB38, 0xFB3C}, {0xFB3E, 0xFB3E},
    {0xFB40, 0xFB41}, {0xFB43, 0xFB44}, {0xFB46, 0xFB4F}, {0xFB50, 0xFBB1}, {0xFBD3, 0xFD3D},
    {0xFD50, 0xFD8F}, {0xFD92, 0xFDC7}, {0xFDF0, 0xFDFC}, {0xFE70, 0xFE74}, {0xFE76, 0xFEFC},
};

}  // namespace

// Adding or removing a range means changing this number too, so an entry lost by accident stops
// the build.
static_assert(sizeof(_rtl_ranges) / sizeof(_rtl_ranges[0]) == 40);

// Binary search over the ranges. 0x05D0 is compared with entries 19, 9 and 4 and found in the
// last. Surrogates lie in no range, so characters outside the basic plane count as not
// right-to-left.
int wchar_is_rtl(wchar_t unit)
{
    int lo = 0, hi = (int)(sizeof(_rtl_ranges) / sizeof(_rtl_ranges[0])) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (unit < _rtl_ranges[mid].first)
            hi = mid - 1;
        else if (unit > _rtl_ranges[mid].last)
            lo = mid + 1;
        else
            return 1;
    }
    return 0;
}

// The table holds UTF-16 units, so the text is converted first; the scan stops at the first hit.
// Directional marks such as RLM count as well, so a text holding just a mark is reported too.
int utf8_has_rtl(const char *text)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8(&w, text);
    int found = 0;
    for (int32_t i = 0; i < w.len && !found; i++) found = wchar_is_rtl(w.buf[i]);
    wchar_buf_kill(&w);
    return found;
}

// The embedding keeps text in left-to-right order inside a right-to-left line. PDF closes it, and
// the RLM after it keeps punctuation that follows from joining the left-to-right run.
void utf8_buf_cat_bidi_ltr(utf8_buf *buf, const char *text)
{
    utf8_buf_cat_utf8(buf, BIDI_LRE_UTF8);
    utf8_buf_cat_utf8(buf, BIDI_LRM_UTF8);
    utf8_buf_cat_utf8(buf, text);
    utf8_buf_cat_utf8(buf, BIDI_PDF_UTF8);
    utf8_buf_cat_utf8(buf, BIDI_RLM_UTF8);
}

namespace {

// In place: the text between a head and a tail of marks.
void _display_wrap(utf8_buf *buf, const char *head1, const char *head2)
{
    utf8_buf text;
    utf8_buf_init(&text);
    // The content must be set aside first, because writing the head replaces what buf holds.
    utf8_buf_copy_counted(&text, buf->buf, buf->len);
    utf8_buf_copy_utf8(buf, head1);
    if (head2) utf8_buf_cat_utf8(buf, head2);
    utf8_buf_cat_counted(buf, text.buf, text.len);
    utf8_buf_cat_utf8(buf, BIDI_PDF_UTF8);
    utf8_buf_cat_utf8(buf, BIDI_RLM_UTF8);
    utf8_buf_kill(&text);
}

}  // namespace

void utf8_buf_bidi_wrap_ltr(utf8_buf *buf)
{
    _display_wrap(buf, BIDI_LRE_UTF8, BIDI_LRM_UTF8);
}

// LRO forces left-to-right order even on Hebrew or Arabic letters, where the embedding used by
// utf8_buf_bidi_wrap_ltr leaves such letters running their own way.
void utf8_buf_bidi_override_ltr(utf8_buf *buf)
{
    _display_wrap(buf, BIDI_LRO_UTF8, nullptr);
}

// Each path component gets its own embedding while the backslashes stay outside. In a
// right-to-left line the components thus follow one another from right to left, each still
// readable from left to right. "C:\a" has 4 units and one separator, so n = 4 + 1 + 2 + 2 = 9.
void wchar_buf_bidi_wrap_path(wchar_buf *buf)
{
    int32_t separators = 0;
    for (int32_t i = 0; i < buf->len; i++) separators += buf->buf[i] == L'\\';
    // LRE, each '\' as PDF '\' LRE, then PDF RLM.
    int32_t n = buf->len + 1 + 2 * separators + 2;
    // The output is longer than the input and goes to the same buffer, which may also be
    // reallocated without keeping its content, so the loop reads from a copy.
    wchar_t *text = (wchar_t *)mem_alloc(((uint64_t)buf->len + 1) * sizeof(wchar_t));
    mem_copy(text, buf->buf, ((uint64_t)buf->len + 1) * sizeof(wchar_t));
    int32_t old_len = buf->len;
    if (buf->size < n + 1) wchar_buf_grow_no_copy(buf, n + 1);
    wchar_t *w = buf->buf;
    *w++ = BIDI_LRE;
    for (int32_t i = 0; i < old_len; i++) {
        if (text[i] == L'\\') {
            *w++ = BIDI_PDF;
            *w++ = L'\\';
            *w++ = BIDI_LRE;
        } else {
            *w++ = text[i];
        }
    }
    *w++ = BIDI_PDF;
    *w++ = BIDI_RLM;
    *w = 0;
    buf->len = n;
    mem_free(text);
}

// Goes through UTF-16 to reuse the wide version; w holds its own copy, so buf can be overwritten
// at the end.
void utf8_buf_bidi_wrap_path(utf8_buf *buf)
{
    wchar_buf w;
    wchar_buf_init(&w);
    wchar_buf_copy_utf8_counted(&w, buf->buf, buf->len);
    wchar_buf_bidi_wrap_path(&w);
    utf8_buf_copy_wchar_counted(buf, w.buf, w.len);
    wchar_buf_kill(&w);
}

// Adds marks only when the interface runs right-to-left and the text has no right-to-left unit. A
// text already wrapped by the functions above ends in RLM, which counts as one, so it is not
// wrapped twice.
void wchar_buf_copy_utf8_bidi(wchar_buf *buf, const char *text)
{
    if (!ui_text_rtl || utf8_has_rtl(text)) {
        wchar_buf_copy_utf8(buf, text);
        return;
    }
    // The 4 are the marks: two before the text and two after. The conversion below must yield
    // exactly the length measured here, or the stored length would not match the terminator.
    int32_t n = utf8_wchar_length(text) + 4;
    if (buf->size < n + 1) wchar_buf_grow_no_copy(buf, n + 1);
    buf->buf[0] = BIDI_LRE;
    buf->buf[1] = BIDI_LRM;
    int32_t m = utf8_to_wchar(buf->buf + 2, text);
    // PDF replaces the terminator position after the converted text, so a new terminator is
    // written after the last mark.
    buf->buf[2 + m] = BIDI_PDF;
    buf->buf[3 + m] = BIDI_RLM;
    buf->buf[4 + m] = 0;
    buf->len = n;
}
