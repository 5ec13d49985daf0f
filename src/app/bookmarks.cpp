#include "app/bookmarks.h"

// Placeholder: no bookmarks are loaded yet.
void bookmark_kill() {}
