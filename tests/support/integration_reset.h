#pragma once
// The shell integration's items removed all at once, so a test starts and ends with none of them.

// Removes all nine items: the Start menu and desktop shortcuts (the user's and all users'), the
// Quick Launch shortcut, the folder context menu, the file list association, the URL protocol and
// the start with the system.
void remove_all_integration();
