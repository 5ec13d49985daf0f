// What the Options dialog's tests share: a dialog test whose settings go to an ini file in a folder
// of its own (with a loaded global database for the pages whose apply reaches it), and readers of
// the open dialog.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/app_internal.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "app/main.h"
#include "base/paths_internal.h"
#include "db/db_job.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "support/db_test_support.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/ui_test_util.h"

// The settings a dialog test changes go to an ini file in a folder of its own.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        config_set_defaults();
        ui_test_start_up();
        _paths_override_folders(dir_.path().c_str(), dir_.path().c_str(), dir_.path().c_str());
        app_data = 0;
    }
    void TearDown() override { _paths_override_folders(nullptr, nullptr, nullptr); }

    std::string ini_path() const { return dir_.file("Corvenlake.ini"); }
    std::string ini() const
    {
        std::string bytes;
        read_file(ini_path(), &bytes);
        return bytes;
    }
    bool ini_has(const std::string &line) const
    {
        return ini().find("\r\n" + line + "\r\n") != std::string::npos;
    }

    // Opens the dialog on a page and runs the driver's steps inside it.
    void open(int page, DialogDriver &driver, HWND owner = nullptr)
    {
        driver.start();
        options_dialog_open(owner, page);
        EXPECT_TRUE(driver.finished());
    }

    TempDir dir_;
    SuspendDefaultWatcher quiet_;
};

// The pages whose apply hands index settings to the global database, which must be a loaded one.
class OptionsPagesTest : public OptionsDialogTest {
protected:
    void SetUp() override
    {
        OptionsDialogTest::SetUp();
        ui_thread_init();
        db_ = query_fixture_build();
        _app_set_db(db_);
    }
    void TearDown() override
    {
        if (db_) end_database();
        OptionsDialogTest::TearDown();
    }
    // Ends the database's jobs and monitors: a test whose apply made it index a folder of the
    // test's own calls this before that folder goes, or a monitor may still hold a handle in it.
    void end_database()
    {
        _app_set_db(nullptr);
        db_destroy(db_);
        db_ = nullptr;
    }

    struct db *db_ = nullptr;
};

// The program's message hook in this thread's modal loops, as from start-up on, for a scope.
class ProgramMessageHook {
public:
    ProgramMessageHook()
        : hook_(SetWindowsHookExW(WH_MSGFILTER, main_hook_proc, nullptr, GetCurrentThreadId()))
    {
    }
    ~ProgramMessageHook()
    {
        if (hook_) UnhookWindowsHookEx(hook_);
    }
    ProgramMessageHook(const ProgramMessageHook &) = delete;
    ProgramMessageHook &operator=(const ProgramMessageHook &) = delete;

private:
    HHOOK hook_;
};

inline options_dialog *current_options()
{
    return _options_dialog_last;
}

inline HWND options_page(int page)
{
    return current_options()->page_windows[page];
}

inline bool options_apply_enabled()
{
    return DialogDriver::enabled(current_options()->window, OPTIONS_ID_APPLY);
}

// The text of a list box item.
inline std::string list_item_text(HWND page, int id, int index)
{
    HWND list = GetDlgItem(page, id);
    int length = (int)SendMessageW(list, LB_GETTEXTLEN, (WPARAM)index, 0);
    if (length < 0) return "";
    std::wstring text((size_t)length + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, (WPARAM)index, (LPARAM)text.data());
    text.resize((size_t)length);
    return to_utf8(text.c_str());
}

inline int list_count(HWND page, int id)
{
    return (int)SendDlgItemMessageW(page, id, LB_GETCOUNT, 0, 0);
}

inline int list_selection(HWND page, int id)
{
    return (int)SendDlgItemMessageW(page, id, LB_GETCURSEL, 0, 0);
}
