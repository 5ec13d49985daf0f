// The texts of the result list's cells and where the size and date columns align.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/display_format.h"
#include "os/os_settings.h"
#include "support/fake_source.h"
#include "support/window_fixture.h"
#include "window/listview_paint.h"
#include "window/result_source_internal.h"
#include "window/ui_window.h"

namespace listview_cell_text_test {

namespace {

// Reads cell texts from a fake source attached to a real window. The fake is a member of the
// fixture, so it stays valid for the whole test body while the window refers to it.
class CellText : public WindowFixture {
protected:
    ui_window *create_on_fake()
    {
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        return window;
    }

    FakeSource fake;
};

// File times count units of 100 nanoseconds: 86400 seconds times 10,000,000 units gives
// 864000000000 for a day.
constexpr uint64_t DAY = 864000000000ull;
constexpr uint64_t Y2020 = 132223104000000000ull;  // 2020-01-01 00:00 UTC

// Runs a formatter on a temporary buffer and returns the text as a string. The bytes are copied by
// length before the buffer is killed, since its memory cannot be read afterwards.
template <typename F> std::string formatted(F format)
{
    utf8_buf b;
    utf8_buf_init(&b);
    format(&b);
    std::string out(b.buf, (size_t)b.len);
    utf8_buf_kill(&b);
    return out;
}

// Expected dates come from the program's own formatter, so the tests check which field a column
// shows without depending on the user's date format.
std::string date(uint64_t filetime, int rtl = 0)
{
    return formatted([&](utf8_buf *b) { utf8_buf_format_filetime(b, filetime, rtl); });
}

}  // namespace

// Row 0 has every field set and row 1 only a name and a path. Each date in row 0 is a different
// day, so a column that read the wrong date field would show the wrong text.
TEST_F(CellText, EachKindShowsItsFieldAndUnknownValuesShowNothing)
{
    fake_result full;
    full.name = "report.txt";
    full.path = "C:\\docs";
    full.size = 123456789;
    full.date_modified = Y2020 + 1 * DAY;
    full.date_created = Y2020 + 2 * DAY;
    full.date_accessed = Y2020 + 3 * DAY;
    full.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    full.extension = "txt";
    full.run_count = 1234;
    full.date_run = Y2020 + 4 * DAY;
    full.date_recently_changed = Y2020 + 5 * DAY;
    full.type_name = "Text Document";
    full.file_list_filename = "C:\\lists\\docs.cfl";
    fake_result unknown;
    unknown.name = "blank";
    unknown.path = "C:\\docs";
    fake.set_results({full, unknown});
    set(size_format, 1);
    set(statusbar_size_format, 3);
    ui_window *w = create_on_fake();

    struct Case {
        int kind;
        std::string full, unknown;
    };
    // Attributes are the exception among the unknown values: the cell shows whatever the formatter
    // gives for 0, so that is the expected text and not a fixed empty string.
    const std::string attributes = formatted(
        [](utf8_buf *b) { utf8_buf_format_attributes(b, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE); });
    const Case cases[] = {
        {UI_COLUMN_NAME, "report.txt", "blank"},
        {UI_COLUMN_PATH, "C:\\docs", "C:\\docs"},
        {UI_COLUMN_SIZE, formatted([](utf8_buf *b) { utf8_buf_format_size(b, 1, 123456789); }), ""},
        {UI_COLUMN_EXTENSION, "txt", ""},
        {UI_COLUMN_TYPE, "Text Document", ""},
        {UI_COLUMN_DATE_MODIFIED, date(Y2020 + 1 * DAY), ""},
        {UI_COLUMN_DATE_CREATED, date(Y2020 + 2 * DAY), ""},
        {UI_COLUMN_DATE_ACCESSED, date(Y2020 + 3 * DAY), ""},
        {UI_COLUMN_ATTRIBUTES, attributes, formatted([](utf8_buf *b) { utf8_buf_format_attributes(b, 0); })},
        {UI_COLUMN_DATE_RECENTLY_CHANGED, date(Y2020 + 5 * DAY), ""},
        {UI_COLUMN_RUN_COUNT, formatted([](utf8_buf *b) { utf8_buf_format_number(b, 1234); }), ""},
        {UI_COLUMN_DATE_RUN, date(Y2020 + 4 * DAY), ""},
        {UI_COLUMN_FILE_LIST_FILENAME, "C:\\lists\\docs.cfl", ""},
        {UI_COLUMN_KIND_COUNT, "", ""},
    };
    // This is the size row. Its expected text comes from the formatter, so an empty result there
    // would let the comparison pass without showing anything.
    ASSERT_NE("", cases[2].full);
    utf8_buf out;
    utf8_buf_init(&out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        listview_get_cell_text(w, &out, nullptr, 0, c.kind, 0, 0);
        EXPECT_EQ(c.full, std::string(out.buf, (size_t)out.len));
        // Leaves old text in the buffer, so that an empty expected value proves the call cleared
        // it. This also covers UI_COLUMN_KIND_COUNT, which is past the last column and must give
        // empty text.
        utf8_buf_copy_utf8(&out, "stale");
        listview_get_cell_text(w, &out, nullptr, 1, c.kind, 0, 0);
        EXPECT_EQ(c.unknown, std::string(out.buf, (size_t)out.len));
    }

    // The status bar's form uses its own size format; dates read right to left when asked.
    listview_get_cell_text(w, &out, nullptr, 0, UI_COLUMN_SIZE, 0, 1);
    EXPECT_EQ(formatted([](utf8_buf *b) { utf8_buf_format_size(b, 3, 123456789); }),
              std::string(out.buf, (size_t)out.len));
    listview_get_cell_text(w, &out, nullptr, 0, UI_COLUMN_DATE_MODIFIED, 1, 0);
    EXPECT_EQ(date(Y2020 + 1 * DAY, 1), std::string(out.buf, (size_t)out.len));
    utf8_buf_kill(&out);
}

// With a mask buffer the name and path are read through other source slots (19 and 20) than
// without one (16 and 17). The extension uses slot 35 even when a buffer is given, and its mask
// must come back empty.
TEST_F(CellText, NameAndPathComeHighlightedOnlyWhenAHighlightBufferIsGiven)
{
    fake_result row;
    row.name = "report.txt";
    row.path = "C:\\reports";
    row.extension = "txt";
    fake.set_results({row});
    fake.highlight = "rep";
    set(show_highlighted_search_terms, 1);
    ui_window *w = create_on_fake();
    struct Case {
        int kind;
        bool with_highlight;
        int slot;
        std::string mask;
    };
    // One mask byte stands for each byte of text. In "report.txt" the match covers the first 3 of
    // 10 bytes, leaving 7 zeros; in "C:\\reports" 3 zeros come first, then the match, then 4
    // zeros. The zeros are built by count because a literal would end at the first one.
    const std::string M = "\1\1\1";
    const Case cases[] = {
        {UI_COLUMN_NAME, true, 19, M + std::string(7, '\0')},
        {UI_COLUMN_NAME, false, 16, ""},
        {UI_COLUMN_PATH, true, 20, std::string(3, '\0') + M + std::string(4, '\0')},
        {UI_COLUMN_PATH, false, 17, ""},
        {UI_COLUMN_EXTENSION, true, 35, ""},
    };
    utf8_buf out, mask;
    utf8_buf_init(&out);
    utf8_buf_init(&mask);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.with_highlight ? " highlighted" : ""));
        utf8_buf_copy_utf8(&mask, "stale");
        fake.clear_log();
        listview_get_cell_text(w, &out, c.with_highlight ? &mask : nullptr, 0, c.kind, 0, 0);
        // Comparing the whole list shows that the cell took exactly one of these reads, not a
        // plain one followed by a highlighted one.
        EXPECT_EQ((std::vector<int>{c.slot}), fake.slots());
        if (c.with_highlight) {
            EXPECT_EQ(c.mask, std::string(mask.buf, (size_t)mask.len));
        }
    }
    utf8_buf_kill(&mask);
    utf8_buf_kill(&out);
}

