/*
 * Unpacks a status reply in wire order, where a get7 takes one byte, a get16 four and a get32
 * eight; with the 15 raw bytes the reads add up to kSize, 97.
 */
#include "protocol/StatusRecord.h"

#include "platform/trace/Trace.h"

StatusRecord StatusRecord::decode(PacketBuffer& buffer) {
    TRACE_SCOPE("StatusRecord", "decode");
    StatusRecord record;
    buffer.getBytes(record.field1, sizeof record.field1);
    record.field2 = buffer.get7();
    record.field3 = buffer.get7();
    // Dropping this read would shift every later field by one byte.
    buffer.get7();  // field 4
    record.field5 = buffer.get16();
    record.field6 = buffer.get7();
    record.field7 = buffer.get16();
    record.field8 = buffer.get16();
    record.field9 = buffer.get7();
    record.field10 = buffer.get32();
    record.field11 = buffer.get32();
    record.field12 = buffer.get32();
    record.field13 = buffer.get7();
    record.field14 = buffer.get32();
    record.field15 = buffer.get32();
    record.field16 = buffer.get32();
    record.field17 = buffer.get32();
    record.field18 = buffer.get32();
    return record;
}
