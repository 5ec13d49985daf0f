#pragma once
// The one-shot commands of the command line: installs, uninstalls, registrations, service
// commands, the help window, file lists and ini installs.

// Runs the commands the start-up options name; non-zero when one ran and the process must end.
int _main_do_command_line_installs();
// Copies one file of an install, retrying while the target is in use; 1 when copied.
int main_copy_install_file(const char *from_folder, const char *to_folder, const char *name);
// Deletes the program's files in the folder (the executable too when asked), then the folder;
// the result of removing the folder.
int main_delete_installed_files(const char *folder, int delete_executable);