// Here -1 is left and 1 is right. Value 0 is left and 3 right in both directions; 1 follows the
// reading direction, left in left to right and right in right to left; 2 is the reverse of 1.
// Value 7 therefore gives -1, 1 for dates and 1, -1 for sizes.
TEST_F(CellText, AlignmentSettingsReadEachValueInBothDirections)
{
    struct Case {
        int8_t value;
        int date_ltr, date_rtl, size_ltr, size_rtl;
    };
    // Unknown values act as 1 for dates and 2 for sizes.
    const Case cases[] = {
        {0, -1, -1, -1, -1}, {1, -1, 1, -1, 1}, {2, 1, -1, 1, -1},
        {3, 1, 1, 1, 1},     {7, -1, 1, 1, -1}, {-1, -1, 1, 1, -1},
    };
    ui_window *w = create();
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.value));
        set(date_time_align, c.value);
        set(size_align, c.value);
        w->rtl = 0;
        EXPECT_EQ(c.date_ltr, listview_date_align(w));
        EXPECT_EQ(c.size_ltr, listview_size_align(w));
        w->rtl = 1;
        EXPECT_EQ(c.date_rtl, listview_date_align(w));
        EXPECT_EQ(c.size_rtl, listview_size_align(w));
    }
    w->rtl = 0;
}

}  // namespace listview_cell_text_test
