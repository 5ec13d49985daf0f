// The window on its real sources: the fixture database and CTP servers, one that refuses and one
// that answers (a copy of the program).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/format.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "os/os_window.h"
#include "support/db_test_support.h"
#include "support/loopback_server.h"
#include "support/program_copy.h"
#include "support/window_fixture.h"
#include "window/result_source.h"
#include "window/ui_window.h"

namespace result_source_real_test {

namespace {

using RealSource = WindowFixture;

// Holds UTF-8 copies of the strings, so a recorded box stays readable after the caller's buffers
// are gone.
struct Box {
    std::string text, caption;
    UINT flags;
};
std::vector<Box> boxes;

// Answers at once with IDOK; a real message box would be modal and hold up the test until someone
// closed it.
int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    boxes.push_back({to_utf8(text), to_utf8(caption), flags});
    return IDOK;
}

// Builds an expected message with the utf8_buf formatter. The format must take exactly one string
// argument, and the bytes are copied out before the buffer is released.
std::string printf_text(const char *format, const char *value)
{
    utf8_buf b;
    utf8_buf_init(&b);
    utf8_buf_printf(&b, format, value);
    std::string out(b.buf, (size_t)b.len);
    utf8_buf_kill(&b);
    return out;
}

std::vector<std::string> pane_texts(HWND status)
{
    std::vector<std::string> texts;
    // With a zero count and a null array, SB_GETPARTS copies no pane edges and just returns the
    // number of panes.
    int count = (int)SendMessageW(status, SB_GETPARTS, 0, 0);
    for (int pane = 0; pane < count; pane++) {
        wchar_t text[512] = {};
        SendMessageW(status, SB_GETTEXTW, pane, (LPARAM)text);
        texts.push_back(to_utf8(text));
    }
    return texts;
}

}  // namespace

TEST_F(RealSource, TheDatabaseAttachedAtCreationShowsEveryRecord)
{
    ui_window *w = create_with_results();
    ASSERT_EQ(UI_SOURCE_DATABASE, w->source_kind);
    EXPECT_EQ(&result_source_local_ops, w->ops);
    // Folders and files both count as results, so the expected total is the sum of the two arrays.
    // The check that it is above zero keeps an empty database from passing as 0 == 0.
    int32_t records = database()->folder_name_array.count + database()->file_name_array.count;
    ASSERT_GT(records, 0);
    EXPECT_EQ(records, result_source_get_result_count(w));
    EXPECT_EQ(1, result_source_is_db_loaded(w));
}

TEST_F(RealSource, ACtpServerThatRefusesLeavesTheDatabaseAndTheClientsErrorInABox)
{
    WSADATA wsa;
    // Winsock must be started before any socket work in this process; the matching WSACleanup
    // closes the test.
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    set(os_message_box_proc, record_box);
    // The list is a global that outlives a single test, so it is emptied before boxes are counted.
    boxes.clear();
    uint16_t port = free_port();
    ASSERT_NE(0, port);
    ui_window *w = create_with_results();
    std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(1, result_source_set_ctp_server(w, address.c_str(), 0, 1));
    // The switch shows at once, before the connection has succeeded or failed. The refusal comes
    // in later while messages are pumped, and by the time the box is recorded the source is the
    // database again.
    EXPECT_EQ(UI_SOURCE_CTP, w->source_kind);
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(UI_SOURCE_DATABASE, w->source_kind);
    ASSERT_EQ(1u, boxes.size());
    // Text 1603 is the format and text 1605 the value put into it.
    EXPECT_EQ(printf_text(ui_text(1603), ui_text(1605)), boxes[0].text);
    EXPECT_EQ(ui_text(0), boxes[0].caption);
    // The flags combine several bits, so only the error icon's bit is tested and the choice of
    // buttons stays open.
    EXPECT_NE(0u, boxes[0].flags & MB_ICONERROR);
    WSACleanup();
}

TEST_F(RealSource, ACtpServerOfAnotherInstanceSendsItsResultsAndNamesItsHost)
{
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    TempDir folder;
    ASSERT_TRUE(write_file(folder.file("qz_one.txt"), "1"));
    ASSERT_TRUE(write_file(folder.file("qz_two.txt"), "22"));
    uint16_t port = free_port();
    ASSERT_NE(0, port);
    ProgramCopy copy(ctp_server_ini(folder.path(), port));
    ASSERT_TRUE(copy.start());
    ChildOutputPipe &output = copy.instance_process()->output;

    // The term is set before the window exists and matches both files made above, qz_one.txt and
    // qz_two.txt, hence the count of 2 awaited below.
    set_text(search, "qz_");
    ui_window *w = create_with_results();
    std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(1, result_source_set_ctp_server(w, address.c_str(), 0, 1));
    ASSERT_EQ(UI_SOURCE_CTP, w->source_kind);
    // The server answers a query made while the copy builds its index once the index is there;
    // should an answer still come without the folder, ask again. Reading the copy's output
    // between tries keeps its pipe from filling up.
    auto two = [&] { return result_source_get_result_count(w) == 2; };
    // Ends as soon as both results are in, or after ten tries. As either way leads out of the
    // loop, the assertion after it checks the count again and prints the copy's output on failure.
    for (int tries = 0; tries < 10 && !pump_until(two, 10000); tries++) {
        output.read_until("\n", 100);
        result_source_refresh(w);
    }
    ASSERT_TRUE(two()) << output.out();
    std::vector<std::string> panes = pane_texts(w->status_bar);
    EXPECT_NE(panes.end(), std::find(panes.begin(), panes.end(), "127.0.0.1"))
        << ::testing::PrintToString(panes);

    // The window lets go of the server first, so it is no longer using the copy when that is
    // stopped.
    result_source_detach(w);
    EXPECT_EQ(0u, copy.stop());
    WSACleanup();
}

// The list draws a cell's matched bytes from the mask that comes with its text: the database's
// masks are as long as their texts, with the bytes of the search term set.
TEST_F(RealSource, TheDatabasesHighlightMasksCoverTheirTexts)
{
    set(show_highlighted_search_terms, 1);
    set(display_full_path_name, 0);
    set(match_path_when_search_contains_path_separator, 1);
    // The term spans the separator: "projects" matches the end of the folder path and "plan" the
    // start of the name. The backslash itself lies in neither cell's text.
    set_text(search, "projects\\plan");
    ui_window *w = create_with_results();
    ASSERT_EQ(1, result_source_get_result_count(w));
    struct Case {
        const char *what;
        void (*get)(ui_window *, int32_t, utf8_buf *, utf8_buf *);
        const char *text, *mask;
    };
    // One mask digit stands for each byte of text. "plan.txt" has 4 marked bytes, then 4 plain;
    // "D:\data\projects" has 8 plain bytes ("D:\data\"), then the 8 of "projects".
    const Case cases[] = {
        {"name", result_source_get_display_name, "plan.txt", "11110000"},
        {"path", result_source_get_display_path, "D:\\data\\projects", "0000000011111111"},
    };
    // Both cases share these buffers, so the second getter has to replace what the first one left,
    // lengths included.
    utf8_buf text, mask;
    utf8_buf_init(&text);
    utf8_buf_init(&mask);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.get(w, 0, &text, &mask);
        EXPECT_EQ(c.text, std::string(text.buf, (size_t)text.len));
        ASSERT_EQ(text.len, mask.len);
        std::string marks;
        // Any nonzero mask byte counts as marked, whatever its value.
        for (int32_t i = 0; i < mask.len; i++) marks += mask.buf[i] ? '1' : '0';
        EXPECT_EQ(c.mask, marks);
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&mask);
}

}  // namespace result_source_real_test
