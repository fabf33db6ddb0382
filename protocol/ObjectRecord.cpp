/*
 * Unpacks a picture record in wire order; the reads add up to kSize: 8+15+1+1+8+1+1+8+1+8 = 52
 * bytes.
 */
#include "protocol/ObjectRecord.h"

#include "platform/trace/Trace.h"

ObjectRecord ObjectRecord::decode(PacketBuffer& buffer) {
    TRACE_SCOPE("ObjectRecord", "decode");
    ObjectRecord record;
    record.pictureSize = buffer.get32();
    buffer.getBytes(record.date, sizeof record.date);
    record.field3 = buffer.get7();
    record.field4 = buffer.get7();
    record.thumbnailSize = buffer.get32();
    record.field6 = buffer.get7();
    record.protection = buffer.get7();
    // Without this step field9 and field10 would be read 8 bytes early.
    buffer.skip(8);  // field 8, never decoded
    record.field9 = buffer.get7();
    record.field10 = buffer.get32();
    return record;
}
