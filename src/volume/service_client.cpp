// The service client: requests over the service pipe, one at a time, and an I/O thread that
// reads replies and notifications.
#include "volume/service_client.h"

#include <cstring>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_thread.h"
#include "volume/service.h"
#include "volume/service_client_internal.h"
#include "volume/service_protocol.h"

// One more than a minute, so a try that starts at exactly 60000 ms is still made. With pauses of
// 1000 ms that allows up to 61 tries, fewer when the opens themselves take time.
DWORD _service_client_connect_window_ms = 60001;
DWORD _service_client_retry_pause_ms = 1000;

namespace {

// Node and message share one allocation, so one mem_free drops both. cursor and left follow a
// write that goes out in parts: after 10 of 24 bytes, cursor stands at byte 10 and left is 14. The
// I/O thread frees the node once left is 0; service_client_destroy frees what was not sent.
struct _request_node {
    _request_node *next;
    uint8_t *cursor;
    uint32_t left;
    // The message in wire form follows.
};

}

// One connection, shared by requesting threads and one I/O thread. A requester queues a message,
// sets wake_event and sleeps on reply_event; the I/O thread writes the queue, assembles incoming
// messages and puts a reply into the single slot. request_lock is held for a whole exchange, which
// is why one slot is enough. queue_lock guards the queue, the slot and the spare buffer,
// notify_lock the notify flag. The fields for assembling messages and for pending I/O belong to
// the I/O thread alone and need no lock.
struct service_client {
    HANDLE pipe;
    // The system uses both structures until their operation has ended, so the client must not be
    // freed or moved before that. Each has its own event, so that a read and a write can be
    // outstanding together.
    OVERLAPPED write_overlapped;
    OVERLAPPED read_overlapped;
    // Filled by the I/O thread and emptied by the requester, who then owns the buffer.
    uint8_t *reply;
    // The message being assembled, owned here until _service_client_deliver takes it over.
    uint8_t *message;
    uint8_t *read_cursor;
    // While this is set, body and the staging bounds must not change: they decide where the
    // finished read's bytes are counted.
    int32_t read_pending;
    // Bytes read ahead of the message being assembled: [ahead_start, ahead_end) of ahead.
    uint8_t *ahead;
    uint32_t ahead_start;
    uint32_t ahead_end;
    // 1 once a message's size is known and its buffer exists; read_left then says how many bytes
    // are still to come.
    int32_t body;
    int32_t read_left;
    int32_t write_pending;
    os_thread *thread;
    // Set by a failure or by service_client_destroy and not reset afterwards, so a connection that
    // has ended stays ended.
    HANDLE stop_event;
    // Set for a new request and for the shutdown; the I/O thread does not wait on stop_event
    // itself.
    HANDLE wake_event;
    HANDLE reply_event;
    service_client_callback callback;
    void *context;
    CRITICAL_SECTION queue_lock;
    CRITICAL_SECTION request_lock;
    CRITICAL_SECTION notify_lock;
    _request_node *queue_head;
    _request_node *queue_tail;
    // 0 drops incoming notifications. They are still read, as they share the pipe with the
    // replies.
    int32_t notify;
    // One large message buffer handed back by a requester, for the next large message: under
    // Wine a freed 64 KB block goes back to the system, and touching a fresh one costs about as
    // much as the exchange that fills it.
    uint8_t *spare;
};

namespace {

// Messages above this size (enumeration chunks, journal reads) get a buffer of the largest such
// reply, so that one buffer can serve them all in turn.
constexpr uint32_t _SPARE_FROM_BYTES = 4096;
constexpr uint32_t _SPARE_BYTES = SERVICE_CHUNK_DATA_BYTES + SERVICE_MESSAGE_HEADER_SIZE;
// A journal reply has to fit the spare buffer as well; raising its size alone stops the build
// here.
static_assert(SERVICE_JOURNAL_READ_BYTES + SERVICE_MESSAGE_HEADER_SIZE <= _SPARE_BYTES);
// The staging buffer of the reader: a whole chunk fits, so that one read can bring one.
constexpr uint32_t _AHEAD_BYTES = _SPARE_BYTES;

// Allocation and release must both decide by this test. A message of 5000 bytes gets a buffer of
// _SPARE_BYTES and may become the spare, while one of 4096 gets exactly its size and is freed. If
// the two sides disagreed, a short buffer could be kept as the spare and overrun later.
bool _uses_spare(uint32_t size)
{
    return size > _SPARE_FROM_BYTES && size <= _SPARE_BYTES;
}

// A buffer for a message of `size` bytes: the spare when the size fits it.
uint8_t *_message_buffer(service_client *client, uint32_t size)
{
    if (!_uses_spare(size)) return (uint8_t *)mem_alloc(size);
    EnterCriticalSection(&client->queue_lock);
    // Taking the spare empties the slot, so a buffer has one owner at a time. If it is already in
    // use, a new one of full size is allocated.
    uint8_t *buffer = client->spare;
    client->spare = nullptr;
    LeaveCriticalSection(&client->queue_lock);
    return buffer ? buffer : (uint8_t *)mem_alloc(_SPARE_BYTES);
}

}

