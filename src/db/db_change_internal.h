#pragma once
// Test access to the record changes.

// On (the default), a folder size change only notes itself in the live queries that ignore
// sizes; off, it takes each folder out of them and offers it back like any other query.
void _db_folder_size_shortcuts(int on);
