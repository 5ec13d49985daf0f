// The pipe service: one thread waits on every connection, listening instance, monitor and the
// control handler's wake-up, and serves each connection one request at a time. The service reads
// bytes from any local process, so what a client sends bounds nothing but its own connection.
#include "base/list.h"
#include "volume/service_server.h"

#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <winioctl.h>

#include <cstring>

#include "volume/debug_banner.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "volume/refs.h"
#include "volume/service.h"
#include "volume/service_protocol.h"
#include "volume/service_server_internal.h"

// Runs the pipe service from one loop. Each turn handles queued device events, admits new clients,
// then visits the connections to flush replies, read requests and poll monitors, and last sleeps
// on the handles it collected. A request goes from _service_server_read, which assembles the
// message, through _service_server_command to a handler that queues a reply or sets `drop`; the
// loop frees dropped connections. This global is the state they share: the connection list belongs
// to the loop's thread, while the control handler touches only the device queue, under queue_lock,
// the two events and the status handle, which _service_server_main sets up before the loop.
_service_server_state _service_server;
// All times in this file come through this pointer. The count has 32 bits and wraps after about 49
// days, so elapsed time is taken as an unsigned difference, which stays right across the wrap:
// start 0xFFFFFFF0 and now 0x10 give 32 ms.
DWORD (*_service_server_tick)() = GetTickCount;
// service_server_run may replace this from the environment; it must not become 0, or a connection
// would count as idle at its first visit.
DWORD _service_server_idle_timeout_ms = SERVICE_SERVER_IDLE_TIMEOUT_MS;
BOOL(WINAPI *_service_server_set_status)
(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) = SetServiceStatus;

namespace {

// An access list with one entry in SDDL: allow (A) generic read and write (GRGW) to authenticated
// users (AU). It applies when the caller gave no descriptor of its own.
constexpr const char *DEFAULT_SECURITY_DESCRIPTOR = "D:(A;OICI;GRGW;;;AU)";
constexpr DWORD RETRY_LISTEN_MS = 1000;
// Added to each finite sleep, so that the loop wakes after a deadline and not just before it, when
// it would find nothing due and sleep again for a moment. A deadline 5 ms away sleeps 22 ms.
constexpr DWORD WAIT_SLACK_MS = 17;
// The longest sleep when the wait set could not take all handles: those left out cannot wake the
// loop, so their connections are looked at once a second instead.
constexpr DWORD WAIT_SET_FULL_MS = 1000;
// One allocation holds the chunk's own fields and, right behind them, the record bytes.
// _reply_chunk sends from `header` straight on into the data, so those 8 bytes must stay the last
// ones of the struct, with no padding after them.
constexpr uint32_t CHUNK_BLOCK_BYTES = sizeof(_service_server_chunk) + SERVICE_CHUNK_DATA_BYTES;
// Messages one connection may have served in one visit before the others get their turn.
constexpr int32_t MESSAGES_PER_VISIT = 16;

// A null text stays null, which later selects the default; otherwise the caller owns the copy and
// frees it with mem_free.
char *_copy_or_null(const char *text)
{
    return text ? utf8_alloc(text) : nullptr;
}

// Frees the chunks no client has fetched, then the collector. Chunks already handed to the reply
// queue are no longer linked here, so they are not freed twice. Null is accepted, because most
// closes find no enumeration to free.
void _collector_free(_service_server_collector *collector)
{
    if (!collector) return;
    while (collector->first) {
        _service_server_chunk *next = collector->first->next;
        mem_free(collector->first);
        collector->first = next;
    }
    mem_free(collector);
}

_service_server_collector *_collector_new()
{
    // Zeroed, so `last` is null and the first record makes the first chunk; an enumeration without
    // records leaves no chunk at all.
    _service_server_collector *collector = (_service_server_collector *)mem_alloc(sizeof *collector);
    std::memset(collector, 0, sizeof *collector);
    return collector;
}

// Room for `size` bytes at the end of the last chunk.
uint8_t *_collector_room(_service_server_collector *collector, uint32_t size)
{
    // A record is never split over two chunks. With 100 bytes left and a record of 120, a new
    // chunk begins and the 100 bytes stay unused; they are not sent, since a reply ends at
    // `write`. A new chunk is not tested against `size`, so a record must fit into
    // SERVICE_CHUNK_DATA_BYTES. The null test comes first because `end` means nothing before there
    // is a chunk.
    if (!collector->last || (uint32_t)(collector->end - collector->last->write) < size) {
        _service_server_chunk *chunk = (_service_server_chunk *)mem_alloc(CHUNK_BLOCK_BYTES);
        chunk->next = nullptr;
        chunk->write = (uint8_t *)(chunk + 1);
        if (collector->last) {
            collector->last->next = chunk;
        } else {
            collector->first = chunk;
        }
        collector->last = chunk;
        collector->end = (uint8_t *)chunk + CHUNK_BLOCK_BYTES;
    }
    uint8_t *at = collector->last->write;
    collector->last->write += size;
    return at;
}

void _service_server_ntfs_enum_record_proc(void *user_data, const ntfs_enum_record *r)
{
    // The enumeration passes back the collector it was given as user_data. The record goes into
    // its wire form at once, so reading the chunks later needs no further conversion.
    _service_server_collector *collector = (_service_server_collector *)user_data;
    service_ntfs_record_put(_collector_room(collector, service_ntfs_record_size(r->name_len)), r);
}

void _service_server_refs_enum_record_proc(void *user_data, const refs_enum_record *r)
{
    _service_server_collector *collector = (_service_server_collector *)user_data;
    service_refs_record_put(_collector_room(collector, service_refs_record_size(r->name_len)), r);
}

// The next chunk as a reply, or error 259 once none is left.
void _reply_chunk(service_connection *c, _service_server_collector *collector)
{
    _service_server_chunk *chunk = collector->first;
    // The empty collector stays with the connection, so further reads get the same error until the
    // volume is closed.
    if (!chunk) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        _service_server_reply_error(c);
        return;
    }
    // Unlinked before it is queued: the reply queue takes the chunk over and may already have
    // freed it when the call below returns.
    collector->first = chunk->next;
    // Without this, `last` would point at a chunk that the reply queue frees.
    if (collector->last == chunk) collector->last = nullptr;
    uint8_t *data = (uint8_t *)(chunk + 1);
    // The chunk is sent where it lies, without a copy. The header is written into its own field in
    // front of the data, and the block to free is the whole chunk.
    _service_server_queue_reply(c, chunk, chunk->header, SERVICE_SERVER_REPLY_OK,
                                (uint32_t)(chunk->write - data));
}

void _reply_file_info(service_connection *c, const file_info *fi)
{
    uint8_t bytes[SERVICE_FILE_INFO_SIZE];
    service_file_info_put(bytes, fi);
    _service_server_reply(c, SERVICE_SERVER_REPLY_OK, bytes, sizeof bytes);
}

