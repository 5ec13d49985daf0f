// The update check: one job on the worker pool asks the update server (plain HTTP/1.1 on port 80)
// for a small ini text, reads the offered version and message from its "[Corvenlake]" section and
// compares the version with the program's own. Progress, the failure or the result reach the
// owner on the UI thread through the event queue as calls of one callback. The module also holds
// the blocking socket helpers the check uses.
#pragma once

#include <cstdarg>
#include <cstdint>

struct utf8_buf;

// Result codes handed to the owner's callback.
constexpr int UPDATE_CHECK_NEWER = 0;       // a newer version exists
constexpr int UPDATE_CHECK_STATUS = 1;      // the status text changed
constexpr int UPDATE_CHECK_UP_TO_DATE = 2;  // the program is current
constexpr int UPDATE_CHECK_FAILED = 3;      // the error text says why

typedef void (*update_check_callback)(void *owner, int result);

struct update_check;

// Starts a check on the pool; the owner destroys it after result 0, 2 or 3 (also from inside the
// callback).
update_check *update_check_create(void *owner, update_check_callback callback);
// Stops the worker at its next slice of waiting, waits for it, drops every queued event of the
// checker and frees it.
void update_check_destroy(update_check *uc);
// 1 with the current step's text.
int update_check_get_status_text(update_check *uc, utf8_buf *out);
// The failure's text, or empty.
void update_check_get_error_text(update_check *uc, utf8_buf *out);
// The offered version (major, minor, revision, build) and the message; after result 0.
void update_check_get_version(update_check *uc, int32_t version[4], utf8_buf *message);
// Worker side: replace the status (or error) text by the formatted text (null format: none) under
// the lock, then post the status (or error) event.
void update_check_set_status(update_check *uc, const char *format, ...);
void update_check_set_error(update_check *uc, const char *format, ...);
// The worker.
void update_check_thread_proc(void *param);

// Blocking socket helpers; a socket is a Winsock SOCKET. Each waits for the socket in slices of 250 ms and gives up when *abort
// becomes non-zero (abort may be null) or when the peer stays silent for 30 seconds.
// Formats with the printf engine and sends all of it; 1 when everything was sent.
int socket_send_vprintf(uintptr_t s, const char *format, va_list args, int32_t *abort = nullptr);
int socket_send_printf(uintptr_t s, const char *format, ...);
// One line without its LF (and a CR right before it); the peer's close ends the line too.
int socket_recv_line(uintptr_t s, utf8_buf *out, int32_t *abort = nullptr);
// Everything until the peer closes.
int socket_recv_all(uintptr_t s, utf8_buf *out, int32_t *abort = nullptr);
