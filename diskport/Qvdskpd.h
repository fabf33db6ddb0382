// QVDSKPD: the disk port driver. Its one export is the device descriptor
// block; everything else is reached through the block (control procedure,
// registration packet) and through what the registration hands over.
#pragma once

#include "platform/win98/Win98System.h"
#include "platform/win98/vmm.h"

extern "C" VxD_Desc_Block QVDSKPD_DDB;

namespace qvdskpd {

// The loader's view of the module: a fresh copy of its data with the
// address fixups applied, then the descriptor block.
win98::DeviceModule module();

}  // namespace qvdskpd
