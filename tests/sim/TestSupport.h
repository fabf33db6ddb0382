// Shared by the simulator tests: a private socket directory for this test
// process, and a request-frame builder with its own bitwise CRC.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvsim::test {

// Points the socket bus at a fresh directory of this process, once; the
// directory goes at exit (simulators remove their sockets).
inline const std::string& useTestSocketDirectory() {
    struct Directory {
        Directory() {
            char pattern[] = "/tmp/qvsimtest-XXXXXX";
            const char* made = ::mkdtemp(pattern);
            path = made != nullptr ? made : "";
            ::setenv("QV_USBSCAN_DIR", path.c_str(), 1);
        }
        ~Directory() { ::rmdir(path.c_str()); }
        std::string path;
    };
    static const Directory directory;
    return directory.path;
}

inline std::uint16_t bitwiseCrc(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>(crc << 1 ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

inline void putDigits(std::vector<std::uint8_t>& out, unsigned value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> shift) & 0xF)));
    }
}

// STX, code, 0x80|n, payload, CRC digits, ETX.
inline std::vector<std::uint8_t> requestFrame(std::uint8_t code,
                                              const std::vector<std::uint8_t>& payload = {}) {
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 8);
    frame.push_back(0x02);
    frame.push_back(code);
    frame.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    for (const std::uint8_t byte : payload) {
        frame.push_back(byte);
    }
    putDigits(frame, bitwiseCrc(frame, 1));
    frame.push_back(0x03);
    return frame;
}

inline std::vector<std::uint8_t> handlePayload(unsigned handle) {
    std::vector<std::uint8_t> payload;
    putDigits(payload, handle);
    return payload;
}

// Decodes digit bytes (low nibbles, most significant first).
inline std::uint32_t digits(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = value << 4 | (bytes[i] & 0x0F);
    }
    return value;
}

}  // namespace qvsim::test
