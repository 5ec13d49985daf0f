#pragma once
// The commands of a search window.
struct ui_window;

// Runs a command id; 1 when it was handled. No command is handled yet.
int ui_command(ui_window *window, int id);
