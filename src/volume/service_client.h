#pragma once
// The connection of a database to the program's pipe service.

struct service_client;

// Disconnects from the service and frees the client.
// Interim until the service client exists: there is never a client, so nothing to free.
void service_client_destroy(service_client *client);
