// The service client.
#include "volume/service_client.h"

#include "db/db_interim.h"

// Interim until the service client exists: notes the call.
void service_client_destroy(service_client *client)
{
    db_interim_log("service_client_destroy %p\n", client);
}
