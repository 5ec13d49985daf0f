// The program's hidden main window around a test's db.
#include "support/hidden_window.h"

#include "app/app.h"
#include "app/app_internal.h"
#include "services/app_window.h"
#include "services/event.h"
#include "support/db_test_support.h"

scoped_hidden_window::scoped_hidden_window(struct db *db)
{
    ui_thread_init();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = app_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"tests_hidden_main_window";
    RegisterClassW(&wc);  // a second window of the process finds the class registered
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                            nullptr);
    app_window = hwnd_;
    event_set_window(hwnd_);
    _app_set_db(db);
}

scoped_hidden_window::~scoped_hidden_window()
{
    _app_set_db(nullptr);
    event_set_window(ui_thread_window());
    app_window = nullptr;
    DestroyWindow(hwnd_);
}