// A synchronous journal read for a client. The read never waits: with BytesToWaitForMore or a
// time-out the only thread would stop every client until a record appears.
void _reply_journal_read(service_connection *c, HANDLE volume, int refs, const uint8_t *data, bool monitor)
{
    // The V1 layout serves both file systems: the 40 bytes of an NTFS request fill its beginning
    // and the rest stays zero. The caller has checked that `data` holds 40 or 48 bytes. Copying
    // also gives the request the alignment that the message buffer does not promise.
    os_usn_read_v1 request;
    std::memset(&request, 0, sizeof request);
    std::memcpy(&request, data, refs ? SERVICE_READ_V1_SIZE : SERVICE_READ_V0_SIZE);
    request.timeout = 0;
    request.bytes_to_wait_for_more = 0;
    uint8_t *buffer = (uint8_t *)mem_alloc(SERVICE_JOURNAL_READ_BYTES);
    DWORD returned = 0;
    // Without an OVERLAPPED the call returns only when the read is finished, so the buffer can be
    // used and freed here.
    bool ok =
        refs ? os_usn_journal_read(volume, &request, buffer, SERVICE_JOURNAL_READ_BYTES, &returned, nullptr)
             : os_device_io_control(volume, FSCTL_READ_USN_JOURNAL, &request, SERVICE_READ_V0_SIZE, buffer,
                                    SERVICE_JOURNAL_READ_BYTES, &returned, nullptr) != 0;
    if (ok) {
        if (monitor && refs) {
            debug_printf("SERVICE_SERVER_COMMAND_REFS_MONITOR_READ_USN_JOURNAL_DATA read ok %d\n",
                         (int)returned);
        }
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, buffer, returned);
    } else {
        // Saved and put back around the debug output, which may change the last error that
        // _service_server_reply_error is about to read.
        DWORD error = GetLastError();
        if (monitor) debug_printf("DeviceIoControl failed %d\n", (int)error);
        SetLastError(error);
        _service_server_reply_error(c);
    }
    // The reply has its own copy of these bytes, even when its write is still pending.
    mem_free(buffer);
}

void _reply_journal_query(service_connection *c, uint32_t command)
{
    os_usn_journal_data data;
    // Cleared first, so that bytes the query does not fill go out as zero and not as leftovers of
    // the stack.
    std::memset(&data, 0, sizeof data);
    bool ok;
    if (command == SERVICE_SERVER_COMMAND_NTFS_QUERY_OR_CREATE_USN_JOURNAL) {
        ok = os_usn_journal_query_or_create(c->volume, &data);
    } else if (command == SERVICE_SERVER_COMMAND_REFS_QUERY_OR_CREATE_USN_JOURNAL) {
        ok = os_usn_journal_query_or_create_refs(c->volume, &data);
    } else {
        // The plain queries of NTFS and ReFS both end here. On failure nothing may come between
        // this call and the error reply, which sends the thread's last error.
        ok = os_usn_journal_query(c->volume, &data);
    }
    if (ok) {
        // The structure is sent just as it lies in memory, so its layout is part of the wire
        // format.
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, &data, sizeof data);
    } else {
        _service_server_reply_error(c);
    }
}

void _reply_u32(service_connection *c, uint32_t value)
{
    uint8_t bytes[4];
    service_put_u32(bytes, value);
    _service_server_reply(c, SERVICE_SERVER_REPLY_OK, bytes, 4);
}

// The monitor a request names, or null (the connection is then dropped).
usn_monitor *_monitor_of(service_connection *c, int refs, const uint8_t *payload, uint32_t payload_size)
{
    // The payload begins with the monitor id, an index into the table of this connection; a client
    // can therefore reach its own monitors only. With a count of 3 the ids 0 to 2 pass and 3 is
    // refused.
    if (payload_size < 4) return nullptr;
    uint32_t id = service_get_u32(payload);
    usn_monitor_table *table = refs ? &c->refs_monitors : &c->ntfs_monitors;
    if (id >= table->count) return nullptr;
    return table->monitors[id];
}

void _monitor_add_command(service_connection *c, int refs, const char *payload, uint32_t payload_size)
{
    // The payload is a volume path with its NUL, followed directly by the journal read request, 48
    // bytes for ReFS or 40 for NTFS.
    uint32_t data_size = refs ? SERVICE_READ_V1_SIZE : SERVICE_READ_V0_SIZE;
    // Must come before the strlen below: it proves that a NUL lies within the payload. A wrong
    // path is answered with an error and the connection lives on, while a message that is too
    // short drops it.
    if (!_service_server_is_volume_path(payload, payload_size)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        _service_server_reply_error(c);
        return;
    }
    // An accepted path has 48 characters, so this is 49, and the payload must hold at least 89
    // bytes for NTFS or 97 for ReFS. The request behind the path therefore starts at an odd
    // offset.
    uint32_t path_size = (uint32_t)std::strlen(payload) + 1;
    if (payload_size < path_size + data_size) {
        c->drop = 1;
        return;
    }
    debug_printf(refs ? "%d: add refs monitor %s\n" : "%d: add ntfs monitor %s\n", (int)c->id, payload);
    uint32_t id = _service_server_monitor_add(c, refs, payload, payload + path_size);
    // All bits set is the mark for a monitor that was not added; any other value is the id the
    // client uses from now on.
    if (id == 0xFFFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        _service_server_reply_error(c);
        return;
    }
    _reply_u32(c, id);
}

