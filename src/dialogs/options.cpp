#include "dialogs/options.h"

#include "db/db_interim.h"

// Placeholder: no Options dialog exists yet.
int options_translate_message(MSG *)
{
    return 0;
}

// Placeholder: answers "not installed" until the service is built.
int32_t options_get_service_state()
{
    return 0;
}

// Placeholder until the Options dialog exists: notes the call.
void options_dialog_open(HWND owner, int page)
{
    db_interim_log("options_dialog_open %p %d\n", (void *)owner, page);
}

// Placeholder until the Options dialog exists: no pages to refresh (silent: it runs per message).
void options_refresh_folders_page_all() {}

// Placeholder until the Options dialog exists: notes the call.
void options_refresh_volume_lists_all()
{
    db_interim_log("options_refresh_volume_lists_all\n");
}

// Placeholder until the journal commands exist: notes the call.
void options_create_usn_journal(HWND owner, const char *volume, uint32_t max_size, uint32_t allocation_delta)
{
    db_interim_log("options_create_usn_journal %p %s %u %u\n", (void *)owner, volume, max_size,
                   allocation_delta);
}

// Placeholder until the journal commands exist: notes the call.
void options_delete_usn_journal(HWND owner, const char *volume)
{
    db_interim_log("options_delete_usn_journal %p %s\n", (void *)owner, volume);
}

// Placeholder until the Connect to CTP Server dialog exists: notes the call.
void ctp_connect_dialog_open(HWND window)
{
    db_interim_log("ctp_connect_dialog_open %p\n", (void *)window);
}
