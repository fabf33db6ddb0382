// What a loaded module's PE headers say it exports and imports.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace windowstest {

std::vector<std::string> exportedNames(HMODULE module);
std::vector<std::string> importedModules(HMODULE module);

}  // namespace windowstest
