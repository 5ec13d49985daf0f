// Shell integration: the program's shortcuts (Start menu, Quick Launch, desktop), the search verb
// on folders, the ".cfl" file-list association, the "CS" URL protocol and the start-up entry. Each
// item is installed (after removing what is there), removed, and checked: 0 absent, 1 present and
// matching what this program would install, 2 present but different or incomplete. Every command
// line written ends with the instance arguments of this process. Failures are not reported: the
// next check shows them.
#pragma once

void integration_install_start_menu_shortcuts();
void integration_remove_start_menu_shortcuts();
int integration_check_start_menu_shortcuts();
void integration_install_all_users_start_menu_shortcuts();
void integration_remove_all_users_start_menu_shortcuts();
int integration_check_all_users_start_menu_shortcuts();
void integration_install_quick_launch_shortcut();
void integration_remove_quick_launch_shortcut();
int integration_check_quick_launch_shortcut();
void integration_install_desktop_shortcut();
void integration_remove_desktop_shortcut();
int integration_check_desktop_shortcut();
void integration_install_all_users_desktop_shortcut();
void integration_remove_all_users_desktop_shortcut();
int integration_check_all_users_desktop_shortcut();
void integration_install_folder_context_menu();
void integration_remove_folder_context_menu();
int integration_check_folder_context_menu();
// Checks the folder verb of that name alone.
int integration_check_folder_context_menu_verb(const char *verb);
void integration_install_cfl_association();
void integration_remove_cfl_association();
int integration_check_cfl_association();
void integration_install_url_protocol();
void integration_remove_url_protocol();
int integration_check_url_protocol();
void integration_install_run_on_system_startup();
void integration_remove_run_on_system_startup();
int integration_check_run_on_system_startup();
