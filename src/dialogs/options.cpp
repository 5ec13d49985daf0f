#include "dialogs/options.h"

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
