// Pipe messages through the service protocol's codecs, as either end reads them: the header
// checks, the file information record and the enumeration records of both volume kinds, walked
// the way a chunk is. Every record read and written back must read back equal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_start.h"
#include "volume/service_protocol.h"

namespace {

bool same_name(const wchar_t *a, const wchar_t *b, uint32_t units)
{
    return units == 0 || memcmp(a, b, 2 * size_t(units)) == 0;
}

void ntfs_chunk(const uint8_t *bytes, uint32_t left)
{
    ntfs_enum_record r;
    uint32_t size;
    while (service_ntfs_record_get(bytes, left, &r, &size)) {
        if (size > left || size == 0) __builtin_trap();
        std::vector<uint8_t> again(service_ntfs_record_size(r.name_len));
        service_ntfs_record_put(again.data(), &r);
        ntfs_enum_record back;
        uint32_t back_size;
        if (!service_ntfs_record_get(again.data(), uint32_t(again.size()), &back, &back_size) ||
            back_size != size || back.frn != r.frn || back.parent_frn != r.parent_frn ||
            back.size != r.size || back.date_modified != r.date_modified ||
            back.date_created != r.date_created || back.date_accessed != r.date_accessed ||
            back.attributes != r.attributes || back.name_len != r.name_len ||
            !same_name(back.name, r.name, r.name_len))
            __builtin_trap();
        bytes += size;
        left -= size;
    }
}

void refs_chunk(const uint8_t *bytes, uint32_t left)
{
    refs_enum_record r;
    uint32_t size;
    while (service_refs_record_get(bytes, left, &r, &size)) {
        if (size > left || size == 0) __builtin_trap();
        std::vector<uint8_t> again(service_refs_record_size(r.name_len));
        service_refs_record_put(again.data(), &r);
        refs_enum_record back;
        uint32_t back_size;
        if (!service_refs_record_get(again.data(), uint32_t(again.size()), &back, &back_size) ||
            back_size != size || memcmp(&back.id, &r.id, sizeof(r.id)) != 0 ||
            memcmp(&back.parent_id, &r.parent_id, sizeof(r.id)) != 0 || back.size != r.size ||
            back.date_modified != r.date_modified || back.date_created != r.date_created ||
            back.date_accessed != r.date_accessed || back.attributes != r.attributes ||
            back.name_len != r.name_len || (r.name_len && !same_name(back.name, r.name, r.name_len)))
            __builtin_trap();
        bytes += size;
        left -= size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    return 0;
}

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
    ntfs_chunk(payload, left);
    refs_chunk(payload, left);
    return 0;
}
