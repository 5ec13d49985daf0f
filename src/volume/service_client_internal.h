#pragma once
// What tests reach of the service client.
#include <windows.h>

#include <cstdint>

// How long connecting keeps trying while the service is installed, and the pause between tries.
extern DWORD _service_client_connect_window_ms;
extern DWORD _service_client_retry_pause_ms;

struct service_client;
// One request: the reply message (the caller frees it with mem_free), or null when the connection
// is stopped or stops while waiting.
uint8_t *_service_client_request(service_client *client, uint32_t command, const void *payload,
                                 uint32_t payload_size);
// Hands a reply back: its buffer may serve the next large message, else it is freed.
void _service_client_release(service_client *client, uint8_t *reply);
