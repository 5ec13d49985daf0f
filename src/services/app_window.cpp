// The hidden main window's handle and its shared folder rescan timer; the window's procedure
// belongs to the program's top (app.cpp).
#include "services/app_window.h"

HWND app_window = nullptr;

namespace {

constexpr UINT _APP_FOLDER_UPDATE_INTERVAL_MS = 60000;

int32_t _app_folder_timer_references = 0;

}  // namespace

void app_folder_update_timer_add_ref()
{
    if (_app_folder_timer_references == 0)
        SetTimer(app_window, APP_TIMER_FOLDER_UPDATE, _APP_FOLDER_UPDATE_INTERVAL_MS, nullptr);
    _app_folder_timer_references++;
}

void app_folder_update_timer_release()
{
    _app_folder_timer_references--;
    if (_app_folder_timer_references == 0) KillTimer(app_window, APP_TIMER_FOLDER_UPDATE);
}

int32_t app_folder_update_timer_references()
{
    return _app_folder_timer_references;
}