// Commands 33 to 38 and 65 to 70; `base` is 32 or 64.
void _monitor_command(service_connection *c, uint32_t command, const uint8_t *payload, uint32_t payload_size)
{
    // Works because the ReFS monitor commands, from 64 on, lie above all NTFS ones. Subtracting
    // the base gives both families the same operation numbers: 35 - 32 and 67 - 64 are both 3, the
    // file information.
    int refs = command >= SERVICE_SERVER_COMMAND_REFS_MONITOR_ADD;
    uint32_t base = refs ? SERVICE_SERVER_COMMAND_REFS_MONITOR_ADD : SERVICE_SERVER_COMMAND_NTFS_MONITOR_ADD;
    uint32_t op = command - base;
    uint32_t data_size = refs ? SERVICE_READ_V1_SIZE : SERVICE_READ_V0_SIZE;
    uint32_t size = payload_size + SERVICE_MESSAGE_HEADER_SIZE;
    bool size_ok;
    switch (op) {
    case 1:
    // Here the request starts at payload offset 8, so the payload needs 48 bytes for NTFS or 56
    // for ReFS; a longer one is accepted.
    case 2: size_ok = payload_size >= SERVICE_MONITOR_DATA_OFFSET + data_size; break;
    // Whole message sizes. ReFS has 8 header bytes, a 4-byte monitor id and a 16-byte file id, 28
    // in all. NTFS has 8, 4, 4 bytes of padding and an 8-byte file id, 24 in all.
    case 3: size_ok = size == (refs ? 28u : 24u); break;
    // The header and a monitor id, nothing else.
    default: size_ok = size == 12; break;
    }
    // The size is judged before the payload is looked at. A wrong size and an unknown monitor both
    // end in a drop without a reply.
    usn_monitor *m = size_ok ? _monitor_of(c, refs, payload, payload_size) : nullptr;
    if (!m) {
        if (size_ok && op == 2) debug_printf("invalid monitor index %u\n", service_get_u32(payload));
        c->drop = 1;
        return;
    }
    switch (op) {
    case 1:
        debug_printf(refs ? "RESUME REFS %d %d\n" : "RESUME NTFS %d %d\n", (int)m->id, (int)m->state);
        _service_server_monitor_resume(m, payload + SERVICE_MONITOR_DATA_OFFSET);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case 2:
    case 3:
        // The read and the file information both use the monitor's read_handle, which may be used
        // only after this call has succeeded.
        if (!_service_server_monitor_open_read(m)) {
            DWORD error = GetLastError();
            debug_printf("open monitor volume %d\n", (int)error);
            SetLastError(error);
            _service_server_reply_error(c);
            break;
        }
        if (op == 2) {
            _reply_journal_read(c, m->read_handle, refs, payload + SERVICE_MONITOR_DATA_OFFSET, true);
        } else {
            file_info fi;
            if (refs) {
                // The two halves of the ReFS id follow the monitor id directly, at offsets 4 and
                // 12, without the padding that puts the NTFS id at 8.
                refs_file_id id = {service_get_u64(payload + 4), service_get_u64(payload + 12)};
                refs_get_file_info(m->read_handle, id, &fi);
            } else {
                ntfs_get_file_info(m->read_handle, service_get_u64(payload + 8), &fi);
            }
            _reply_file_info(c, &fi);
        }
        break;
    case 4:
        _service_server_monitor_stop(m);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case 5:
        _service_server_monitor_restart(m);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    // Operation 6, the unregister: _service_server_command lets only operations 1 to 6 come here.
    default:
        _service_server_monitor_unregister(m);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    }
}

void _volume_command(service_connection *c, uint32_t command, const uint8_t *payload, uint32_t payload_size)
{
    uint32_t size = payload_size + SERVICE_MESSAGE_HEADER_SIZE;
    // All the commands below need the volume that OPEN_VOLUME stored; a client that sends one
    // without it has broken the order and is dropped.
    if (c->volume == INVALID_HANDLE_VALUE) {
        c->drop = 1;
        return;
    }
    switch (command) {
    case SERVICE_SERVER_COMMAND_CLOSE_VOLUME:
        _service_server_close_volume(c);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case SERVICE_SERVER_COMMAND_NTFS_QUERY_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_NTFS_QUERY_OR_CREATE_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_REFS_QUERY_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_REFS_QUERY_OR_CREATE_USN_JOURNAL: _reply_journal_query(c, command); break;
    case SERVICE_SERVER_COMMAND_NTFS_READ_USN_JOURNAL_DATA:
    case SERVICE_SERVER_COMMAND_REFS_READ_USN_JOURNAL_DATA: {
        int refs = command == SERVICE_SERVER_COMMAND_REFS_READ_USN_JOURNAL_DATA;
        // Proves that the bytes _reply_journal_read copies are there: 40 for NTFS, 48 for ReFS.
        if (payload_size < (refs ? SERVICE_READ_V1_SIZE : SERVICE_READ_V0_SIZE)) {
            c->drop = 1;
            return;
        }
        _reply_journal_read(c, c->volume, refs, payload, false);
        break;
    }
    case SERVICE_SERVER_COMMAND_NTFS_GET_VOLUME_INFO:
        // Asked for once per opened volume. The enumeration relies on the stored result, so a
        // successful answer is not replaced until the volume is closed; after a failure the client
        // may ask again.
        if (c->volume_info_read) {
            c->drop = 1;
            return;
        }
        std::memset(&c->volume_info, 0, sizeof c->volume_info);
        if (ntfs_get_volume_info(c->volume, &c->volume_info)) {
            // Cleared because the structure goes to the client as it is.
            c->volume_info.reserved = 0;
            c->volume_info_read = 1;
            _service_server_reply(c, SERVICE_SERVER_REPLY_OK, &c->volume_info, SERVICE_VOLUME_INFO_SIZE);
        } else {
            _service_server_reply_error(c);
        }
        break;
    case SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT:
        // The order is volume info, then enumeration, then reads. The message is the header and
        // one 32-bit value, 12 bytes. A collector that exists, even an emptied one, refuses a
        // second enumeration until the volume is closed.
        if (size != 12 || !c->volume_info_read || c->ntfs_collector) {
            c->drop = 1;
            return;
        }
        c->ntfs_collector = _collector_new();
        // The whole enumeration runs inside this call and its records gather in memory. The empty
        // OK only says that it is over; the client then fetches the chunks one by one until it
        // gets error 259.
        ntfs_enum_mft(c->volume, &c->volume_info, service_get_u32(payload), c->ntfs_collector,
                      _service_server_ntfs_enum_record_proc);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT_READ:
        if (!c->ntfs_collector) {
            debug_printf("%d: invalid state for ntfs enum mft\n", (int)c->id);
            c->drop = 1;
            return;
        }
        _reply_chunk(c, c->ntfs_collector);
        break;
    case SERVICE_SERVER_COMMAND_NTFS_GET_FILE_INFO: {
        // The header and an 8-byte file id.
        if (size != 16) {
            c->drop = 1;
            return;
        }
        file_info fi;
        ntfs_get_file_info(c->volume, service_get_u64(payload), &fi);
        _reply_file_info(c, &fi);
        break;
    }
    case SERVICE_SERVER_COMMAND_REFS_GET_SERIAL_NUMBER:
        if (c->refs_serial_number_read) {
            c->drop = 1;
            return;
        }
        // Same rule as for the NTFS volume info: the number is kept for the enumeration and is
        // read successfully once per opened volume.
        if (refs_get_serial_number(c->volume, &c->refs_serial_number)) {
            c->refs_serial_number_read = 1;
            uint8_t bytes[8];
            service_put_u64(bytes, c->refs_serial_number);
            _service_server_reply(c, SERVICE_SERVER_REPLY_OK, bytes, 8);
        } else {
            _service_server_reply_error(c);
        }
        break;
    case SERVICE_SERVER_COMMAND_REFS_ENUM:
        if (size != 12 || !c->refs_serial_number_read || c->refs_collector) {
            c->drop = 1;
            return;
        }
        c->refs_collector = _collector_new();
        refs_enum(c->volume, c->refs_serial_number, service_get_u32(payload), c->refs_collector,
                  _service_server_refs_enum_record_proc);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case SERVICE_SERVER_COMMAND_REFS_ENUM_READ:
        if (!c->refs_collector) {
            debug_printf("%d: invalid state for refs enum mft\n", (int)c->id);
            c->drop = 1;
            return;
        }
        _reply_chunk(c, c->refs_collector);
        break;
    case SERVICE_SERVER_COMMAND_REFS_GET_FILE_INFO: {
        // The header and the two 8-byte halves of the ReFS file id.
        if (size != 24) {
            c->drop = 1;
            return;
        }
        file_info fi;
        refs_file_id id = {service_get_u64(payload), service_get_u64(payload + 8)};
        refs_get_file_info(c->volume, id, &fi);
        _reply_file_info(c, &fi);
        break;
    }
    default: c->drop = 1; break;
    }
}

