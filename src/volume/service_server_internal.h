#pragma once
// The pipe service's inside, shared by its loop (service_server.cpp) and its journal monitors
// (service_server_monitor.cpp), and what tests reach.
#include <windows.h>

#include <cstdint>

#include "os/os_thread.h"
#include "os/os_volume.h"
#include "volume/ntfs.h"

// Limits on what a client may make the service hold. The service reads bytes from any local
// process, so none of these may depend on the client's good will.
// Connections served at once. At the limit a new client takes the place of the oldest connection
// without a monitor; when every connection holds one, no instance listens and new clients get
// ERROR_PIPE_BUSY.
constexpr uint32_t SERVICE_SERVER_MAX_CONNECTIONS = 64;
// Monitors of each kind per connection; one more answers ERROR_NOT_ENOUGH_QUOTA.
constexpr uint32_t SERVICE_SERVER_MAX_MONITORS = 256;
// A message that has begun to arrive must be complete within this time, or the connection goes.
constexpr DWORD SERVICE_SERVER_MESSAGE_DEADLINE_MS = 30000;
// A connection without a monitor must send a whole request within this time of its start or of
// its last request, or it goes: idle connections would otherwise hold every place.
constexpr DWORD SERVICE_SERVER_IDLE_TIMEOUT_MS = 10000;
// The idle time in force: the constant, unless the environment variable
// "CORVENLAKE_SERVICE_IDLE_TIMEOUT_MS" names another when the service starts. Tests that hold many
// idle connections on a loaded machine set it, so that only the behaviour they look at closes one.
extern DWORD _service_server_idle_timeout_ms;

// Monitor timing.
constexpr DWORD SERVICE_MONITOR_NOTIFY_DELAY_MS = 1000;
constexpr DWORD SERVICE_MONITOR_RETRY_DELAY_MS = 30000;
constexpr DWORD SERVICE_MONITOR_RETRY_SOON_MS = 3000;

constexpr uint32_t SERVICE_MONITOR_ADDED = 0;
constexpr uint32_t SERVICE_MONITOR_IDLE = 1;
constexpr uint32_t SERVICE_MONITOR_READ_PENDING = 2;
constexpr uint32_t SERVICE_MONITOR_DATA_AVAILABLE = 3;
constexpr uint32_t SERVICE_MONITOR_OUT_OF_DATE = 4;

// One followed journal of a connection; NTFS monitors carry the 40-byte read data, ReFS the 48.
struct usn_monitor {
    uint8_t output[16];  // the waiting read's output; only its completion matters
    DWORD bytes_returned;
    os_usn_read_v1 read_data;  // NTFS uses its first 40 bytes
    int refs;
    char *path;
    HANDLE wait_handle;
    HANDLE read_handle;
    DWORD delay;
    DWORD delay_start;
    OVERLAPPED overlapped;
    HDEVNOTIFY notification;
    uint32_t state;
    uint32_t id;
};

struct usn_monitor_table {
    usn_monitor **monitors;
    uint32_t count;
    int32_t capacity;
};

struct _service_server_reply_node {
    _service_server_reply_node *next;
    // The block freed once the message has left: the message's own, or the chunk that holds it.
    void *block;
    uint8_t *cursor;
    uint32_t left;
};

struct _service_server_chunk {
    _service_server_chunk *next;
    uint8_t *write;
    // Room for the reply's header right before the records, so that a chunk leaves as it is:
    // a 64 KB copy into fresh memory costs as much as the pipe's exchange.
    uint8_t header[8];
    // The records follow.
};

struct _service_server_collector {
    uint8_t *end;
    _service_server_chunk *first;
    _service_server_chunk *last;
};

