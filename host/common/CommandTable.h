// The lookup both programs' command tables share: a table is an array of
// entries with a name, in the order help lists them.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace qvtool {

// The entry named name, or nullptr.
template <class Command>
const Command* findByName(std::span<const Command> table, std::string_view name) {
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Command& command) { return name == command.name; });
    return found == table.end() ? nullptr : &*found;
}

}  // namespace qvtool
