#pragma once
// The result list as a drop target.
struct ui_window;

// Registers and revokes the list's drop target. Nothing is dropped on the list yet: both only
// note the call.
void drop_target_register(ui_window *window);
void drop_target_revoke(ui_window *window);
