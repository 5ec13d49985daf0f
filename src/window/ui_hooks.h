// What the search window and the dialogs ask of the program's top: the database it owns, the end
// of the program, its hotkeys and tray icon, its message loop, a restart. The interface calls the
// top only through this table and never includes its headers; the top fills the table (app.cpp)
// when it is linked in, so every program made of the whole tree, tests and benches included, has
// it filled before its first line runs.
#pragma once

#include <windows.h>

struct db;

struct ui_hook_table {
    // The instance's database, made (and its file loading started) on first use.
    struct db *(*get_db)();
    // An exit request: after the editors and the last saves agree, the main loop ends.
    void (*exit)();
    // The global hotkeys: registered again from the settings, and held off while a dialog reads
    // keys (each suspension ends with one resume).
    void (*register_hotkeys)();
    void (*suspend_hotkeys)();
    void (*resume_hotkeys)();
    // The tray icon follows the settings.
    void (*update_tray_icon)();
    // An ordinary exit after which the program starts again, elevated when asked.
    void (*restart_as_admin)(int elevate);
    // The pre-translation chain of the UI thread, for a loop of the interface's own; 1 when the
    // message was consumed.
    int (*pre_translate_message)(MSG *msg);
};

extern const ui_hook_table ui_hooks;
