// Pipe messages through the service protocol's codecs, as either end reads them: the header
// checks, the file information record and the enumeration records of both volume kinds, walked
// the way a chunk is. Every record read and written back must read back equal. The same bytes
// then reach the service's request loop as a client's stream: it reads each framed message and
// answers it, here without any volume, and every answer it writes must be a whole valid message.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "fuzz_start.h"
#include "base/mem.h"
#include "volume/service_protocol.h"
#include "volume/service_server_internal.h"

namespace {

bool same_name(const wchar_t *a, const wchar_t *b, uint32_t units)
{
    return units == 0 || memcmp(a, b, 2 * size_t(units)) == 0;
}

bool same(const ntfs_enum_record &a, const ntfs_enum_record &b)
{
    return a.frn == b.frn && a.parent_frn == b.parent_frn && a.size == b.size &&
           a.date_modified == b.date_modified && a.date_created == b.date_created &&
           a.date_accessed == b.date_accessed && a.attributes == b.attributes && a.name_len == b.name_len &&
           same_name(a.name, b.name, a.name_len);
}

bool same(const refs_enum_record &a, const refs_enum_record &b)
{
    return a.id.low == b.id.low && a.id.high == b.id.high && a.parent_id.low == b.parent_id.low &&
           a.parent_id.high == b.parent_id.high && a.size == b.size && a.date_modified == b.date_modified &&
           a.date_created == b.date_created && a.date_accessed == b.date_accessed &&
           a.attributes == b.attributes && a.name_len == b.name_len && same_name(a.name, b.name, a.name_len);
}

// A chunk walked as the client walks it: each record read, written back and read again equal.
template <class Record>
void walk_chunk(const uint8_t *bytes, uint32_t left,
                bool (*get)(const uint8_t *, uint32_t, Record *, uint32_t *),
                uint32_t (*record_size)(uint32_t), void (*put)(void *, const Record *))
{
    Record r;
    uint32_t size;
    while (get(bytes, left, &r, &size)) {
        if (size > left || size == 0) __builtin_trap();
        std::vector<uint8_t> again(record_size(r.name_len));
        put(again.data(), &r);
        Record back;
        uint32_t back_size;
        if (!get(again.data(), uint32_t(again.size()), &back, &back_size) || back_size != size ||
            !same(back, r))
            __builtin_trap();
        bytes += size;
        left -= size;
    }
}

// The bytes as one client's stream to the service: one end of a socket pair is the connection's
// pipe, the other sends the bytes, then the end of the stream, and reads back the answers.
void serve(const uint8_t *data, size_t size)
{
    // The answers wait in the socket until the stream is read; a small stream keeps them well
    // within its buffer.
    if (size > 16384) return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) __builtin_trap();
    for (size_t sent = 0; sent < size;) {
        ssize_t n = write(ends[1], data + sent, size - sent);
        if (n <= 0) __builtin_trap();
        sent += size_t(n);
    }
    shutdown(ends[1], SHUT_WR);

    // What the server's accept does, on a handle the stand-in reads and writes as a descriptor.
    auto *c = static_cast<service_connection *>(mem_alloc(sizeof(service_connection)));
    memset(c, 0, sizeof *c);
    c->pipe = HANDLE(intptr_t(ends[0]) + 1);
    c->volume = INVALID_HANDLE_VALUE;
    c->message = static_cast<uint8_t *>(mem_alloc(4));
    c->read_cursor = c->message;
    c->read_left = 4;
    _service_server.first = _service_server.last = c;
    _service_server.connection_count = 1;
    // One visit reads a bounded number of messages; the loop comes back while bytes are left.
    for (int visits = 0; !c->drop && visits < 1000; visits++) _service_server_read(c);

    // Closes the pipe end (the answers then end), the monitors and any volume, and frees what the
    // connection held.
    _service_server_connection_free(c);
    // Every answer is a whole message of a size the protocol allows.
    std::vector<uint8_t> answers;
    uint8_t block[4096];
    for (ssize_t n; (n = read(ends[1], block, sizeof block)) > 0;)
        answers.insert(answers.end(), block, block + n);
    for (size_t at = 0; at < answers.size();) {
        if (answers.size() - at < SERVICE_MESSAGE_HEADER_SIZE) __builtin_trap();
        uint32_t announced = service_get_u32(answers.data() + at);
        if (!service_message_size_is_valid(announced) || announced > answers.size() - at) __builtin_trap();
        at += announced;
    }
    close(ends[1]);
}

}  // namespace

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x100000) return 0;
    // The message in a block of its own size, so a read past it is a heap overflow.
    std::vector<uint8_t> message(data, data + size);
    const uint8_t *m = message.data();
    uint32_t length = uint32_t(size);
    if (length >= SERVICE_MESSAGE_HEADER_SIZE) {
        uint32_t announced = service_get_u32(m);
        if (service_message_size_is_valid(announced) &&
            (announced < SERVICE_MESSAGE_MIN_SIZE || announced > SERVICE_MESSAGE_MAX_SIZE))
            __builtin_trap();
        if (length >= SERVICE_NOTIFICATION_SIZE) service_message_is_notification(m);
    }
    // The payload as a file information record, written back to the same bytes but the padding.
    if (length >= SERVICE_MESSAGE_HEADER_SIZE + 40) {
        file_info fi, back;
        service_file_info_get(m + SERVICE_MESSAGE_HEADER_SIZE, &fi);
        uint8_t again[40];
        service_file_info_put(again, &fi);
        service_file_info_get(again, &back);
        if (fi.size != back.size || fi.date_modified != back.date_modified ||
            fi.date_created != back.date_created || fi.date_accessed != back.date_accessed ||
            fi.attributes != back.attributes)
            __builtin_trap();
    }
    // The payload as an enumeration chunk of each kind.
    const uint8_t *payload = length > SERVICE_MESSAGE_HEADER_SIZE ? m + SERVICE_MESSAGE_HEADER_SIZE : m;
    uint32_t left = length > SERVICE_MESSAGE_HEADER_SIZE ? length - SERVICE_MESSAGE_HEADER_SIZE : 0;
    walk_chunk<ntfs_enum_record>(payload, left, service_ntfs_record_get, service_ntfs_record_size,
                                 service_ntfs_record_put);
    walk_chunk<refs_enum_record>(payload, left, service_refs_record_get, service_refs_record_size,
                                 service_refs_record_put);
    serve(data, size);
    return 0;
}