// Frees a reply, or keeps its buffer for the next large message.
void _service_client_release(service_client *client, uint8_t *reply)
{
    if (!reply) return;
    // The size is read from the message itself, so its first four bytes must still be as they
    // arrived.
    if (_uses_spare(service_get_u32(reply))) {
        EnterCriticalSection(&client->queue_lock);
        // Only one spare is kept; a second large buffer is freed, outside the lock.
        bool kept = !client->spare;
        if (kept) client->spare = reply;
        LeaveCriticalSection(&client->queue_lock);
        if (kept) return;
    }
    mem_free(reply);
}

namespace {

// The connection is over: the owner hears of it once, then every request fails. The stop event
// is set first, so that a request the owner makes on hearing the news already fails.
void _service_client_fail(service_client *client)
{
    SetEvent(client->stop_event);
    // A client connected without a callback (a short-lived one) has no one to tell.
    if (client->callback) client->callback(client->context, SERVICE_CLIENT_EVENT_DISCONNECTED, 0);
}

// 1 when the connection goes on, 0 after a failure.
int _service_client_write(service_client *client)
{
    // Sends the queue until it is empty or a write has to wait. Called again after a wake-up, it
    // first collects the result of the pending write and then goes on with the rest of the same
    // node.
    for (;;) {
        EnterCriticalSection(&client->queue_lock);
        // The node stays valid after the lock is released, because only the I/O thread takes nodes
        // out while it runs.
        _request_node *node = client->queue_head;
        LeaveCriticalSection(&client->queue_lock);
        if (!node) return 1;
        while (node->left) {
            DWORD done = 0;
            BOOL ok;
            // The flag is cleared first and set again below if the operation is still under way.
            // Starting a new write here instead would send the same bytes twice.
            if (client->write_pending) {
                client->write_pending = 0;
                ok = GetOverlappedResult(client->pipe, &client->write_overlapped, &done, FALSE);
            } else {
                client->write_overlapped.Offset = 0;
                client->write_overlapped.OffsetHigh = 0;
                ok = WriteFile(client->pipe, node->cursor, node->left, &done, &client->write_overlapped);
            }
            if (!ok) {
                DWORD error = GetLastError();
                // WriteFile reports ERROR_IO_PENDING, GetOverlappedResult ERROR_IO_INCOMPLETE;
                // both mean "not yet". The node stays queued, since the system still reads from
                // its buffer.
                if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) {
                    client->write_pending = 1;
                    return 1;
                }
                return 0;
            }
            node->cursor += done;
            node->left -= done;
        }
        // next is read under the lock because a requester may be appending to this very node.
        // Clearing the tail with the last node keeps the next request from being linked to freed
        // memory.
        EnterCriticalSection(&client->queue_lock);
        client->queue_head = node->next;
        if (!client->queue_head) client->queue_tail = nullptr;
        LeaveCriticalSection(&client->queue_lock);
        mem_free(node);
    }
}

// True when the message was a notification (and so is consumed).
bool _service_client_dispatch_notification(service_client *client, const uint8_t *message)
{
    if (!service_message_is_notification(message)) return false;
    // The code on the wire is the index: 1 to 4 select the four events and slot 0 is filler. A
    // code that the test above lets through needs an entry here.
    static const int32_t events[] = {
        0, SERVICE_CLIENT_EVENT_NTFS_DATA_AVAILABLE, SERVICE_CLIENT_EVENT_NTFS_OUT_OF_DATE,
        SERVICE_CLIENT_EVENT_REFS_DATA_AVAILABLE, SERVICE_CLIENT_EVENT_REFS_OUT_OF_DATE};
    uint32_t code = service_get_u32(message + 4);
    // The flag is copied so that the callback runs without the lock, and a thread that switches
    // notifications off need not wait for it. A callback that has passed this point can therefore
    // still arrive just afterwards.
    EnterCriticalSection(&client->notify_lock);
    int32_t notify = client->notify;
    LeaveCriticalSection(&client->notify_lock);
    // Runs on the I/O thread. The callback must not send a request on this client, whose reply
    // only this thread could read, nor destroy the client, which would make the thread wait for
    // its own end.
    if (notify && client->callback)
        client->callback(client->context, events[code], service_get_u32(message + 8));
    return true;
}

// Hands a whole message on: a notification to the callback, anything else to the reply slot.
// 1 when the connection goes on, 0 after a failure.
int _service_client_deliver(service_client *client, uint8_t *message)
{
    if (_service_client_dispatch_notification(client, message)) {
        mem_free(message);
        return 1;
    }
    // The slot is filled before the event is set. The requester resets the event first and then
    // looks at the slot, so neither order of the two threads loses a reply.
    EnterCriticalSection(&client->queue_lock);
    bool taken = client->reply != nullptr;
    if (!taken) client->reply = message;
    LeaveCriticalSection(&client->queue_lock);
    if (taken) {
        // A reply nobody asked for: the two ends no longer agree.
        mem_free(message);
        return 0;
    }
    SetEvent(client->reply_event);
    return 1;
}

