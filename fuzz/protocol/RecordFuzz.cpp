// Fuzzes the decoding of the camera's status and object records and what the
// protocol makes of them (the object dataset, its date and file name).
// Input: a start position, then the reply block.
//
// A decode reads exactly its record's size from the position, inside the
// block or not; bytes past the block read as zero, so the same bytes in a
// zero-padded block decode alike; values the put operations encode come
// back unchanged; the dataset's texts keep their shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/ObjectInfo.h"
#include "protocol/ObjectRecord.h"
#include "protocol/PacketBuffer.h"
#include "protocol/ProtocolDatasets.h"
#include "protocol/StatusRecord.h"

namespace {

[[noreturn]] void fail(const char* what, unsigned long value) {
    std::fprintf(stderr, "fuzz_protocol_records: %s (%lu)\n", what, value);
    std::abort();
}

// Compares member by member, so padding inside the struct cannot cause a false difference. Field 4
// is left out because decoding drops it.
bool same(const StatusRecord& a, const StatusRecord& b) {
    return std::memcmp(a.field1, b.field1, sizeof a.field1) == 0 && a.field2 == b.field2 &&
           a.field3 == b.field3 && a.field5 == b.field5 && a.field6 == b.field6 &&
           a.field7 == b.field7 && a.field8 == b.field8 && a.field9 == b.field9 &&
           a.field10 == b.field10 && a.field11 == b.field11 && a.field12 == b.field12 &&
           a.field13 == b.field13 && a.field14 == b.field14 && a.field15 == b.field15 &&
           a.field16 == b.field16 && a.field17 == b.field17 && a.field18 == b.field18;
}

bool same(const ObjectRecord& a, const ObjectRecord& b) {
    return a.pictureSize == b.pictureSize && std::memcmp(a.date, b.date, sizeof a.date) == 0 &&
           a.field3 == b.field3 && a.field4 == b.field4 && a.thumbnailSize == b.thumbnailSize &&
           a.field6 == b.field6 && a.protection == b.protection && a.field9 == b.field9 &&
           a.field10 == b.field10;
}

// Leaves the block at the start of the buffer with room zero bytes behind it. The clearing must
// come before the copy, and the guards skip memset and memcpy when there is nothing to write.
void fill(PacketBuffer& buffer, const std::uint8_t* bytes, std::size_t size, std::uint32_t room) {
    buffer.reserve(static_cast<std::uint32_t>(size) + room);
    if (size + room > 0) {
        std::memset(buffer.data(), 0, size + room);
    }
    if (size > 0) {
        std::memcpy(buffer.data(), bytes, size);
    }
}

template <class Record>
Record decodeAt(PacketBuffer& buffer, std::uint32_t position, std::uint32_t size) {
    // The buffer's length doubles as its read cursor: decoding starts there and moves it on, so a
    // decode from position 10 must end at 10 + size. Setting it here also lets one buffer serve
    // several decodes.
    buffer.setLength(position);
    const Record record = Record::decode(buffer);
    if (buffer.length() != position + size) {
        fail("a decode did not read exactly its record", buffer.length() - position);
    }
    return record;
}

// Writes the high half first: 0x12345678 goes out as 0x1234, then 0x5678. The round trip fails if
// decoding expects another order.
void put32(PacketBuffer& buffer, std::uint32_t value) {
    buffer.put16(value >> 16);
    buffer.put16(value & 0xFFFF);
}

// The status record built with the put operations from the block's values.
void roundTripStatus(const StatusRecord& source) {
    PacketBuffer buffer;
    buffer.reserve(StatusRecord::kSize);
    buffer.setLength(0);
    // The puts must follow the record's field order and widths, as nothing in the buffer labels a
    // field.
    buffer.putBytes(source.field1, sizeof source.field1);
    buffer.put7(source.field2);
    buffer.put7(source.field3);
    // Any value serves, since the comparison ignores this field, but leaving the byte out would
    // shift every later field.
    buffer.put7(0x55);  // field 4, dropped
    buffer.put16(source.field5);
    buffer.put7(source.field6);
    buffer.put16(source.field7);
    buffer.put16(source.field8);
    buffer.put7(source.field9);
    for (std::uint32_t value : {source.field10, source.field11, source.field12}) {
        put32(buffer, value);
    }
    buffer.put7(source.field13);
    for (std::uint32_t value :
         {source.field14, source.field15, source.field16, source.field17, source.field18}) {
        put32(buffer, value);
    }
    // Checked before decoding, so that a missing or extra put is reported as a size error and not
    // as a wrong value.
    if (buffer.length() != StatusRecord::kSize) {
        fail("encoded status record size", buffer.length());
    }
    // Rewinds the cursor to the first encoded byte for the decode.
    buffer.setLength(0);
    if (!same(StatusRecord::decode(buffer), source)) {
        fail("status record did not survive encoding", 0);
    }
}

void checkDataset(const ObjectRecord& record, std::uint32_t handle) {
    ObjectInfo info;
    ProtocolDatasets::fillObjectInfo(info, handle, record);
    if (info.objectCompressedSize != record.pictureSize ||
        info.thumbCompressedSize != record.thumbnailSize) {
        fail("dataset sizes", info.objectCompressedSize);
    }
    const std::string date = info.captureDate.narrow();
    // Accepts text such as 20040131T120000.0: a year starting 19 or 20, a T, and seconds ending in
    // 00.0. The length test must stand before the compare, because size() - 4 would wrap round on
    // a shorter string.
    if ((date.rfind("19", 0) != 0 && date.rfind("20", 0) != 0) || date.size() < 8 ||
        date.compare(date.size() - 4, 4, "00.0") != 0 || date.find('T') == std::string::npos) {
        fail("capture date shape", date.size());
    }
    // The record holds a single date, so both dataset dates must carry the same text.
    if (std::string(info.modificationDate.narrow()) != date) {
        fail("modification date differs", 0);
    }
    char expected[16];
    // Only the low 16 bits of the handle reach the name, so five digits are enough: handle 65538
    // gives IMG00002.jpg. That is 12 characters and a terminator, within the 16 bytes.
    std::snprintf(expected, sizeof expected, "IMG%05u.jpg", handle & 0xFFFF);
    if (std::string(info.filename.narrow()) != expected) {
        fail("file name", handle);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One byte is needed for the position; the block after it may be empty.
    if (size < 1) {
        return 0;
    }
    // Ranges from 0 to 255 whatever the block's length, so a decode may start inside the block,
    // run over its end or begin wholly beyond it.
    const std::uint32_t position = data[0];
    const std::uint8_t* block = data + 1;
    const std::size_t length = size - 1;

    PacketBuffer exact;
    fill(exact, block, length, 0);
    PacketBuffer padded;
    // The largest position is 255, so a status record read from it ends within the 256 + kSize
    // added zeros even when the block is empty.
    fill(padded, block, length, 256 + StatusRecord::kSize);

    // Both buffers hold the same block, but only the padded one has real zeros behind it. With a
    // 10-byte block and position 200, the first decode lies entirely past the data and must still
    // match.
    const auto status = decodeAt<StatusRecord>(exact, position, StatusRecord::kSize);
    if (!same(status, decodeAt<StatusRecord>(padded, position, StatusRecord::kSize))) {
        fail("status record read past the block as other than zero", position);
    }
    const auto object = decodeAt<ObjectRecord>(exact, position, ObjectRecord::kSize);
    if (!same(object, decodeAt<ObjectRecord>(padded, position, ObjectRecord::kSize))) {
        fail("object record read past the block as other than zero", position);
    }
    // The source values come from a decode, so they are ones a record can really hold.
    roundTripStatus(status);
    // Multiplying by 257 repeats the position in both low bytes, 0xAB becoming 0xABAB. Adding the
    // length can carry past 16 bits: position 255 and length 3 give 65538, which exercises the
    // mask in the file name.
    checkDataset(object, position * 257 + static_cast<std::uint32_t>(length));
    return 0;
}