struct service_connection {
    service_connection *next;
    service_connection *prev;
    OVERLAPPED read_overlapped;
    OVERLAPPED write_overlapped;
    HANDLE pipe;
    uint32_t id;
    int32_t drop;
    uint32_t read_left;
    uint8_t *read_cursor;
    uint8_t *message;
    int32_t body;
    int32_t read_pending;
    _service_server_reply_node *reply_head;
    _service_server_reply_node *reply_tail;
    int32_t write_pending;
    HANDLE volume;
    usn_monitor_table ntfs_monitors;
    usn_monitor_table refs_monitors;
    ntfs_volume_info volume_info;
    int32_t volume_info_read;
    _service_server_collector *ntfs_collector;
    uint64_t refs_serial_number;
    int32_t refs_serial_number_read;
    _service_server_collector *refs_collector;
    // Set while a message has begun to arrive: the tick of its first byte.
    int32_t message_begun;
    DWORD message_start;
    // The connection's start, or the end of its last whole request.
    DWORD idle_start;
};

struct _service_server_device_node {
    _service_server_device_node *next;
    uint32_t type;
    uint8_t *record;
};

struct _service_server_state {
    HANDLE stop_event;
    HANDLE wake_event;
    SERVICE_STATUS_HANDLE status_handle;
    CRITICAL_SECTION queue_lock;
    _service_server_device_node *queue_head;
    _service_server_device_node *queue_tail;
    service_connection *first;
    service_connection *last;
    uint32_t connection_count;
    uint32_t next_id;
    char *pipe_name;
    char *security_descriptor;
};
extern _service_server_state _service_server;

// Levers for tests; the defaults are GetTickCount and SetServiceStatus.
extern DWORD (*_service_server_tick)();
extern BOOL(WINAPI *_service_server_set_status)(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// The loop's clock of one iteration and the time-out it may lower (0: none).
struct _service_server_clock {
    DWORD now;
    DWORD timeout;
};
void _service_server_lower_timeout(_service_server_clock *clock, DWORD ms);

// What ServiceMain runs, for tests that play the service manager: copies of the pipe name and the
// descriptor, then the dispatcher body (which marks the process as a service).
void _service_server_test_entry(const char *pipe_name, const char *security_descriptor);
void WINAPI _service_server_ctrl_dispatcher(DWORD argc, LPWSTR *argv);
void _service_server_main();
DWORD WINAPI _service_server_ctrl_handler(DWORD control, DWORD event_type, void *event_data, void *context);
void _service_server_loop();
void _service_server_read(service_connection *c);
void _service_server_command(service_connection *c);
void _service_server_reply(service_connection *c, uint32_t code, const void *payload, uint32_t size);
// Writes the header of a reply whose `size` payload bytes follow it at `message`, queues the reply
// and starts sending it; `block` is freed once it has left.
void _service_server_queue_reply(service_connection *c, void *block, uint8_t *message, uint32_t code,
                                 uint32_t size);
void _service_server_reply_error(service_connection *c);
void _service_server_flush(service_connection *c);
void _service_server_close_volume(service_connection *c);
void _service_server_connection_free(service_connection *c);
int _service_server_is_volume_path(const char *payload, uint32_t size);
void _service_server_report_status(DWORD state);

// Monitors (service_server_monitor.cpp).
// The new monitor's id, or 0xFFFFFFFF when the connection holds the most it may.
uint32_t _service_server_monitor_add(service_connection *c, int refs, const char *path,
                                     const void *read_data);
void _service_server_monitors_poll(service_connection *c, _service_server_clock *clock);
void _service_server_monitor_stop(usn_monitor *m);
void _service_server_monitor_restart(usn_monitor *m);
void _service_server_monitor_resume(usn_monitor *m, const void *read_data);
void _service_server_monitor_close(usn_monitor *m);
void _service_server_monitor_unregister(usn_monitor *m);
void _service_server_monitor_free(usn_monitor *m);
void _service_server_monitors_clear(service_connection *c);
void _service_server_monitors_start_all(service_connection *c);
void _service_server_monitors_retry_soon(service_connection *c);
// Opens the monitor's plain read handle when it is closed; false with the last error.
bool _service_server_monitor_open_read(usn_monitor *m);
// The wait set's events of the monitors whose read is pending.
void _service_server_monitors_add_waits(service_connection *c, os_wait_set *set);
// One drained device event: the type and its DEV_BROADCAST record.
void _service_server_device_event(uint32_t type, const uint8_t *record);
