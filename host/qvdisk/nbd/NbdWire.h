// The Network Block Device protocol as this server speaks it: the fixed
// newstyle handshake and simple replies. Every number is sent big-endian.
//
// Handshake: the server sends "NBDMAGIC", "IHAVEOPT" and 16 bits of flags; the
// client answers 32 bits of flags. Then options, each IHAVEOPT, 32-bit option,
// 32-bit length and data, each answered by replies (64-bit reply magic,
// option, 32-bit reply type, 32-bit length, data) until GO (or EXPORT_NAME)
// moves to transmission or ABORT ends the connection.
//
// Transmission: a request is 28 bytes (magic, 16-bit flags, 16-bit type,
// 64-bit cookie, 64-bit offset, 32-bit length), a write's data behind it; a
// reply is 16 bytes (magic, 32-bit error, the request's cookie), a successful
// read's data behind it. Replies may come in any order.
#pragma once

#include <cstdint>
#include <vector>

namespace nbd {

inline constexpr std::uint64_t kServerMagic = 0x4e42444d41474943;  // "NBDMAGIC"
inline constexpr std::uint64_t kOptionMagic = 0x49484156454f5054;  // "IHAVEOPT"
inline constexpr std::uint64_t kOptionReplyMagic = 0x0003e889045565a9;
inline constexpr std::uint32_t kRequestMagic = 0x25609513;
inline constexpr std::uint32_t kSimpleReplyMagic = 0x67446698;

// Handshake flags (server) and client flags.
inline constexpr std::uint16_t kFlagFixedNewstyle = 1;
inline constexpr std::uint16_t kFlagNoZeroes = 2;
inline constexpr std::uint32_t kClientFixedNewstyle = 1;
inline constexpr std::uint32_t kClientNoZeroes = 2;

// Options.
inline constexpr std::uint32_t kOptExportName = 1;
inline constexpr std::uint32_t kOptAbort = 2;
inline constexpr std::uint32_t kOptList = 3;
inline constexpr std::uint32_t kOptInfo = 6;
inline constexpr std::uint32_t kOptGo = 7;

// Option reply types; errors have bit 31 set.
inline constexpr std::uint32_t kRepAck = 1;
inline constexpr std::uint32_t kRepServer = 2;
inline constexpr std::uint32_t kRepInfo = 3;
inline constexpr std::uint32_t kRepErrUnsupported = 0x80000001;
inline constexpr std::uint32_t kRepErrInvalid = 0x80000003;
inline constexpr std::uint32_t kRepErrUnknown = 0x80000006;
inline constexpr std::uint32_t kRepErrTooBig = 0x80000009;

// Information items of INFO and GO.
inline constexpr std::uint16_t kInfoExport = 0;
inline constexpr std::uint16_t kInfoName = 1;
inline constexpr std::uint16_t kInfoDescription = 2;
inline constexpr std::uint16_t kInfoBlockSize = 3;

// Transmission flags.
inline constexpr std::uint16_t kHasFlags = 0x0001;
inline constexpr std::uint16_t kReadOnly = 0x0002;
inline constexpr std::uint16_t kSendFlush = 0x0004;
inline constexpr std::uint16_t kSendFua = 0x0008;
inline constexpr std::uint16_t kCanMultiConn = 0x0100;

// Commands and command flags.
inline constexpr std::uint16_t kCmdRead = 0;
inline constexpr std::uint16_t kCmdWrite = 1;
inline constexpr std::uint16_t kCmdDisc = 2;
inline constexpr std::uint16_t kCmdFlush = 3;
inline constexpr std::uint16_t kCmdFlagFua = 1;

// Errors of replies.
inline constexpr std::uint32_t kEperm = 1;
inline constexpr std::uint32_t kEio = 5;
inline constexpr std::uint32_t kEinval = 22;
inline constexpr std::uint32_t kEoverflow = 75;

inline constexpr std::uint32_t kMaxRequestLength = 32 * 1024 * 1024;
inline constexpr std::size_t kRequestSize = 28;
inline constexpr std::size_t kReplySize = 16;
inline constexpr std::size_t kMaxString = 4096;

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, std::uint16_t(v >> 16));
    put16(out, std::uint16_t(v));
}
inline void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put32(out, std::uint32_t(v >> 32));
    put32(out, std::uint32_t(v));
}
inline std::uint16_t get16(const std::uint8_t* p) {
    return std::uint16_t(std::uint16_t(p[0]) << 8 | p[1]);
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(get16(p)) << 16 | get16(p + 2);
}
inline std::uint64_t get64(const std::uint8_t* p) {
    return std::uint64_t(get32(p)) << 32 | get32(p + 4);
}

}  // namespace nbd