// A new instance of the pipe, its connect started: INVALID_HANDLE_VALUE when creation failed;
// *connected when a client was already there.
HANDLE _create_instance(OVERLAPPED *connect, int *connected)
{
    *connected = 0;
    const char *text = _service_server.security_descriptor ? _service_server.security_descriptor
                                                           : DEFAULT_SECURITY_DESCRIPTOR;
    debug_printf("SecurityDescriptor %s\n", text);
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The descriptor is allocated by the call and has to go back through LocalFree, which happens
    // once the pipe exists, since creating the pipe is its only use.
    BOOL converted = os_ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.buf, SDDL_REVISION_1,
                                                                             &descriptor, nullptr);
    if (!converted) {
        debug_printf("ConvertStringSecurityDescriptorToSecurityDescriptor failed %d\n", (int)GetLastError());
        wchar_buf_kill(&wide);
        return INVALID_HANDLE_VALUE;
    }
    utf8_buf name;
    utf8_buf_init(&name);
    if (_service_server.pipe_name) {
        utf8_buf_copy_utf8(&name, _service_server.pipe_name);
    } else {
        service_pipe_get_default_name(&name);
    }
    debug_printf("createnamedpipe %s\n", name.buf);
    wchar_buf_copy_utf8(&wide, name.buf);
    utf8_buf_kill(&name);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, TRUE};
    // The system sets no limit on the instances; connection_count and _full keep it instead. The
    // pipe is a plain byte stream, so message borders come only from the size word of each
    // message.
    HANDLE pipe = CreateNamedPipeW(wide.buf, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                   0, 0, 0, &attributes);
    // Taken before the two releases below, which may change the last error.
    DWORD error = GetLastError();
    LocalFree(descriptor);
    wchar_buf_kill(&wide);
    if (pipe == INVALID_HANDLE_VALUE) {
        debug_printf("failed to createnamedpipe %d\n", (int)error);
        return INVALID_HANDLE_VALUE;
    }
    debug_printf("connect...\n");
    // The event may still be set from the previous client. Left set, it would wake the loop for a
    // connect that has not happened.
    ResetEvent(connect->hEvent);
    connect->Offset = 0;
    connect->OffsetHigh = 0;
    if (ConnectNamedPipe(pipe, connect)) {
        *connected = 1;
        return pipe;
    }
    error = GetLastError();
    // A client opened the pipe between its creation and the connect. No completion follows in this
    // case, so the caller has to take the connection from *connected and must not wait for the
    // event.
    if (error == ERROR_PIPE_CONNECTED) {
        *connected = 1;
    } else if (error != ERROR_IO_PENDING && error != ERROR_PIPE_LISTENING) {
        CloseHandle(pipe);
        debug_printf("connect named pipe failed %d\n", (int)error);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

// Ready to read the next message's size word.
void _expect_size_word(service_connection *c)
{
    // Only the size word is read at first, because the size of the real buffer is not known yet.
    // The caller must have freed the previous message.
    c->message = (uint8_t *)mem_alloc(4);
    c->read_cursor = c->message;
    c->read_left = 4;
    c->body = 0;
    // While this is 0 the message deadline does not run; it is set when the first byte arrives.
    c->message_begun = 0;
}

void _make_connection(HANDLE pipe)
{
    service_connection *c = (service_connection *)mem_alloc(sizeof *c);
    std::memset(c, 0, sizeof *c);
    c->pipe = pipe;
    c->read_overlapped.hEvent = os_event_create();
    c->write_overlapped.hEvent = os_event_create();
    c->id = _service_server.next_id++;
    // Must follow the memset: a zero here would pass for an open volume.
    c->volume = INVALID_HANDLE_VALUE;
    // New connections go to the tail, so the list runs from oldest to newest.
    // _oldest_without_monitor relies on this order.
    list_link_tail(&_service_server.first, &_service_server.last, c);
    _service_server.connection_count++;
    // The idle time counts from the connect, so a client that never sends a request is timed out
    // as well.
    c->idle_start = _service_server_tick();
    _expect_size_word(c);
}

int _has_monitor(const service_connection *c)
{
    return c->ntfs_monitors.count || c->refs_monitors.count;
}

// The oldest connection that holds no monitor: the one that gives its place to a new client.
service_connection *_oldest_without_monitor()
{
    for (service_connection *c = _service_server.first; c; c = c->next) {
        if (!_has_monitor(c)) return c;
    }
    return nullptr;
}

// At the limit, and every connection holds a monitor.
bool _full()
{
    return _service_server.connection_count >= SERVICE_SERVER_MAX_CONNECTIONS && !_oldest_without_monitor();
}

// The new client's place: at the limit the oldest connection without a monitor goes.
void _admit(HANDLE pipe)
{
    // Takes over the pipe: on return it belongs to a connection or is closed. The caller must
    // forget the handle in both cases.
    if (_service_server.connection_count >= SERVICE_SERVER_MAX_CONNECTIONS) {
        service_connection *oldest = _oldest_without_monitor();
        if (!oldest) {
            CloseHandle(pipe);
            return;
        }
        debug_printf("%d: closed for a new client.\n", (int)oldest->id);
        _service_server_connection_free(oldest);
    }
    _make_connection(pipe);
}

// Ends the listening instance: its pending connect must end before the OVERLAPPED goes.
void _stop_listening(HANDLE *listening, OVERLAPPED *connect)
{
    // The cancel only asks for the end; the waiting GetOverlappedResult below makes sure of it. A
    // client that connects at the last moment ends the wait too and loses the instance with the
    // close.
    os_cancel_io(*listening);
    DWORD done;
    GetOverlappedResult(*listening, connect, &done, TRUE);
    CloseHandle(*listening);
    *listening = INVALID_HANDLE_VALUE;
}

void _drain_device_events()
{
    for (;;) {
        // The lock covers just the unlinking. The event is handled outside it, so the control
        // handler never has to wait for that work to queue its next one.
        EnterCriticalSection(&_service_server.queue_lock);
        _service_server_device_node *node = _service_server.queue_head;
        if (node) {
            _service_server.queue_head = node->next;
            // With the queue empty the tail must go too, or the control handler would append to a
            // node that is freed below.
            if (!_service_server.queue_head) _service_server.queue_tail = nullptr;
        }
        LeaveCriticalSection(&_service_server.queue_lock);
        if (!node) return;
        debug_printf("device event %08x\n", node->type);
        _service_server_device_event(node->type, node->record);
        mem_free(node->record);
        mem_free(node);
    }
}

}