// Reads land in the staging buffer, so that one read brings a small message whole (size word and
// body) and often the start of the next; only the rest of a large message is read straight into
// its own buffer. 1 when the connection goes on, 0 after a failure.
int _service_client_read(service_client *client)
{
    for (;;) {
        // With a read under way, nothing is parsed or moved; control goes straight to collecting
        // its result.
        if (!client->read_pending) {
            // A complete message. The pointer is cleared before the message is handed on, since
            // its new owner may free it and service_client_destroy would otherwise free it again.
            if (client->body && !client->read_left) {
                uint8_t *message = client->message;
                client->message = nullptr;
                client->body = 0;
                if (!_service_client_deliver(client, message)) return 0;
                continue;
            }
            if (!client->body) {
                uint32_t staged = client->ahead_end - client->ahead_start;
                // The size word takes four bytes and counts the whole message, header included.
                // With 16 bytes staged and a size of 12, 12 are copied, read_left is 0 and the
                // message is delivered; the next round finds the other 4 and reads the next size
                // from them.
                if (staged >= 4) {
                    uint8_t *at = client->ahead + client->ahead_start;
                    uint32_t size = service_get_u32(at);
                    // Checked before the size is used for an allocation; an invalid one means that
                    // message borders are lost, so the connection ends.
                    if (!service_message_size_is_valid(size)) return 0;
                    client->message = _message_buffer(client, size);
                    // If the message is longer than what is staged, the staging buffer is now
                    // empty and the rest goes straight into the message. With 100 bytes staged of
                    // 5000, read_left becomes 4900.
                    uint32_t n = staged < size ? staged : size;
                    std::memcpy(client->message, at, n);
                    client->ahead_start += n;
                    client->read_cursor = client->message + n;
                    client->read_left = (int32_t)(size - n);
                    client->body = 1;
                    continue;
                }
                // At most three bytes of a size word are left. Moving them to the front gives the
                // next read the rest of the buffer; source and target can overlap, hence memmove.
                if (staged) std::memmove(client->ahead, client->ahead + client->ahead_start, staged);
                client->ahead_start = 0;
                client->ahead_end = staged;
            }
        }
        uint8_t *target = client->body ? client->read_cursor : client->ahead + client->ahead_end;
        // Reading a body asks for no more than what is missing, so bytes of the next message stay
        // in the pipe.
        DWORD want = client->body ? (DWORD)client->read_left : _AHEAD_BYTES - client->ahead_end;
        DWORD done = 0;
        BOOL ok;
        if (client->read_pending) {
            client->read_pending = 0;
            ok = GetOverlappedResult(client->pipe, &client->read_overlapped, &done, FALSE);
        } else {
            client->read_overlapped.Offset = 0;
            client->read_overlapped.OffsetHigh = 0;
            ok = ReadFile(client->pipe, target, want, &done, &client->read_overlapped);
        }
        // A read that has to wait is the normal way out of the loop; other errors, such as the
        // server closing the pipe, end the connection.
        if (!ok) {
            DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) {
                client->read_pending = 1;
                return 1;
            }
            return 0;
        }
        if (client->body) {
            client->read_cursor += done;
            client->read_left -= (int32_t)done;
        } else {
            client->ahead_end += done;
        }
    }
}

// Each round writes and reads as far as possible without waiting, then sleeps until a request
// arrives or pending I/O completes. Writing comes first, so that a request just queued goes out
// before the thread sleeps again.
void _service_client_thread_proc(void *param)
{
    service_client *client = (service_client *)param;
    while (!os_event_is_set(client->stop_event)) {
        if (!_service_client_write(client) || !_service_client_read(client)) {
            _service_client_fail(client);
            break;
        }
        HANDLE handles[3];
        DWORD count = 0;
        handles[count++] = client->wake_event;
        // A read is always pending when this point is reached, because _service_client_read
        // returns 1 only then. A write is pending only when the pipe did not take it at once.
        if (client->read_pending) handles[count++] = client->read_overlapped.hEvent;
        if (client->write_pending) handles[count++] = client->write_overlapped.hEvent;
        WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        // Reset before the queue and stop_event are looked at again. Whoever sets the event has
        // already queued the node or set stop_event, so a signal lost to this reset is still
        // noticed in the next round.
        ResetEvent(client->wake_event);
    }
    // Cancelling only asks for an end. The waits below make sure that the system no longer touches
    // the buffers and the OVERLAPPED structures, which service_client_destroy frees after this
    // thread has ended.
    os_cancel_io(client->pipe);
    DWORD done;
    if (client->read_pending) GetOverlappedResult(client->pipe, &client->read_overlapped, &done, TRUE);
    if (client->write_pending) GetOverlappedResult(client->pipe, &client->write_overlapped, &done, TRUE);
    client->read_pending = 0;
    client->write_pending = 0;
}

