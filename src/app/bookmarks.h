// Bookmarks: the global list of saved searches.
#pragma once

// Shutdown: frees the global list.
void bookmark_kill();
