/*
 * Calls the removers one after the other with no condition between them, so an earlier one's
 * result does not stop the later ones and the caller learns of none.
 */
#include "support/integration_reset.h"

#include "services/integration.h"

void remove_all_integration()
{
    integration_remove_start_menu_shortcuts();
    integration_remove_all_users_start_menu_shortcuts();
    integration_remove_quick_launch_shortcut();
    integration_remove_desktop_shortcut();
    integration_remove_all_users_desktop_shortcut();
    integration_remove_folder_context_menu();
    integration_remove_cfl_association();
    integration_remove_url_protocol();
    integration_remove_run_on_system_startup();
}