// Maps a reply to a result without copying: 1 with the payload's place and length, or 0 with the
// last error set. `exact` asks for exactly `capacity` bytes; a shorter payload then fails without
// touching the last error.
int _service_client_check(const uint8_t *reply, uint32_t capacity, bool exact, const uint8_t **payload_out,
                          uint32_t *length)
{
    DWORD error = 0;
    int result = 0;
    // No reply means that the connection ended before one arrived.
    if (!reply) {
        error = ERROR_INVALID_HANDLE;
    } else {
        uint32_t size = service_get_u32(reply);
        uint32_t code = service_get_u32(reply + 4);
        uint32_t payload = size - SERVICE_MESSAGE_HEADER_SIZE;
        if (debug_verbose) debug_printf("_service_client_ioctrl reply %d\n", (int)code);
        // The error code occupies bytes 8 to 11, so the reply needs 12 bytes. A shorter error
        // reply falls to the next branch and counts as an invalid handle.
        if (code == SERVICE_SERVER_REPLY_ERROR && size >= 12) {
            error = service_get_u32(reply + 8);
        } else if (code != SERVICE_SERVER_REPLY_OK) {
            // For a capacity of 4, a payload of 8 bytes fails with ERROR_INSUFFICIENT_BUFFER;
            // nothing is cut off to fit. With exact set, 3 bytes fail too, through the branch
            // below.
            error = ERROR_INVALID_HANDLE;
        } else if (payload > capacity) {
            error = ERROR_INSUFFICIENT_BUFFER;
        } else if (exact && payload < capacity) {
            result = 0;
        } else {
            *payload_out = reply + SERVICE_MESSAGE_HEADER_SIZE;
            *length = payload;
            result = 1;
        }
    }
    if (error) {
        if (debug_verbose) debug_printf("set last error %d\n", (int)error);
        SetLastError(error);
    }
    return result;
}

// Maps a reply to a result: 1 with the payload copied (its length in *length), or 0 with the last
// error set; the reply is released either way.
int _service_client_take(service_client *client, uint8_t *reply, void *out, uint32_t capacity,
                         uint32_t *length, bool exact)
{
    const uint8_t *payload = nullptr;
    uint32_t n = 0;
    int result = _service_client_check(reply, capacity, exact, &payload, &n);
    if (result) {
        // Commands without a result pass a null out with capacity 0; a successful reply then has
        // no payload and the copy is skipped.
        if (n) std::memcpy(out, payload, n);
        if (length) *length = n;
    }
    _service_client_release(client, reply);
    return result;
}

// For replies of varying length: a payload of up to capacity bytes is accepted, and the caller has
// to look at length.
int _service_client_ioctrl(service_client *client, uint32_t command, const void *payload,
                           uint32_t payload_size, void *out, uint32_t capacity, uint32_t *length)
{
    if (debug_verbose) {
        debug_printf("_service_client_ioctrl %u, s %u r %u\n", command, payload_size, capacity);
    }
    uint8_t *reply = _service_client_request(client, command, payload, payload_size);
    return _service_client_take(client, reply, out, capacity, length, false);
}

// For replies of one fixed length. Commands that return nothing expect 0 bytes, so an unexpected
// payload makes them fail. On failure out is left untouched.
int _service_client_ioctrl_exact(service_client *client, uint32_t command, const void *payload,
                                 uint32_t payload_size, void *out, uint32_t expected)
{
    if (debug_verbose) {
        debug_printf("_service_client_ioctrl %u, s %u r %u\n", command, payload_size, expected);
    }
    uint8_t *reply = _service_client_request(client, command, payload, payload_size);
    return _service_client_take(client, reply, out, expected, nullptr, true);
}

// The 40 bytes of a file-information reply, or every value not available.
void _service_client_file_info(service_client *client, uint32_t command, const void *payload, uint32_t size,
                               file_info *out)
{
    uint8_t bytes[SERVICE_FILE_INFO_SIZE];
    uint32_t length = 0;
    // A short reply passes the call, so its length is tested here as well; otherwise unset bytes
    // would be decoded.
    if (_service_client_ioctrl(client, command, payload, size, bytes, sizeof bytes, &length) &&
        length == SERVICE_FILE_INFO_SIZE) {
        service_file_info_get(bytes, out);
    } else {
        file_info_init(out);
    }
}

// Sends the path with its NUL, directly followed by the read data: for "C:" the data starts at
// byte 3, so the receiver finds it by the end of the string. Returns the new monitor's id, or
// 0xFFFFFFFF when the command fails or the reply is not 4 bytes long.
uint32_t _service_client_monitor_add(service_client *client, uint32_t command, const char *path,
                                     const void *data, uint32_t data_size)
{
    uint32_t path_size = (uint32_t)std::strlen(path) + 1;
    uint8_t *payload = (uint8_t *)mem_alloc(path_size + data_size);
    std::memcpy(payload, path, path_size);
    std::memcpy(payload + path_size, data, data_size);
    uint8_t id[4];
    uint32_t length = 0;
    int ok = _service_client_ioctrl(client, command, payload, path_size + data_size, id, sizeof id, &length);
    mem_free(payload);
    if (!ok || length != 4) return 0xFFFFFFFF;
    return service_get_u32(id);
}

// A monitor id, 4 bytes of gap, then the data: the request of 33, 34, 65 and 66.
uint32_t _service_client_monitor_payload(uint8_t *payload, uint32_t monitor_id, const void *data,
                                         uint32_t size)
{
    // Clearing the gap keeps leftover stack bytes from being sent. The caller's buffer must have
    // room for SERVICE_MONITOR_DATA_OFFSET + size bytes.
    std::memset(payload, 0, SERVICE_MONITOR_DATA_OFFSET);
    service_put_u32(payload, monitor_id);
    std::memcpy(payload + SERVICE_MONITOR_DATA_OFFSET, data, size);
    return SERVICE_MONITOR_DATA_OFFSET + size;
}

int _service_client_id_command(service_client *client, uint32_t command, uint32_t monitor_id)
{
    uint8_t payload[4];
    service_put_u32(payload, monitor_id);
    return _service_client_ioctrl_exact(client, command, payload, sizeof payload, nullptr, 0);
}

