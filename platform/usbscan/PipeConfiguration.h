// The answer to IOCTL_GET_PIPE_CONFIGURATION, built from a device's endpoint
// descriptors; shared by every backend.
#pragma once

#include <vector>

#include "platform/usbscan/SocketWire.h"
#include "platform/usbscan/usbscan.h"

namespace usbscan {

// One entry per endpoint, in descriptor order, at most MAX_NUM_PIPES; the
// rest of config is zeroed. False (config zeroed) when there is no endpoint.
bool makePipeConfiguration(const std::vector<wire::EndpointDescriptor>& endpoints,
                           UCHAR interfaceNumber, USBSCAN_PIPE_CONFIGURATION& config);

}  // namespace usbscan
