/*
 * Gives the virtual destructor its one definition outside the header.
 */
#include "protocol/DevicePropDesc.h"

DevicePropDesc::~DevicePropDesc() = default;
