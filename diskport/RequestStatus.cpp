/*
 * Turns a failed request's outcome into a pair of statuses, one for the IOR and one for the SRB.
 * The functions keep no state and only choose values; complete() in the request path picks the
 * function and stores the result. An SRB status of 0 in the pair tells it to leave the SRB as it
 * is.
 */
#include "diskport/RequestStatus.h"

#include "diskport/Sections.h"
#include "platform/trace/Trace.h"
#include "platform/win98/ios.h"
#include "platform/win98/scsi.h"
#include "platform/win98/wdm.h"

namespace qvdskpd {

namespace {

constexpr USHORT kStatusVolumeOverflow = 0x3B;

}  // namespace

QV_LOCKED_CODE MappedStatus statusFromSense(UCHAR senseByte2, NTSTATUS code) {
    TRACE_SCOPE("QVDSKPD", "statusFromSense");
    // The byte is compared whole, without masking: 0x03 gives IORS_MEDIA_ERROR, while 0x23 falls
    // to the default. The code matters only when the byte is 0, where it separates a disconnected
    // port from a missing device.
    switch (senseByte2) {
        case 0x00:
            if (code == STATUS_PORT_DISCONNECTED) {
                return {IORS_UNREC_ERROR, SRB_STATUS_ERROR};
            }
            return {IORS_NO_DEVICE, SRB_STATUS_NO_DEVICE};
        case 0x02:
            return {IORS_NOT_READY, 0};
        case 0x03:
        case 0x0E:
            return {IORS_MEDIA_ERROR, 0};
        case 0x04:
        case 0xEF:
            return {IORS_HW_FAILURE, 0};
        case 0x05:
            return {IORS_INVALID_COMMAND, 0};
        case 0x06:
            return {IORS_UNCERTAIN_MEDIA, 0};
        case 0x07:
            return {IORS_WRITE_PROTECT, 0};
        case 0x08:
            return {IORS_UNFORMATTED_MEDIA, 0};
        case 0x0A:
        case 0x0B:
            return {IORS_CANCELED, 0};
        case 0x0D:
            return {kStatusVolumeOverflow, 0};
        default:
            return {IORS_NO_MEDIA, 0};
    }
}

QV_LOCKED_CODE MappedStatus statusWithoutSense() {
    TRACE_SCOPE("QVDSKPD", "statusWithoutSense");
    return {IORS_UNREC_ERROR, SRB_STATUS_ERROR};
}

QV_LOCKED_CODE MappedStatus statusOfImmediateAnswer(UCHAR srbStatus) {
    TRACE_SCOPE("QVDSKPD", "statusOfImmediateAnswer");
    // The SRB already holds the precise status, so only the IOR status is chosen.
    switch (srbStatus) {
        case SRB_STATUS_INVALID_TARGET_ID:
        case SRB_STATUS_INVALID_LUN:
        case SRB_STATUS_INVALID_PATH_ID:
            return {IORS_NO_DEVICE, 0};
        default:  // abort failed, invalid request
            return {IORS_INVALID_COMMAND, 0};
    }
}

}  // namespace qvdskpd
