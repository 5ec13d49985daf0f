// Hidden main window, tray icon, hotkeys and the application of a command line.
#pragma once

// Start-up: the first application of the start-up command line.
void app_start(unsigned show);
// Exit request: ends the main loop.
void app_exit();
// Shutdown: tray icon, update check, hotkeys, global database, hidden window.
void app_window_destroy();
