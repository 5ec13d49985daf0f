#pragma once
// The wire format between the service client and the pipe service: message framing, the codes of
// commands, replies and notifications, and the records the payloads carry. Both ends use these
// codecs so that the layouts are written down once.
#include <cstdint>

#include "base/output_file.h"
#include "volume/ntfs.h"
#include "volume/refs.h"

// Every message begins with its total size (header included) and its code.
constexpr uint32_t SERVICE_MESSAGE_HEADER_SIZE = 8;
constexpr uint32_t SERVICE_MESSAGE_MIN_SIZE = 8;
constexpr uint32_t SERVICE_MESSAGE_MAX_SIZE = 8388608;
constexpr uint32_t SERVICE_SERVER_VERSION = 8;

// Journal reads answer at most this many bytes, so that a reply never exceeds 65536.
constexpr uint32_t SERVICE_JOURNAL_READ_BYTES = 0xFFF8;
// Enumeration chunks: the records of one reply.
constexpr uint32_t SERVICE_CHUNK_DATA_BYTES = 65528;
constexpr uint32_t SERVICE_NOTIFICATION_SIZE = 12;

constexpr uint32_t SERVICE_SERVER_REPLY_OK = 0;
constexpr uint32_t SERVICE_SERVER_REPLY_NTFS_MONITOR_DATA_AVAILABLE = 1;
constexpr uint32_t SERVICE_SERVER_REPLY_NTFS_MONITOR_OUT_OF_DATE = 2;
constexpr uint32_t SERVICE_SERVER_REPLY_REFS_MONITOR_DATA_AVAILABLE = 3;
constexpr uint32_t SERVICE_SERVER_REPLY_REFS_MONITOR_OUT_OF_DATE = 4;
constexpr uint32_t SERVICE_SERVER_REPLY_ERROR = 5;

constexpr uint32_t SERVICE_SERVER_COMMAND_GET_VERSION = 0;
constexpr uint32_t SERVICE_SERVER_COMMAND_OPEN_VOLUME = 1;
constexpr uint32_t SERVICE_SERVER_COMMAND_CLOSE_VOLUME = 2;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_QUERY_USN_JOURNAL = 16;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_QUERY_OR_CREATE_USN_JOURNAL = 17;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_READ_USN_JOURNAL_DATA = 18;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_GET_VOLUME_INFO = 19;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT = 20;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_ENUM_MFT_READ = 21;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_GET_FILE_INFO = 22;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_ADD = 32;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_RESUME = 33;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_READ_USN_JOURNAL_DATA = 34;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_GET_FILE_INFO = 35;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_STOP = 36;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_RESTART = 37;
constexpr uint32_t SERVICE_SERVER_COMMAND_NTFS_MONITOR_UNREGISTER_DEVICE_NOTIFICATION = 38;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_QUERY_USN_JOURNAL = 48;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_QUERY_OR_CREATE_USN_JOURNAL = 49;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_READ_USN_JOURNAL_DATA = 50;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_GET_SERIAL_NUMBER = 51;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_ENUM = 52;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_ENUM_READ = 53;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_GET_FILE_INFO = 54;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_ADD = 64;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_RESUME = 65;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_READ_USN_JOURNAL_DATA = 66;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_GET_FILE_INFO = 67;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_STOP = 68;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_RESTART = 69;
constexpr uint32_t SERVICE_SERVER_COMMAND_REFS_MONITOR_UNREGISTER_DEVICE_NOTIFICATION = 70;
constexpr uint32_t SERVICE_SERVER_COMMAND_MONITOR_START_ALL = 80;
constexpr uint32_t SERVICE_SERVER_COMMAND_MONITOR_CLEAR_ALL = 81;
constexpr uint32_t SERVICE_SERVER_COMMAND_MONITOR_RETRY_SOON = 82;

// Payload sizes of the records.
constexpr uint32_t SERVICE_READ_V0_SIZE = 40;
constexpr uint32_t SERVICE_READ_V1_SIZE = 48;
constexpr uint32_t SERVICE_JOURNAL_DATA_SIZE = 56;
constexpr uint32_t SERVICE_FILE_INFO_SIZE = 40;
constexpr uint32_t SERVICE_VOLUME_INFO_SIZE = 32;
constexpr uint32_t SERVICE_NTFS_RECORD_HEADER = 53;
constexpr uint32_t SERVICE_REFS_RECORD_HEADER = 69;
// A monitor id, then 4 bytes that place the 8-byte-aligned data at payload offset 8.
constexpr uint32_t SERVICE_MONITOR_DATA_OFFSET = 8;

uint32_t service_get_u32(const void *at);
uint64_t service_get_u64(const void *at);
void service_put_u32(void *at, uint32_t value);
void service_put_u64(void *at, uint64_t value);

// The 8 header bytes: total size (payload + 8) and code.
void service_message_put_header(void *message, uint32_t payload_size, uint32_t code);
// True when the total size is one a receiver accepts.
bool service_message_size_is_valid(uint32_t size);
// A message of 12 bytes whose code is 1 to 4.
bool service_message_is_notification(const void *message);

// File information: the 40 bytes, the padding zero so that nothing of the sender leaves with it.
void service_file_info_put(void *at, const file_info *fi);
void service_file_info_get(const void *at, file_info *fi);

// Enumeration records: their wire size, writing one (the caller has room) and reading one at the
// start of `bytes`; reading fails when the header or the announced name does not fit. The read
// record's name points into the bytes, unaligned.
uint32_t service_ntfs_record_size(uint32_t name_len);
void service_ntfs_record_put(void *at, const ntfs_enum_record *r);
bool service_ntfs_record_get(const uint8_t *bytes, uint32_t left, ntfs_enum_record *r, uint32_t *size);
uint32_t service_refs_record_size(uint32_t name_len);
void service_refs_record_put(void *at, const refs_enum_record *r);
bool service_refs_record_get(const uint8_t *bytes, uint32_t left, refs_enum_record *r, uint32_t *size);

struct utf8_buf;
// "\\.\PIPE\Corvenlake Service", with " (<instance>)" when the process has an instance name.
void service_pipe_get_default_name(utf8_buf *out);