void _service_server_lower_timeout(_service_server_clock *clock, DWORD ms)
{
    // A timeout of 0 means that none is set, so a wait of 0 ms is stored as 1; otherwise a
    // deadline already due would turn into an endless sleep. From 0, the calls 1000, 300 and 0
    // leave 1000, 300 and 1.
    if (clock->timeout == 0 || clock->timeout > ms) clock->timeout = ms ? ms : 1;
}

int _service_server_is_volume_path(const char *payload, uint32_t size)
{
    // Exactly a volume GUID path: "\\?\Volume{" + 36 characters + "}" and the NUL. Anything longer
    // would name a file inside the volume, which the service must never open for a client.
    constexpr uint32_t PREFIX = 11;
    constexpr uint32_t GUID = 36;
    constexpr uint32_t LENGTH = PREFIX + GUID + 1;
    // First of all, because the prefix test and strlen below read up to the NUL. Bytes after the
    // NUL are allowed: a monitor request carries its data there.
    if (!utf8_has_nul_within(payload, (int32_t)size)) return 0;
    const char *cursor = payload;
    if (!utf8_consume_prefix_ascii_nocase(&cursor, "\\\\?\\volume{")) return 0;
    // The length must be 11 + 36 + 1 = 48, so even a trailing backslash is refused. It also keeps
    // the loop and the final brace test inside the string.
    if (std::strlen(payload) != LENGTH) return 0;
    for (uint32_t i = 0; i < GUID; i++) {
        char ch = cursor[i];
        // The dashes of the usual 8-4-4-4-12 grouping; the other places must hold hex digits of
        // either case.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (ch != '-') return 0;
        } else if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            return 0;
        }
    }
    return cursor[GUID] == '}';
}

void _service_server_report_status(DWORD state)
{
    // Without a service manager there is no handle and nobody to report to, so the loop may call
    // this in both modes.
    if (!_service_server.status_handle) return;
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32;
    status.dwCurrentState = state;
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    status.dwWaitHint = 3000;
    _service_server_set_status(_service_server.status_handle, &status);
}

void _service_server_flush(service_connection *c)
{
    while (c->reply_head) {
        _service_server_reply_node *node = c->reply_head;
        while (node->left) {
            DWORD done = 0;
            BOOL ok;
            // At most one write per connection is under way, because there is one
            // write_overlapped. Its result must be collected before another WriteFile; the bytes
            // belong to the node at the head, which therefore stays in the queue while the write
            // is pending.
            if (c->write_pending) {
                c->write_pending = 0;
                ok = GetOverlappedResult(c->pipe, &c->write_overlapped, &done, FALSE);
                // Still running: the flag is set again, and the loop waits for the write event
                // before it comes back here.
                if (!ok && GetLastError() == ERROR_IO_INCOMPLETE) {
                    c->write_pending = 1;
                    return;
                }
            } else {
                c->write_overlapped.Offset = 0;
                c->write_overlapped.OffsetHigh = 0;
                ok = WriteFile(c->pipe, node->cursor, node->left, &done, &c->write_overlapped);
                if (!ok && GetLastError() == ERROR_IO_PENDING) {
                    debug_printf("write pending...\n");
                    c->write_pending = 1;
                    return;
                }
            }
            if (!ok) {
                // Only marked, not freed, since callers up the stack still use the connection; the
                // loop frees it.
                c->drop = 1;
                return;
            }
            // A write may take less than asked; the loop goes on from the cursor until nothing is
            // left.
            node->cursor += done;
            node->left -= done;
        }
        c->reply_head = node->next;
        if (!c->reply_head) c->reply_tail = nullptr;
        // The system may read the block until the last write of this node is complete, so it
        // cannot be freed earlier.
        mem_free(node->block);
        mem_free(node);
    }
}

void _service_server_reply(service_connection *c, uint32_t code, const void *payload, uint32_t size)
{
    // Copies the payload behind room for the header, so the caller keeps its own buffer. With size
    // 0 the payload may be null.
    uint8_t *message = (uint8_t *)mem_alloc(size + SERVICE_MESSAGE_HEADER_SIZE);
    if (size) std::memcpy(message + SERVICE_MESSAGE_HEADER_SIZE, payload, size);
    _service_server_queue_reply(c, message, message, code, size);
}

void _service_server_queue_reply(service_connection *c, void *block, uint8_t *message, uint32_t code,
                                 uint32_t size)
{
    debug_printf("write reply %d %u\n", (int)code, size);
    // Takes over `block`, the allocation to free, while `message` is the place in it where the
    // header and then `size` payload bytes lie. For a chunk the two differ.
    service_message_put_header(message, size, code);
    _service_server_reply_node *node = (_service_server_reply_node *)mem_alloc(sizeof *node);
    node->block = block;
    node->next = nullptr;
    node->cursor = message;
    node->left = size + SERVICE_MESSAGE_HEADER_SIZE;
    if (c->reply_tail) {
        c->reply_tail->next = node;
    } else {
        c->reply_head = node;
    }
    c->reply_tail = node;
    // Written at once if the pipe takes it. The block and the node may be gone after this call, so
    // neither may be used any more.
    _service_server_flush(c);
}

void _service_server_reply_error(service_connection *c)
{
    // Must stay the first statement, as any other call may change the last error. Callers either
    // come straight from the failed call or set the error themselves.
    DWORD error = GetLastError();
    debug_printf("last error %u\n", (uint32_t)error);
    uint8_t bytes[4];
    service_put_u32(bytes, error);
    _service_server_reply(c, SERVICE_SERVER_REPLY_ERROR, bytes, 4);
}

void _service_server_close_volume(service_connection *c)
{
    // Also called when no volume is open. Clearing the flags and collectors along with the handle
    // lets the next OPEN_VOLUME start from the beginning, with nothing kept from the former
    // volume.
    if (c->volume != INVALID_HANDLE_VALUE) CloseHandle(c->volume);
    c->volume = INVALID_HANDLE_VALUE;
    c->volume_info_read = 0;
    c->refs_serial_number_read = 0;
    _collector_free(c->ntfs_collector);
    _collector_free(c->refs_collector);
    c->ntfs_collector = nullptr;
    c->refs_collector = nullptr;
}

void _service_server_connection_free(service_connection *c)
{
    list_unlink(&_service_server.first, &_service_server.last, c);
    _service_server.connection_count--;
    // Cancelled operations may still use the message buffer, the reply block and both OVERLAPPED
    // structures. The waits below see them finished before the handles are closed and the memory
    // is freed.
    os_cancel_io(c->pipe);
    DWORD done;
    if (c->read_pending) GetOverlappedResult(c->pipe, &c->read_overlapped, &done, TRUE);
    if (c->write_pending && c->reply_head) GetOverlappedResult(c->pipe, &c->write_overlapped, &done, TRUE);
    CloseHandle(c->pipe);
    CloseHandle(c->read_overlapped.hEvent);
    CloseHandle(c->write_overlapped.hEvent);
    _service_server_monitors_clear(c);
    _service_server_close_volume(c);
    if (c->message) mem_free(c->message);
    // Replies not yet sent are thrown away.
    while (c->reply_head) {
        _service_server_reply_node *next = c->reply_head->next;
        mem_free(c->reply_head->block);
        mem_free(c->reply_head);
        c->reply_head = next;
    }
    mem_free(c);
}