// Walks one chunk of records of either kind where it arrived; false on a truncated record.
template <typename Record, typename Proc, typename Get>
int _service_client_enum_read(service_client *client, uint32_t command, void *user_data, Proc proc, Get get)
{
    if (debug_verbose) {
        debug_printf("_service_client_ioctrl %u, s %u r %u\n", command, 0u,
                     SERVICE_CHUNK_DATA_BYTES + SERVICE_MESSAGE_HEADER_SIZE);
    }
    // The request lock is free again once the reply is here, so the record callback may itself
    // send requests on this client.
    uint8_t *reply = _service_client_request(client, command, nullptr, 0);
    const uint8_t *records = nullptr;
    uint32_t length = 0;
    int result = _service_client_check(reply, SERVICE_CHUNK_DATA_BYTES + SERVICE_MESSAGE_HEADER_SIZE, false,
                                       &records, &length);
    uint32_t at = 0;
    // An empty chunk counts as a success without records. A truncated record ends the walk with 0,
    // but the records before it have already gone to the callback.
    while (result && at < length) {
        Record r;
        uint32_t size = 0;
        // On success, get must set a size above 0, or the loop would stay on the same record.
        if (!get(records + at, length - at, &r, &size)) {
            SetLastError(ERROR_INVALID_DATA);
            result = 0;
            break;
        }
        proc(user_data, &r);
        at += size;
    }
    // Released only after the walk, since records are read in place. A callback that needs data
    // for longer has to copy it.
    _service_client_release(client, reply);
    return result;
}

}

uint8_t *_service_client_request(service_client *client, uint32_t command, const void *payload,
                                 uint32_t payload_size)
{
    // Held until the reply is taken, so requests from several threads take turns and a reply
    // belongs to the one request under way. The caller owns the returned buffer and gives it to
    // _service_client_release; null means that the connection has ended.
    EnterCriticalSection(&client->request_lock);
    if (os_event_is_set(client->stop_event)) {
        LeaveCriticalSection(&client->request_lock);
        return nullptr;
    }
    uint32_t size = payload_size + SERVICE_MESSAGE_HEADER_SIZE;
    _request_node *node = (_request_node *)mem_alloc(sizeof(_request_node) + size);
    uint8_t *message = (uint8_t *)(node + 1);
    service_message_put_header(message, payload_size, command);
    // The payload is copied, so the caller's buffer is free once the request returns, even if the
    // node was not sent before a failure.
    if (payload_size) std::memcpy(message + SERVICE_MESSAGE_HEADER_SIZE, payload, payload_size);
    node->next = nullptr;
    node->cursor = message;
    node->left = size;
    EnterCriticalSection(&client->queue_lock);
    // The node must be linked before wake_event is set, or the I/O thread could look at an empty
    // queue and go back to sleep.
    if (client->queue_tail) {
        client->queue_tail->next = node;
    } else {
        client->queue_head = node;
    }
    client->queue_tail = node;
    LeaveCriticalSection(&client->queue_lock);
    SetEvent(client->wake_event);
    uint8_t *reply = nullptr;
    // The reply slot is looked at before the stop event: the I/O thread may take a reply and then
    // fail on the next message before this thread wakes, and the reply it took is still ours.
    for (;;) {
        EnterCriticalSection(&client->queue_lock);
        reply = client->reply;
        client->reply = nullptr;
        LeaveCriticalSection(&client->queue_lock);
        if (reply || os_event_is_set(client->stop_event)) break;
        HANDLE handles[2] = {client->reply_event, client->stop_event};
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        // Reset before the slot is looked at again: a reply stored in the meantime is found there
        // even though its signal is gone. stop_event is left set for later requests.
        ResetEvent(client->reply_event);
    }
    LeaveCriticalSection(&client->request_lock);
    return reply;
}

// Returns a client whose server speaks the same protocol version, or null. The callback can
// already run before this returns, for example when the connection breaks during the version
// query, so context must be ready for use beforehand.
service_client *service_client_connect(service_client_callback callback, void *context)
{
    utf8_buf name;
    utf8_buf_init(&name);
    if (service_pipe_name && *service_pipe_name) {
        utf8_buf_copy_utf8(&name, service_pipe_name);
    } else {
        service_pipe_get_default_name(&name);
    }
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, name.buf);
    utf8_buf_kill(&name);
    service_client *result = nullptr;
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms.
    while (GetTickCount() - start < _service_client_connect_window_ms) {
        // Overlapped mode lets one thread keep a read open while it writes. A blocking read would
        // hold the thread, and a request queued meanwhile would not go out.
        HANDLE pipe = CreateFileW(wide.buf, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            debug_printf("Open pipe failed %d\n", (int)GetLastError());
            // Waiting makes sense only if the installed service may still open its pipe; without
            // such a service the first failed open ends the attempt.
            if (!service_is_installed()) break;
            Sleep(_service_client_retry_pause_ms);
            continue;
        }
        service_client *client = (service_client *)mem_alloc(sizeof(service_client));
        // Zero is the starting state of the queue, the reply slot, the spare, the staging bounds
        // and the pending flags.
        std::memset(client, 0, sizeof *client);
        client->pipe = pipe;
        client->ahead = (uint8_t *)mem_alloc(_AHEAD_BYTES);
        InitializeCriticalSection(&client->queue_lock);
        InitializeCriticalSection(&client->request_lock);
        InitializeCriticalSection(&client->notify_lock);
        client->write_overlapped.hEvent = os_event_create();
        client->read_overlapped.hEvent = os_event_create();
        client->stop_event = os_event_create();
        client->wake_event = os_event_create();
        client->reply_event = os_event_create();
        client->callback = callback;
        client->context = context;
        // The thread uses the locks, the events and the callback at once, so it is created after
        // all of them.
        client->thread = os_thread_create(_service_client_thread_proc, client);
        // The first full exchange, which needs the running thread. A wrong version or a failed
        // query destroys the client and is not tried again, even if time is left.
        if (service_client_get_version(client)) {
            result = client;
        } else {
            service_client_destroy(client);
        }
        break;
    }
    wchar_buf_kill(&wide);
    return result;
}

