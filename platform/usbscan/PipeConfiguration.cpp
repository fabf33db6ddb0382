/*
 * Translates endpoint descriptors into the fixed-size pipe table, clearing it first so that unused
 * entries read as zero.
 */
#include "platform/usbscan/PipeConfiguration.h"

#include <algorithm>
#include <cstring>

namespace usbscan {

bool makePipeConfiguration(const std::vector<wire::EndpointDescriptor>& endpoints,
                           UCHAR interfaceNumber, USBSCAN_PIPE_CONFIGURATION& config) {
    std::memset(&config, 0, sizeof config);
    // Endpoints beyond the table's size are dropped, not reported as an error.
    const std::size_t count = std::min<std::size_t>(endpoints.size(), MAX_NUM_PIPES);
    for (std::size_t i = 0; i < count; ++i) {
        const wire::EndpointDescriptor& endpoint = endpoints[i];
        USBSCAN_PIPE_INFORMATION& pipe = config.PipeInfo[i];
        // Bits 11-12 of wMaxPacketSize count extra high-bandwidth transactions.
        pipe.MaximumPacketSize = static_cast<USHORT>(endpoint.wMaxPacketSize & 0x7FF);
        pipe.EndpointAddress = endpoint.bEndpointAddress;
        pipe.InterfaceNumber = interfaceNumber;
        // Attributes of 0x03 give 3, interrupt; the cast relies on RAW_PIPE_TYPE numbering the
        // types as USB does.
        pipe.PipeType = static_cast<RAW_PIPE_TYPE>(endpoint.bmAttributes & 3);
    }
    config.NumberOfPipes = static_cast<ULONG>(count);
    return count != 0;
}

}  // namespace usbscan