void _service_server_command(service_connection *c)
{
    uint32_t size = service_get_u32(c->message);
    uint32_t command = service_get_u32(c->message + 4);
    const uint8_t *payload = c->message + SERVICE_MESSAGE_HEADER_SIZE;
    // Relies on a size of at least the 8 header bytes; _service_server_read has put it through
    // service_message_size_is_valid before the body was read.
    uint32_t payload_size = size - SERVICE_MESSAGE_HEADER_SIZE;
    debug_printf("%d: got command %d\n", (int)c->id, (int)command);
    switch (command) {
    case SERVICE_SERVER_COMMAND_GET_VERSION: _reply_u32(c, SERVICE_SERVER_VERSION); break;
    case SERVICE_SERVER_COMMAND_OPEN_VOLUME: {
        // One volume per connection: a second open needs a close first.
        if (c->volume != INVALID_HANDLE_VALUE) {
            c->drop = 1;
            break;
        }
        // Must pass before the open, since the path comes from the client.
        if (!_service_server_is_volume_path((const char *)payload, payload_size)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            _service_server_reply_error(c);
            break;
        }
        HANDLE volume = os_volume_open((const char *)payload, GENERIC_READ, 0);
        if (volume == INVALID_HANDLE_VALUE) {
            _service_server_reply_error(c);
            break;
        }
        c->volume = volume;
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    }
    case SERVICE_SERVER_COMMAND_CLOSE_VOLUME:
    case SERVICE_SERVER_COMMAND_NTFS_QUERY_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_NTFS_QUERY_OR_CREATE_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_NTFS_READ_USN_JOURNAL_DATA:
    case SERVICE_SERVER_COMMAND_NTFS_GET_VOLUME_INFO:
    case SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT:
    case SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT_READ:
    case SERVICE_SERVER_COMMAND_NTFS_GET_FILE_INFO:
    case SERVICE_SERVER_COMMAND_REFS_QUERY_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_REFS_QUERY_OR_CREATE_USN_JOURNAL:
    case SERVICE_SERVER_COMMAND_REFS_READ_USN_JOURNAL_DATA:
    case SERVICE_SERVER_COMMAND_REFS_GET_SERIAL_NUMBER:
    case SERVICE_SERVER_COMMAND_REFS_ENUM:
    case SERVICE_SERVER_COMMAND_REFS_ENUM_READ:
    case SERVICE_SERVER_COMMAND_REFS_GET_FILE_INFO: _volume_command(c, command, payload, payload_size); break;
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_ADD:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_ADD:
        _monitor_add_command(c, command == SERVICE_SERVER_COMMAND_REFS_MONITOR_ADD, (const char *)payload,
                             payload_size);
        break;
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_RESUME:
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_READ_USN_JOURNAL_DATA:
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_GET_FILE_INFO:
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_STOP:
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_RESTART:
    case SERVICE_SERVER_COMMAND_NTFS_MONITOR_UNREGISTER_DEVICE_NOTIFICATION:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_RESUME:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_READ_USN_JOURNAL_DATA:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_GET_FILE_INFO:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_STOP:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_RESTART:
    case SERVICE_SERVER_COMMAND_REFS_MONITOR_UNREGISTER_DEVICE_NOTIFICATION:
        _monitor_command(c, command, payload, payload_size);
        break;
    case SERVICE_SERVER_COMMAND_MONITOR_START_ALL:
        _service_server_monitors_start_all(c);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case SERVICE_SERVER_COMMAND_MONITOR_CLEAR_ALL:
        _service_server_monitors_clear(c);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    case SERVICE_SERVER_COMMAND_MONITOR_RETRY_SOON:
        _service_server_monitors_retry_soon(c);
        _service_server_reply(c, SERVICE_SERVER_REPLY_OK, nullptr, 0);
        break;
    // An unknown command gets no reply; the connection is dropped.
    default: c->drop = 1; break;
    }
}

void _service_server_read(service_connection *c)
{
    int32_t messages = 0;
    for (;;) {
        // Bytes are missing from the current part of the message. Once read_left is 0, the buffer
        // holds either the bare size word or, with `body` set, the whole message.
        if (c->read_left) {
            DWORD done = 0;
            BOOL ok;
            if (c->read_pending) {
                // Cleared before the result is known; if the read is still running, the common
                // error branch below sets it again.
                c->read_pending = 0;
                ok = GetOverlappedResult(c->pipe, &c->read_overlapped, &done, FALSE);
            } else {
                // One request in flight: the next message is begun only once every reply has left,
                // so a client that never reads holds one reply, not an endless queue.
                if (!c->message_begun && c->reply_head) return;
                if (messages >= MESSAGES_PER_VISIT) {
                    // No read is pending here, so no handle of this connection would end the
                    // sleep; the wake event brings the loop back at once for the remaining
                    // messages.
                    SetEvent(_service_server.wake_event);
                    return;
                }
                c->read_overlapped.Offset = 0;
                c->read_overlapped.OffsetHigh = 0;
                ok = ReadFile(c->pipe, c->read_cursor, c->read_left, &done, &c->read_overlapped);
                if (ok) {
                    debug_printf("read total:%p, remaining: %u, numread: %u\n", (void *)c->message,
                                 c->read_left, (uint32_t)done);
                }
            }
            if (!ok) {
                DWORD error = GetLastError();
                if (error == ERROR_IO_INCOMPLETE || error == ERROR_IO_PENDING) {
                    c->read_pending = 1;
                } else {
                    c->drop = 1;
                }
                return;
            }
            // A read that succeeds with no bytes brings the message no further; it is taken as the
            // end of the connection.
            if (!done) {
                c->drop = 1;
                return;
            }
            // The deadline counts from the first byte of a message and later bytes do not move it,
            // so sending slowly gains no time.
            if (!c->message_begun) {
                c->message_begun = 1;
                c->message_start = _service_server_tick();
            }
            c->read_cursor += done;
            c->read_left -= done;
            continue;
        }
        if (c->body) {
            // Handlers read the payload directly from c->message, so it is freed only after the
            // command has returned. Replies never point into it.
            _service_server_command(c);
            mem_free(c->message);
            c->idle_start = _service_server_tick();
            _expect_size_word(c);
            messages++;
            // Tested after _expect_size_word, so that even a dropped connection has a valid
            // message buffer to free.
            if (c->drop) return;
            continue;
        }
        uint32_t size = service_get_u32(c->message);
        // Checked before the size word is used for the allocation.
        if (!service_message_size_is_valid(size)) {
            c->drop = 1;
            return;
        }
        mem_free(c->message);
        c->message = (uint8_t *)mem_alloc(size);
        // The word goes back to the front of the full buffer, because the command reads the size
        // and the code from there. With a size of 12, 4 bytes are here and 8 are still to come:
        // the code and a payload of 4.
        service_put_u32(c->message, size);
        c->read_cursor = c->message + 4;
        c->read_left = size - 4;
        c->body = 1;
    }
}

