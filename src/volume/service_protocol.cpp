// The service pipe's wire format, shared by the client and the server.
#include "volume/service_protocol.h"

#include <cstring>

#include "base/format.h"
#include "base/utf8_buf.h"
#include "os/os_settings.h"

// Copying bytes instead of dereferencing a cast pointer lets `at` have any alignment. The value
// keeps the machine's own byte order, as in the other three helpers.
uint32_t service_get_u32(const void *at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

uint64_t service_get_u64(const void *at)
{
    uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
}

void service_put_u32(void *at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

void service_put_u64(void *at, uint64_t value)
{
    std::memcpy(at, &value, 8);
}

// The stored size counts the header as well as the payload, so an empty payload gives
// SERVICE_MESSAGE_HEADER_SIZE. Only the header is written here, and the sum must fit in 32 bits.
void service_message_put_header(void *message, uint32_t payload_size, uint32_t code)
{
    service_put_u32(message, payload_size + SERVICE_MESSAGE_HEADER_SIZE);
    service_put_u32((uint8_t *)message + 4, code);
}

bool service_message_size_is_valid(uint32_t size)
{
    return size >= SERVICE_MESSAGE_MIN_SIZE && size <= SERVICE_MESSAGE_MAX_SIZE;
}

// Reads both header fields, so at least 8 bytes must be present. Size and code must both match:
// code 2 with another total size is not a notification.
bool service_message_is_notification(const void *message)
{
    uint32_t code = service_get_u32((const uint8_t *)message + 4);
    return service_get_u32(message) == SERVICE_NOTIFICATION_SIZE && code >= 1 && code <= 4;
}

void service_file_info_put(void *at, const file_info *fi)
{
    uint8_t *p = (uint8_t *)at;
    service_put_u64(p, fi->size);
    service_put_u64(p + 8, fi->date_modified);
    service_put_u64(p + 16, fi->date_created);
    service_put_u64(p + 24, fi->date_accessed);
    service_put_u32(p + 32, fi->attributes);
    // Fills bytes 36 to 39 so the 40-byte block holds no leftover memory; service_file_info_get
    // ignores them.
    service_put_u32(p + 36, 0);
}

void service_file_info_get(const void *at, file_info *fi)
{
    const uint8_t *p = (const uint8_t *)at;
    fi->size = service_get_u64(p);
    fi->date_modified = service_get_u64(p + 8);
    fi->date_created = service_get_u64(p + 16);
    fi->date_accessed = service_get_u64(p + 24);
    fi->attributes = service_get_u32(p + 32);
}

uint32_t service_ntfs_record_size(uint32_t name_len)
{
    return SERVICE_NTFS_RECORD_HEADER + 2 * name_len;
}

// The caller provides service_ntfs_record_size(name_len) bytes at `at`; nothing is checked here.
// The length takes one byte at offset 52 and the name follows directly, without a terminator.
void service_ntfs_record_put(void *at, const ntfs_enum_record *r)
{
    uint8_t *p = (uint8_t *)at;
    service_put_u64(p, r->frn);
    service_put_u64(p + 8, r->parent_frn);
    service_put_u64(p + 16, r->size);
    service_put_u64(p + 24, r->date_modified);
    service_put_u64(p + 32, r->date_created);
    service_put_u64(p + 40, r->date_accessed);
    service_put_u32(p + 48, r->attributes);
    p[52] = r->name_len;
    if (r->name_len) std::memcpy(p + 53, r->name, 2u * r->name_len);
}

// `left` is the number of bytes remaining in the buffer. On false, neither `r` nor `size` has been
// changed; on true, `size` is the distance to the end of this record.
bool service_ntfs_record_get(const uint8_t *bytes, uint32_t left, ntfs_enum_record *r, uint32_t *size)
{
    // Must come first, since the name length at byte 52 is read next.
    if (left < SERVICE_NTFS_RECORD_HEADER) return false;
    // A length byte of 5 needs the header plus 10 bytes.
    uint32_t need = service_ntfs_record_size(bytes[52]);
    if (left < need) return false;
    r->frn = service_get_u64(bytes);
    r->parent_frn = service_get_u64(bytes + 8);
    r->size = service_get_u64(bytes + 16);
    r->date_modified = service_get_u64(bytes + 24);
    r->date_created = service_get_u64(bytes + 32);
    r->date_accessed = service_get_u64(bytes + 40);
    r->attributes = service_get_u32(bytes + 48);
    r->name_len = bytes[52];
    // Points into the input instead of copying, so the name lives only as long as that buffer and
    // must be read by name_len.
    r->name = (const wchar_t *)(bytes + 53);
    *size = need;
    return true;
}

uint32_t service_refs_record_size(uint32_t name_len)
{
    return SERVICE_REFS_RECORD_HEADER + 2 * name_len;
}

// Each id takes 16 bytes, low half first, which moves the length byte to offset 68 and the name to
// 69.
void service_refs_record_put(void *at, const refs_enum_record *r)
{
    uint8_t *p = (uint8_t *)at;
    service_put_u64(p, r->id.low);
    service_put_u64(p + 8, r->id.high);
    service_put_u64(p + 16, r->parent_id.low);
    service_put_u64(p + 24, r->parent_id.high);
    service_put_u64(p + 32, r->size);
    service_put_u64(p + 40, r->date_modified);
    service_put_u64(p + 48, r->date_created);
    service_put_u64(p + 56, r->date_accessed);
    service_put_u32(p + 64, r->attributes);
    p[68] = r->name_len;
    if (r->name_len) std::memcpy(p + 69, r->name, 2u * r->name_len);
}

bool service_refs_record_get(const uint8_t *bytes, uint32_t left, refs_enum_record *r, uint32_t *size)
{
    if (left < SERVICE_REFS_RECORD_HEADER) return false;
    uint32_t need = service_refs_record_size(bytes[68]);
    if (left < need) return false;
    r->id.low = service_get_u64(bytes);
    r->id.high = service_get_u64(bytes + 8);
    r->parent_id.low = service_get_u64(bytes + 16);
    r->parent_id.high = service_get_u64(bytes + 24);
    r->size = service_get_u64(bytes + 32);
    r->date_modified = service_get_u64(bytes + 40);
    r->date_created = service_get_u64(bytes + 48);
    r->date_accessed = service_get_u64(bytes + 56);
    r->attributes = service_get_u32(bytes + 64);
    r->name_len = bytes[68];
    // An empty name becomes null here, whereas service_ntfs_record_get still returns a pointer
    // past the length byte.
    r->name = r->name_len ? (const wchar_t *)(bytes + 69) : nullptr;
    *size = need;
    return true;
}

// A named instance gets its name in parentheses, giving it a separate pipe; only a null name
// selects the plain form.
void service_pipe_get_default_name(utf8_buf *out)
{
    const char *instance = os_get_instance_name();
    if (instance) {
        utf8_buf_printf(out, "\\\\.\\PIPE\\Corvenlake Service (%s)", instance);
    } else {
        utf8_buf_copy_utf8(out, "\\\\.\\PIPE\\Corvenlake Service");
    }
}
