// What the tests of the Options dialog's apply share when they call its last steps without the
// dialog: settings in a folder of their own and a stand-in dialog record.
#pragma once
#include <windows.h>

#include "services/config.h"
#include "services/config_keys.h"
#include "base/paths_internal.h"
#include "dialogs/options_internal.h"
#include "support/harness.h"
#include "support/ui_test_util.h"

// Settings written to a folder of the test's own, with no volume included automatically.
struct SettingsFolder {
    SettingsFolder()
    {
        config_set_defaults();
        ui_test_start_up();
        _paths_override_folders(dir.path().c_str(), dir.path().c_str(), dir.path().c_str());
        app_data = 0;
        auto_include_fixed_volumes = 0;
        auto_include_removable_volumes = 0;
        auto_include_fixed_refs_volumes = 0;
        auto_include_removable_refs_volumes = 0;
    }
    ~SettingsFolder() { _paths_override_folders(nullptr, nullptr, nullptr); }
    TempDir dir;
};

// A stand-in Options record: a window with an Apply button, enough for the apply's last steps.
struct ApplyWindow {
    ApplyWindow()
    {
        o.window = window.get();
        CreateWindowExW(0, L"BUTTON", L"Apply", WS_CHILD, 0, 0, 50, 20, window.get(), (HMENU)OPTIONS_ID_APPLY,
                        nullptr, nullptr);
    }
    bool apply_enabled() const { return IsWindowEnabled(GetDlgItem(window.get(), OPTIONS_ID_APPLY)); }
    TestWindow window;
    options_dialog o = {};
};