void _service_server_loop()
{
    _service_server_report_status(SERVICE_RUNNING);
    // Used by the listening instance from one turn to the next; the system writes into it while a
    // connect is pending.
    OVERLAPPED connect = {};
    connect.hEvent = os_event_create();
    HANDLE listening = INVALID_HANDLE_VALUE;
    for (;;) {
        // The time at which the turn began, and a timeout of 0, meaning no deadline so far. The
        // visits below lower it to the nearest one.
        _service_server_clock clock = {_service_server_tick(), 0};
        debug_printf("awake\n");
        if (os_event_is_set(_service_server.stop_event)) break;
        _drain_device_events();
        os_wait_set set;
        os_wait_set_clear(&set);
        os_wait_set_add(&set, _service_server.wake_event);
        // Repeats until no further client is waiting, so several can be admitted in one turn. This
        // runs before the connections are visited: _admit may free an old one, and its handles
        // must not be in the wait set by then.
        for (;;) {
            // At the limit nobody listens unless a connection may give its place: new clients get
            // "all instances busy".
            if (_full()) {
                if (listening != INVALID_HANDLE_VALUE) _stop_listening(&listening, &connect);
                break;
            }
            if (listening == INVALID_HANDLE_VALUE) {
                int connected = 0;
                listening = _create_instance(&connect, &connected);
                if (listening == INVALID_HANDLE_VALUE) {
                    _service_server_lower_timeout(&clock, RETRY_LISTEN_MS);
                    break;
                }
                if (connected) {
                    // The connection owns the handle from here on, so `listening` is reset and the
                    // next pass creates a new instance.
                    _admit(listening);
                    listening = INVALID_HANDLE_VALUE;
                    continue;
                }
            }
            DWORD done;
            // Asks without waiting. An instance created just above normally reports incomplete
            // here, which puts its event into the wait set.
            if (GetOverlappedResult(listening, &connect, &done, FALSE)) {
                debug_printf("connected\n");
                _admit(listening);
                listening = INVALID_HANDLE_VALUE;
                continue;
            }
            if (GetLastError() == ERROR_IO_INCOMPLETE) {
                os_wait_set_add(&set, connect.hEvent);
            } else {
                // The connect has failed for good, so nothing is pending on `connect` and the
                // handle can be closed without a cancel.
                CloseHandle(listening);
                listening = INVALID_HANDLE_VALUE;
                _service_server_lower_timeout(&clock, RETRY_LISTEN_MS);
            }
            break;
        }
        service_connection *next;
        for (service_connection *c = _service_server.first; c; c = next) {
            // Taken now, because the connection may be freed below.
            next = c->next;
            debug_printf("update client %d\n", (int)c->id);
            // Before the read, which does not begin a new message while replies are queued.
            _service_server_flush(c);
            if (!c->drop) _service_server_read(c);
            if (!c->drop) _service_server_monitors_poll(c, &clock);
            // The read above may have started the clock of this connection after the turn's own
            // reading of it: the time is read again, or a start later than the turn's "now" would
            // count as some 49 days ago.
            DWORD now = _service_server_tick();
            if (!c->drop && c->message_begun) {
                // A message that has begun must end in time.
                DWORD elapsed = now - c->message_start;
                if (elapsed >= SERVICE_SERVER_MESSAGE_DEADLINE_MS) {
                    c->drop = 1;
                } else {
                    _service_server_lower_timeout(&clock, SERVICE_SERVER_MESSAGE_DEADLINE_MS - elapsed);
                }
            } else if (!c->drop && !_has_monitor(c) && !c->reply_head) {
                // No monitor and no request: the connection holds a place for nothing.
                DWORD elapsed = now - c->idle_start;
                if (elapsed >= _service_server_idle_timeout_ms) {
                    debug_printf("%d: idle for %u ms.\n", (int)c->id, (uint32_t)elapsed);
                    c->drop = 1;
                } else {
                    _service_server_lower_timeout(&clock, _service_server_idle_timeout_ms - elapsed);
                }
            }
            if (c->drop) {
                debug_printf("%d: disconnected.\n", (int)c->id);
                // Noted before the free, which lowers the count. The accept part of this turn is
                // already over, so the wake event is needed for another turn right away.
                bool at_limit = _service_server.connection_count >= SERVICE_SERVER_MAX_CONNECTIONS;
                _service_server_connection_free(c);
                // A place came free: listen again at once.
                if (at_limit) SetEvent(_service_server.wake_event);
                continue;
            }
            if (c->reply_head && c->write_pending) {
                debug_printf("client %d write pending\n", (int)c->id);
                // When this write ends, the next visit flushes the rest and can then go on to the
                // client's next request.
                os_wait_set_add(&set, c->write_overlapped.hEvent);
            }
            if (c->read_pending) os_wait_set_add(&set, c->read_overlapped.hEvent);
            _service_server_monitors_add_waits(c, &set);
        }
        // Some handles did not fit into the set, so the sleep is cut to a second; a shorter
        // deadline is kept.
        if (set.overflow && (clock.timeout == 0 || clock.timeout > WAIT_SET_FULL_MS)) {
            clock.timeout = WAIT_SET_FULL_MS;
        }
        debug_printf("sleep %d %d\n", (int)set.count, (int)clock.timeout);
        os_wait_set_wait(&set, clock.timeout ? clock.timeout + WAIT_SLACK_MS : INFINITE);
        // Reset right after the wait and before the turn looks for work. Whoever sets the event
        // has stored the work first, so a signal cleared here is covered by the coming turn, and a
        // later one ends the next sleep.
        ResetEvent(_service_server.wake_event);
    }
    _service_server_report_status(SERVICE_STOP_PENDING);
    while (_service_server.first) _service_server_connection_free(_service_server.first);
    // The pending connect writes into `connect` when a client comes: it must end before the
    // OVERLAPPED goes, and the instance with it, or later clients wait on a dead service.
    if (listening != INVALID_HANDLE_VALUE) _stop_listening(&listening, &connect);
    CloseHandle(connect.hEvent);
    // Reported last, when the connections and the listening instance are gone.
    _service_server_report_status(SERVICE_STOPPED);
}

