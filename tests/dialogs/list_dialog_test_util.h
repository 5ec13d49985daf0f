#pragma once
// The fixture of the bookmark and filter dialog tests: real search windows over the query
// fixture, the data folder in a temp folder with the list files the test writes, the program's
// message-filter hook and shortcut names, and every setting the dialogs write put back at the end.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/filters.h"
#include "services/keys.h"
#include "app/main.h"
#include "base/utf8_buf.h"
#include "os/os_menu.h"
#include "support/common_dialog_recorder.h"
#include "support/db_test_support.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/message_box_recorder.h"
#include "support/window_fixture.h"
#include "window/ui.h"
#include "window/ui_window.h"

constexpr const char *BOOKMARKS_HEADER =
    "Name,Case,Whole Word,Path,Diacritic,Regex,Sort,Descending,Filter,Search,"
    "Index,File List,Host,Link Type,Macro,Key,View\r\n";
constexpr const char *FILTERS_HEADER = "Name,Case,Whole Word,Path,Diacritics,Regex,Search,Macro,Key\r\n";

inline void list_dialog_shortcut_text(utf8_buf *out, int, int modifiers, int key)
{
    key_get_shortcut_text(out, 0, uint8_t(modifiers & 0xF), uint8_t(key));
}

// What the shortcut field shows for a shortcut: the program's own key names.
inline std::string shortcut_text(int modifiers, int key)
{
    if (!key) return "";
    utf8_buf out;
    utf8_buf_init(&out);
    os_get_shortcut_text(&out, 0, modifiers, key);
    std::string text = out.buf;
    utf8_buf_kill(&out);
    return text;
}

class ListDialogTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        int8_t *bytes[] = {&bookmark_remember_case,   &bookmark_remember_wholeword,
                           &bookmark_remember_path,   &bookmark_remember_diacritic,
                           &bookmark_remember_regex,  &bookmark_remember_sort,
                           &bookmark_remember_filter, &bookmark_remember_index,
                           &bookmark_remember_search, &tooltips};
        for (int8_t *b : bytes) set(*b, *b);
        int32_t *ints[] = {&bookmark_remember_view, &bookmark_organize_x,    &bookmark_organize_y,
                           &bookmark_organize_wide, &bookmark_organize_high, &filter_organize_x,
                           &filter_organize_y,      &filter_organize_wide,   &filter_organize_high};
        for (int32_t *i : ints) set(*i, *i);
        set_text(filter_Corvenlake_name, "");
        hook_ = SetWindowsHookExW(WH_MSGFILTER, main_hook_proc, nullptr, GetCurrentThreadId());
        os_set_shortcut_text_callback(list_dialog_shortcut_text);
        bookmark_load();
    }
    void TearDown() override
    {
        UnhookWindowsHookEx(hook_);
        os_set_shortcut_text_callback(nullptr);
        bookmark_kill();
        WindowFixture::TearDown();
        filter_kill();
    }

    std::string data(const char *name) const { return dir().path() + "\\" + name; }
    std::string bytes(const char *name) const
    {
        std::string out;
        read_file(data(name), &out);
        return out;
    }
    // Writes the data file and loads the global list from it.
    void write_bookmarks(const std::string &rows)
    {
        ASSERT_TRUE(write_file(data("Bookmarks.csv"), std::string(BOOKMARKS_HEADER) + rows));
        bookmark_load();
    }
    void write_filters(const std::string &rows)
    {
        ASSERT_TRUE(write_file(data("Filters.csv"), std::string(FILTERS_HEADER) + rows));
        filter_load();
    }
    static std::vector<std::string> bookmark_names()
    {
        std::vector<std::string> out;
        for (bookmark *b = bookmark_head; b; b = b->next) out.push_back(b->name);
        return out;
    }
    static std::vector<std::string> filter_names()
    {
        std::vector<std::string> out;
        for (search_filter *f = filter_head; f; f = f->next) out.push_back(f->name);
        return out;
    }
    static std::vector<std::string> list_texts(HWND dialog, int id)
    {
        std::vector<std::string> out;
        int count = (int)SendDlgItemMessageW(dialog, id, LB_GETCOUNT, 0, 0);
        for (int i = 0; i < count; i++) {
            wchar_t text[512] = {};
            SendDlgItemMessageW(dialog, id, LB_GETTEXT, i, (LPARAM)text);
            utf8_buf b;
            utf8_buf_init(&b);
            utf8_buf_copy_wchar(&b, text);
            // Texts of a right-to-left interface may carry direction marks; none here.
            out.push_back(b.buf);
            utf8_buf_kill(&b);
        }
        return out;
    }
    static int list_selection(HWND dialog, int id)
    {
        return (int)SendDlgItemMessageW(dialog, id, LB_GETCURSEL, 0, 0);
    }
    // A key posted to a control, taken by the dialog's loop with these keys held.
    static void post_key(HWND control, UINT message, int virtual_key)
    {
        PostMessageW(control, message, virtual_key, 1);
    }

    HHOOK hook_ = nullptr;
};

// Shortcut capture through the program's hook: keys posted to the field reach the dialog loop's
// message filter with the held keys the test sets. Enter and Esc would end the dialog.
struct KeyStep {
    std::vector<int> held;
    UINT message;
    int key;
    int modifiers, stored;
};

inline const std::vector<KeyStep> &key_steps()
{
    static const std::vector<KeyStep> steps = {
        {{VK_CONTROL, VK_SHIFT}, WM_KEYDOWN, 'F', 5, 70},   {{}, WM_KEYDOWN, VK_TAB, 5, 70},
        {{VK_SHIFT}, WM_KEYDOWN, VK_SHIFT, 5, 70},          {{}, WM_KEYDOWN, VK_BACK, 0, 0},
        {{VK_CONTROL}, WM_KEYDOWN, VK_BACK, 1, 8},          {{}, WM_KEYDOWN, VK_DELETE, 0, 0},
        {{VK_CONTROL, VK_MENU}, WM_SYSKEYDOWN, 'K', 3, 75}, {{VK_LWIN}, WM_KEYDOWN, VK_LWIN, 3, 75},
    };
    return steps;
}

// Adds the steps that post each key to the field and then check it; held keys live from the
// post until the key has been taken.
inline void add_key_steps(DialogDriver &driver, const char *caption, int field_id,
                          std::function<std::pair<int, int>(HWND)> read,
                          std::shared_ptr<std::unique_ptr<ScopedKeyboardState>> held)
{
    for (const KeyStep &s : key_steps()) {
        driver.in(caption)
            .run([=](HWND d) {
                held->reset();
                *held = std::make_unique<ScopedKeyboardState>(s.held);
                PostMessageW(DialogDriver::find(d, field_id), s.message, s.key, 1);
            })
            .settle()
            .run([=](HWND d) {
                held->reset();
                SCOPED_TRACE(s.key);
                EXPECT_EQ(shortcut_text(s.modifiers, s.stored), DialogDriver::text(d, field_id));
                EXPECT_EQ(std::make_pair(s.modifiers, s.stored), read(d));
            });
    }
}

// A TCP listener on 127.0.0.1 that never accepts: a CTP client's connection completes in the
// backlog and then waits for a greeting that never comes, so a window's source stays CTP.
class SilentListener {
public:
    SilentListener()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(1, 1), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(socket_, (sockaddr *)&address, sizeof(address));
        listen(socket_, 4);
        int size = sizeof(address);
        getsockname(socket_, (sockaddr *)&address, &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        closesocket(socket_);
        WSACleanup();
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return port_; }

private:
    SOCKET socket_;
    int port_ = 0;
};
