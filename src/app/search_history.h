// Search history.
#pragma once

// At exit: frees every entry, the views and the history.
void search_history_kill();