// Ends the thread, then frees what is left. No other thread may be inside a request or start one,
// since the locks are deleted here. After the join no further callback comes.
void service_client_destroy(service_client *client)
{
    if (!client) return;
    debug_color_printf(DEBUG_GREEN, "disconnected from server\n");
    // stop_event first: the thread wakes through wake_event and must then find the stop already
    // set.
    SetEvent(client->stop_event);
    SetEvent(client->wake_event);
    // Everything below was in use by the thread, so nothing may be closed or freed before it has
    // ended.
    os_thread_join(client->thread, INFINITE);
    CloseHandle(client->stop_event);
    CloseHandle(client->wake_event);
    CloseHandle(client->reply_event);
    CloseHandle(client->write_overlapped.hEvent);
    CloseHandle(client->read_overlapped.hEvent);
    CloseHandle(client->pipe);
    // Requests that were queued but not fully written when the connection ended.
    while (client->queue_head) {
        _request_node *next = client->queue_head->next;
        mem_free(client->queue_head);
        client->queue_head = next;
    }
    // A message that was only partly received.
    if (client->message) mem_free(client->message);
    if (client->reply) mem_free(client->reply);
    if (client->spare) mem_free(client->spare);
    mem_free(client->ahead);
    DeleteCriticalSection(&client->queue_lock);
    DeleteCriticalSection(&client->request_lock);
    DeleteCriticalSection(&client->notify_lock);
    mem_free(client);
}

int service_client_get_version(service_client *client)
{
    uint8_t version[4];
    uint32_t length = 0;
    if (!_service_client_ioctrl(client, SERVICE_SERVER_COMMAND_GET_VERSION, nullptr, 0, version,
                                sizeof version, &length)) {
        return 0;
    }
    // Versions must be equal; a newer server is refused just like an older one.
    return length == 4 && service_get_u32(version) == SERVICE_SERVER_VERSION;
}

// The path goes out with its NUL, so "C:" makes a payload of 3 bytes.
int service_client_open_volume(service_client *client, const char *path)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_OPEN_VOLUME, path,
                                        (uint32_t)std::strlen(path) + 1, nullptr, 0);
}

void service_client_close_volume(service_client *client)
{
    _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_CLOSE_VOLUME, nullptr, 0, nullptr, 0);
}

// The payload is copied straight into the structure, so the layout of ntfs_volume_info has to
// match the wire format. The same holds for the journal structures below.
int service_client_ntfs_get_volume_info(service_client *client, ntfs_volume_info *out)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_NTFS_GET_VOLUME_INFO, nullptr, 0, out,
                                        SERVICE_VOLUME_INFO_SIZE);
}

// Fetches one chunk and hands its records to proc. Each call is a new request; the enumeration
// must have been started with its own command before.
int service_client_ntfs_enum_mft_read(service_client *client, void *user_data, ntfs_enum_record_proc proc)
{
    return _service_client_enum_read<ntfs_enum_record>(client, SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT_READ,
                                                       user_data, proc, service_ntfs_record_get);
}

int service_client_refs_enum_read(service_client *client, void *user_data, refs_enum_record_proc proc)
{
    return _service_client_enum_read<refs_enum_record>(client, SERVICE_SERVER_COMMAND_REFS_ENUM_READ,
                                                       user_data, proc, service_refs_record_get);
}

// Starts the enumeration, then fetches chunks until one fails. The end of the data, a broken
// connection and a damaged record all end the loop alike, and the caller is not told which it was.
void service_client_ntfs_enum_mft(service_client *client, uint32_t flags, void *user_data,
                                  ntfs_enum_record_proc proc)
{
    uint8_t payload[4];
    service_put_u32(payload, flags);
    if (!_service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT, payload, 4, nullptr, 0))
        return;
    while (service_client_ntfs_enum_mft_read(client, user_data, proc)) {
    }
}

// Writes out only after a reply of exactly 8 bytes.
int service_client_refs_get_serial_number(service_client *client, uint64_t *out)
{
    uint8_t bytes[8];
    if (!_service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_REFS_GET_SERIAL_NUMBER, nullptr, 0,
                                      bytes, 8)) {
        return 0;
    }
    *out = service_get_u64(bytes);
    return 1;
}

// Same course as for NTFS: flags first, then chunk after chunk until a read fails. Names in the
// records lie in the reply buffer and are gone after the callback.
void service_client_refs_enum(service_client *client, uint32_t flags, void *user_data,
                              refs_enum_record_proc proc)
{
    uint8_t payload[4];
    service_put_u32(payload, flags);
    if (!_service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_REFS_ENUM, payload, 4, nullptr, 0))
        return;
    while (service_client_refs_enum_read(client, user_data, proc)) {
    }
}

