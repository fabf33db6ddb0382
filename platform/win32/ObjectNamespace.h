// Which named-object namespace this process sees. A Windows process has one;
// the stand-in's tests switch namespaces inside one process through an
// environment setting, so code that keeps named objects per namespace asks
// here.
#pragma once

#include <string>

#ifndef _WIN32
#include <cstdlib>

#include "platform/win32/NamedObjectSpace.h"
#endif

namespace win32 {

// A key naming the process's current namespace ("" for the only one).
inline std::string objectNamespaceKey() {
#ifdef _WIN32
    return {};
#else
    const char* space = std::getenv(kObjectNamespaceVariable);
    return space != nullptr ? space : "";
#endif
}

}  // namespace win32
