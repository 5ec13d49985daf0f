#pragma once
// Test seam of the paths module: points "the executable's folder" and the program's two
// application-data folders at folders of the test's choosing. A null text goes back to the
// real lookup; an empty text makes that folder unavailable.
void _paths_override_folders(const char *exe_folder, const char *appdata_folder,
                             const char *local_appdata_folder);
