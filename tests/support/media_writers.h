/*
 * Builds small binary media fragments as std::string values, so pieces join with + and zero bytes
 * are kept. The integer helpers fix the byte order, and the format writers put headers in front of
 * data from the caller: frames are concatenated first and then given to id3v2. Where a size or
 * length can be passed, a negative value means the real one; any other goes into the header
 * instead, so a header can disagree with its data.
 */
#pragma once
// Small writers of the files the content, image and tag tests read: ID3v2 tags and frames with
// sync-safe sizes, ID3v1 tags, FLAC blocks and Vorbis comments, and image headers.
#include <cstdint>
#include <string>

inline std::string be16(uint32_t v)
{
    return {char(v >> 8), char(v)};
}
inline std::string be24(uint32_t v)
{
    return {char(v >> 16), char(v >> 8), char(v)};
}
inline std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
inline std::string le16(uint32_t v)
{
    return {char(v), char(v >> 8)};
}
inline std::string le32(uint32_t v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// Seven bits go in each byte with the top bit clear, so 257 becomes 00 00 02 01. Bits above the
// 28th are dropped.
inline std::string syncsafe(uint32_t v)
{
    return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}
// A tag of the version with the header flags around the frames; the size is the frames' unless given.
inline std::string id3v2(int version, const std::string &frames, uint8_t flags = 0, int64_t size = -1)
{
    return std::string("ID3") + char(version) + '\0' + char(flags) +
           syncsafe(size < 0 ? uint32_t(frames.size()) : uint32_t(size)) + frames;
}
inline std::string frame2(const std::string &id, const std::string &data)
{
    return id + be24(uint32_t(data.size())) + data;
}
inline std::string frame3(const std::string &id, const std::string &data, uint16_t flags = 0,
                          int64_t size = -1)
{
    return id + be32(size < 0 ? uint32_t(data.size()) : uint32_t(size)) + be16(flags) + data;
}
// Differs from frame3 only in how the size is coded: 128 bytes of data give 00 00 01 00 here and
// 00 00 00 80 there.
inline std::string frame4(const std::string &id, const std::string &data, uint16_t flags = 0,
                          int64_t size = -1)
{
    return id + syncsafe(size < 0 ? uint32_t(data.size()) : uint32_t(size)) + be16(flags) + data;
}
inline std::string fixed(const std::string &text, size_t n)
{
    std::string out = text.substr(0, n);
    out.resize(n, '\0');
    return out;
}
inline std::string id3v1(const std::string &title, const std::string &artist, const std::string &year,
                         uint8_t track, uint8_t genre)
{
    // The zero before the track number marks the last comment byte as a track; the whole tag comes
    // to 128 bytes.
    std::string comment = fixed("note", 28) + '\0' + char(track);
    return "TAG" + fixed(title, 30) + fixed(artist, 30) + fixed("Album1", 30) + fixed(year, 4) + comment +
           char(genre);
}
inline std::string flac_block(int type, bool last, const std::string &data, int64_t length = -1)
{
    // The top bit marks the last metadata block and the low seven hold the type: a last block of
    // type 4 starts with 0x84.
    return char((last ? 0x80 : 0) | type) + be24(length < 0 ? uint32_t(data.size()) : uint32_t(length)) +
           data;
}
inline std::string vorbis(const std::string &vendor, std::initializer_list<std::string> comments)
{
    std::string out = le32(uint32_t(vendor.size())) + vendor + le32(uint32_t(comments.size()));
    for (const std::string &c : comments) out += le32(uint32_t(c.size())) + c;
    return out;
}
inline std::string png(uint32_t w, uint32_t h, int depth, int type)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + char(depth) +
           char(type) + std::string(3, '\0') + be32(0);
}
inline std::string bmp(uint32_t w, int32_t h, int bpp)
{
    return "BM" + std::string(16, '\0') + le32(w) + le32(uint32_t(h)) + le16(1) + le16(uint32_t(bpp));
}
inline std::string gif(const char *signature, uint32_t w, uint32_t h)
{
    return signature + le16(w) + le16(h) + std::string(3, '\0');
}
// Start of image, APP0 and a table, then the frame marker with its header.
inline std::string jpeg(uint32_t w, uint32_t h, int frame = 0xC0, int components = 3)
{
    std::string out = "\xFF\xD8";
    out += std::string("\xFF\xE0", 2) + be16(16) + "JFIF" + std::string(10, '\0');
    out += std::string("\xFF\xDB", 2) + be16(67) + std::string(65, '\x01');
    // The length counts itself: 8 fixed bytes plus 3 per component, 17 for three.
    out += std::string("\xFF") + char(frame) + be16(8 + 3 * components) + char(8) + be16(h) + be16(w) +
           char(components) + std::string(3 * size_t(components), '\x11');
    return out + "\xFF\xD9";
}