int service_client_ntfs_query_usn_journal(service_client *client, os_usn_journal_data *out)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_NTFS_QUERY_USN_JOURNAL, nullptr, 0,
                                        out, SERVICE_JOURNAL_DATA_SIZE);
}

int service_client_refs_query_usn_journal(service_client *client, os_usn_journal_data *out)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_REFS_QUERY_USN_JOURNAL, nullptr, 0,
                                        out, SERVICE_JOURNAL_DATA_SIZE);
}

int service_client_ntfs_query_or_create_usn_journal(service_client *client, os_usn_journal_data *out)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_NTFS_QUERY_OR_CREATE_USN_JOURNAL,
                                        nullptr, 0, out, SERVICE_JOURNAL_DATA_SIZE);
}

int service_client_refs_query_or_create_usn_journal(service_client *client, os_usn_journal_data *out)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_REFS_QUERY_OR_CREATE_USN_JOURNAL,
                                        nullptr, 0, out, SERVICE_JOURNAL_DATA_SIZE);
}

// The reply may be shorter than capacity. One that is longer fails as a whole with
// ERROR_INSUFFICIENT_BUFFER, and out_length is written only on success.
int service_client_ntfs_read_usn_journal(service_client *client, const os_usn_read_v0 *data, void *out,
                                         DWORD capacity, DWORD *out_length)
{
    uint32_t length = 0;
    int ok = _service_client_ioctrl(client, SERVICE_SERVER_COMMAND_NTFS_READ_USN_JOURNAL_DATA, data,
                                    SERVICE_READ_V0_SIZE, out, capacity, &length);
    if (ok && out_length) *out_length = length;
    return ok;
}

// The ReFS request carries the v1 form of the read data, so its payload size differs from the NTFS
// one; data and size constant must be changed together.
int service_client_refs_read_usn_journal(service_client *client, const os_usn_read_v1 *data, void *out,
                                         DWORD capacity, DWORD *out_length)
{
    uint32_t length = 0;
    int ok = _service_client_ioctrl(client, SERVICE_SERVER_COMMAND_REFS_READ_USN_JOURNAL_DATA, data,
                                    SERVICE_READ_V1_SIZE, out, capacity, &length);
    if (ok && out_length) *out_length = length;
    return ok;
}

// Like the plain journal read, but the payload starts with the monitor id, and the read data
// follows at SERVICE_MONITOR_DATA_OFFSET.
int service_client_ntfs_monitor_read_usn_journal(service_client *client, uint32_t monitor_id,
                                                 const os_usn_read_v0 *data, void *out, DWORD capacity,
                                                 DWORD *out_length)
{
    uint8_t payload[SERVICE_MONITOR_DATA_OFFSET + SERVICE_READ_V0_SIZE];
    uint32_t size = _service_client_monitor_payload(payload, monitor_id, data, SERVICE_READ_V0_SIZE);
    uint32_t length = 0;
    int ok = _service_client_ioctrl(client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_READ_USN_JOURNAL_DATA,
                                    payload, size, out, capacity, &length);
    if (ok && out_length) *out_length = length;
    return ok;
}

int service_client_refs_monitor_read_usn_journal(service_client *client, uint32_t monitor_id,
                                                 const os_usn_read_v1 *data, void *out, DWORD capacity,
                                                 DWORD *out_length)
{
    uint8_t payload[SERVICE_MONITOR_DATA_OFFSET + SERVICE_READ_V1_SIZE];
    uint32_t size = _service_client_monitor_payload(payload, monitor_id, data, SERVICE_READ_V1_SIZE);
    uint32_t length = 0;
    int ok = _service_client_ioctrl(client, SERVICE_SERVER_COMMAND_REFS_MONITOR_READ_USN_JOURNAL_DATA,
                                    payload, size, out, capacity, &length);
    if (ok && out_length) *out_length = length;
    return ok;
}

// Reports no result; after a failure, out holds the unknown values from file_info_init.
void service_client_ntfs_get_file_info(service_client *client, uint64_t frn, file_info *out)
{
    uint8_t payload[8];
    service_put_u64(payload, frn);
    _service_client_file_info(client, SERVICE_SERVER_COMMAND_NTFS_GET_FILE_INFO, payload, sizeof payload,
                              out);
}

// Unlike the NTFS call, this one tells success from failure. out is filled in either case, with
// unknown values on failure.
int service_client_refs_get_file_info(service_client *client, refs_file_id id, file_info *out)
{
    uint8_t payload[16];
    service_put_u64(payload, id.low);
    service_put_u64(payload + 8, id.high);
    uint8_t bytes[SERVICE_FILE_INFO_SIZE];
    if (!_service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_REFS_GET_FILE_INFO, payload,
                                      sizeof payload, bytes, SERVICE_FILE_INFO_SIZE)) {
        file_info_init(out);
        return 0;
    }
    service_file_info_get(bytes, out);
    return 1;
}