DWORD WINAPI _service_server_ctrl_handler(DWORD control, DWORD event_type, void *event_data, void *)
{
    // Runs on a thread of the service manager's choosing, not in the loop, so it hands work over
    // through the queue and the events and touches no connection.
    debug_printf("control %u\n", (uint32_t)control);
    bool stopping = os_event_is_set(_service_server.stop_event);
    if (control == SERVICE_CONTROL_STOP) {
        _service_server_report_status(SERVICE_STOP_PENDING);
        // The stop event goes first: a loop woken by the second one must already find it set.
        SetEvent(_service_server.stop_event);
        SetEvent(_service_server.wake_event);
        return NO_ERROR;
    }
    DWORD result = ERROR_CALL_NOT_IMPLEMENTED;
    if (control == SERVICE_CONTROL_DEVICEEVENT) {
        result = NO_ERROR;
        if (!stopping && event_data) {
            debug_printf("SERVICE_CONTROL_DEVICEEVENT %d %p\n", (int)event_type, event_data);
            // A device broadcast record begins with its own size in bytes. The record belongs to
            // the system and lasts only for this call, so it is copied for the loop, which frees
            // the copy.
            uint32_t size = service_get_u32(event_data);
            _service_server_device_node *node = (_service_server_device_node *)mem_alloc(sizeof *node);
            node->next = nullptr;
            node->type = event_type;
            // At least the size word, so that the drain can always read it.
            uint32_t room = size < 4 ? 4 : size;
            node->record = (uint8_t *)mem_alloc(room);
            std::memset(node->record, 0, room);
            std::memcpy(node->record, event_data, size < 4 ? 4 : size);
            EnterCriticalSection(&_service_server.queue_lock);
            if (_service_server.queue_tail) {
                _service_server.queue_tail->next = node;
            } else {
                _service_server.queue_head = node;
            }
            _service_server.queue_tail = node;
            LeaveCriticalSection(&_service_server.queue_lock);
            // Only after the node is linked, or the loop could wake, find the queue empty and
            // sleep again.
            SetEvent(_service_server.wake_event);
        }
    }
    // Once stopping, the service says so to every control, never "running" again.
    _service_server_report_status(stopping ? SERVICE_STOP_PENDING : SERVICE_RUNNING);
    return result;
}

void _service_server_main()
{
    debug_printf("_service_server_main\n");
    // The events and the lock must exist before the handler is registered, as a control may arrive
    // at once.
    _service_server.stop_event = os_event_create();
    _service_server.wake_event = os_event_create();
    InitializeCriticalSection(&_service_server.queue_lock);
    // In this case status_handle stays null and the status reports do nothing. As a service, a
    // failed registration skips the loop and goes straight to the cleanup.
    if (!debug_is_service) {
        _service_server_loop();
    } else {
        wchar_t name[SERVICE_NAME_CAPACITY];
        service_get_name(name);
        _service_server.status_handle =
            os_RegisterServiceCtrlHandlerExW(name, _service_server_ctrl_handler, nullptr);
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_copy_wchar(&text, name);
        debug_printf("RegisterServiceCtrlHandlerEx %s %d\n", text.buf, _service_server.status_handle ? 1 : 0);
        utf8_buf_kill(&text);
        if (_service_server.status_handle) _service_server_loop();
    }
    // Events that arrived after the loop's last drain are dropped unhandled.
    while (_service_server.queue_head) {
        _service_server_device_node *next = _service_server.queue_head->next;
        mem_free(_service_server.queue_head->record);
        mem_free(_service_server.queue_head);
        _service_server.queue_head = next;
    }
    _service_server.queue_tail = nullptr;
    _service_server.status_handle = nullptr;
    DeleteCriticalSection(&_service_server.queue_lock);
    CloseHandle(_service_server.stop_event);
    CloseHandle(_service_server.wake_event);
    _service_server.stop_event = nullptr;
    _service_server.wake_event = nullptr;
}

// The arguments are ignored: the pipe name and descriptor are already in the global state, put
// there before the dispatcher was started.
void WINAPI _service_server_ctrl_dispatcher(DWORD, LPWSTR *)
{
    // First, so that a fatal error from here on goes to the event log.
    debug_is_service = 1;
    debug_printf("_service_server_ctrl_dispatcher\n");
    _service_server_main();
}

void _service_server_test_entry(const char *pipe_name, const char *security_descriptor)
{
    _service_server.pipe_name = _copy_or_null(pipe_name);
    _service_server.security_descriptor = _copy_or_null(security_descriptor);
    // Called directly, without the service manager, and returns when the service has ended; only
    // then may the two strings be freed.
    _service_server_ctrl_dispatcher(0, nullptr);
    if (_service_server.pipe_name) mem_free(_service_server.pipe_name);
    if (_service_server.security_descriptor) mem_free(_service_server.security_descriptor);
    _service_server.pipe_name = nullptr;
    _service_server.security_descriptor = nullptr;
}

void service_server_run(int console, int debug_log, int verbose, const char *pipe_name,
                        const char *security_descriptor)
{
    // Stored before the dispatcher starts, because the service function has no other way to
    // receive them.
    _service_server.pipe_name = _copy_or_null(pipe_name);
    _service_server.security_descriptor = _copy_or_null(security_descriptor);
    if (verbose) debug_verbose = 1;
    if (debug_log) debug_open_log(1);
    char idle[16];
    DWORD idle_length = GetEnvironmentVariableA("CORVENLAKE_SERVICE_IDLE_TIMEOUT_MS", idle, sizeof idle);
    uint32_t idle_ms = 0;
    // The call returns 0 when the variable is missing and the needed size when the buffer is too
    // small. "60000" gives 5 and is used; a text of 20 characters gives 21 and is ignored, as is a
    // value of 0 or one that does not parse. The default then stays.
    if (idle_length && idle_length < sizeof idle && parse_u32_checked(idle, &idle_ms) && idle_ms) {
        _service_server_idle_timeout_ms = idle_ms;
    }
    if (console) debug_show_console(1);
    debug_print_banner();
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    // The table ends with the null entry, which the dispatcher needs to find its end.
    SERVICE_TABLE_ENTRYW table[2] = {{name, _service_server_ctrl_dispatcher}, {nullptr, nullptr}};
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_copy_wchar(&text, name);
    debug_printf("StartServiceCtrlDispatcher %s\n", text.buf);
    utf8_buf_kill(&text);
    // Under the service manager this blocks until the service has stopped, while
    // _service_server_ctrl_dispatcher runs on another thread. Started any other way, it fails at
    // once.
    if (!StartServiceCtrlDispatcherW(table)) {
        DWORD error = GetLastError();
        // Not started by the service manager: serve the pipe from this thread.
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT || error == ERROR_CALL_NOT_IMPLEMENTED) {
            _service_server_main();
        } else {
            debug_printf("StartServiceCtrlDispatcher failed %d\n", (int)error);
        }
    }
    // Not before this point, since _create_instance reads both strings for each new instance.
    if (_service_server.pipe_name) mem_free(_service_server.pipe_name);
    if (_service_server.security_descriptor) mem_free(_service_server.security_descriptor);
    _service_server.pipe_name = nullptr;
    _service_server.security_descriptor = nullptr;
}