void service_client_ntfs_monitor_get_file_info(service_client *client, uint32_t monitor_id, uint64_t frn,
                                               file_info *out)
{
    // Monitor id and gap take 8 bytes and the file number another 8, which fills the 16 exactly.
    uint8_t payload[16];
    uint8_t frn_bytes[8];
    service_put_u64(frn_bytes, frn);
    uint32_t size = _service_client_monitor_payload(payload, monitor_id, frn_bytes, 8);
    _service_client_file_info(client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_GET_FILE_INFO, payload, size, out);
}

void service_client_refs_monitor_get_file_info(service_client *client, uint32_t monitor_id, refs_file_id id,
                                               file_info *out)
{
    // The file id follows the monitor id directly here.
    uint8_t payload[20];
    // Bytes 0 to 3 hold the monitor id, 4 to 11 the low half and 12 to 19 the high half, 20 in
    // all. _service_client_monitor_payload does not fit here, as it would insert the gap.
    service_put_u32(payload, monitor_id);
    service_put_u64(payload + 4, id.low);
    service_put_u64(payload + 12, id.high);
    _service_client_file_info(client, SERVICE_SERVER_COMMAND_REFS_MONITOR_GET_FILE_INFO, payload,
                              sizeof payload, out);
}

// The returned id names this monitor in the later resume, stop, restart and read calls; check it
// against 0xFFFFFFFF first.
uint32_t service_client_ntfs_monitor_add(service_client *client, const char *path, const os_usn_read_v0 *data)
{
    return _service_client_monitor_add(client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_ADD, path, data,
                                       SERVICE_READ_V0_SIZE);
}

uint32_t service_client_refs_monitor_add(service_client *client, const char *path, const os_usn_read_v1 *data)
{
    return _service_client_monitor_add(client, SERVICE_SERVER_COMMAND_REFS_MONITOR_ADD, path, data,
                                       SERVICE_READ_V1_SIZE);
}

// Sends a new set of read data for a monitor that already exists, in the same layout as a monitor
// read, and expects an empty reply.
int service_client_ntfs_monitor_resume(service_client *client, uint32_t monitor_id,
                                       const os_usn_read_v0 *data)
{
    uint8_t payload[SERVICE_MONITOR_DATA_OFFSET + SERVICE_READ_V0_SIZE];
    uint32_t size = _service_client_monitor_payload(payload, monitor_id, data, SERVICE_READ_V0_SIZE);
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_RESUME, payload, size,
                                        nullptr, 0);
}

int service_client_refs_monitor_resume(service_client *client, uint32_t monitor_id,
                                       const os_usn_read_v1 *data)
{
    uint8_t payload[SERVICE_MONITOR_DATA_OFFSET + SERVICE_READ_V1_SIZE];
    uint32_t size = _service_client_monitor_payload(payload, monitor_id, data, SERVICE_READ_V1_SIZE);
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_REFS_MONITOR_RESUME, payload, size,
                                        nullptr, 0);
}

int service_client_ntfs_monitor_stop(service_client *client, uint32_t monitor_id)
{
    return _service_client_id_command(client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_STOP, monitor_id);
}

int service_client_ntfs_monitor_restart(service_client *client, uint32_t monitor_id)
{
    return _service_client_id_command(client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_RESTART, monitor_id);
}

int service_client_ntfs_monitor_unregister_device_notification(service_client *client, uint32_t monitor_id)
{
    return _service_client_id_command(
        client, SERVICE_SERVER_COMMAND_NTFS_MONITOR_UNREGISTER_DEVICE_NOTIFICATION, monitor_id);
}

int service_client_refs_monitor_stop(service_client *client, uint32_t monitor_id)
{
    return _service_client_id_command(client, SERVICE_SERVER_COMMAND_REFS_MONITOR_STOP, monitor_id);
}

int service_client_refs_monitor_restart(service_client *client, uint32_t monitor_id)
{
    return _service_client_id_command(client, SERVICE_SERVER_COMMAND_REFS_MONITOR_RESTART, monitor_id);
}

int service_client_refs_monitor_unregister_device_notification(service_client *client, uint32_t monitor_id)
{
    return _service_client_id_command(
        client, SERVICE_SERVER_COMMAND_REFS_MONITOR_UNREGISTER_DEVICE_NOTIFICATION, monitor_id);
}

int service_client_monitor_start_all(service_client *client)
{
    EnterCriticalSection(&client->notify_lock);
    // Raised before the command goes out, because notifications may come in ahead of its reply and
    // would be dropped while the flag is 0. The flag stays raised if the command fails.
    client->notify = 1;
    LeaveCriticalSection(&client->notify_lock);
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_MONITOR_START_ALL, nullptr, 0, nullptr,
                                        0);
}

int service_client_monitor_clear_all(service_client *client)
{
    debug_printf("service client monitor clear all\n");
    EnterCriticalSection(&client->notify_lock);
    // Lowered first, so that notifications arriving while the command is under way are read and
    // dropped. The flag stays 0 until service_client_monitor_start_all is called again.
    client->notify = 0;
    LeaveCriticalSection(&client->notify_lock);
    debug_printf("service client monitor clear all2 \n");
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_MONITOR_CLEAR_ALL, nullptr, 0, nullptr,
                                        0);
}

int service_client_monitor_retry_soon(service_client *client)
{
    return _service_client_ioctrl_exact(client, SERVICE_SERVER_COMMAND_MONITOR_RETRY_SOON, nullptr, 0,
                                        nullptr, 0);
}
