#pragma once

#include "app/command_table.hpp"

#include <glib.h>

#include <string>
#include <utility>

namespace snip::shell {

// Adds a front end's operation to the table. A name added twice is the
// shell's own fault: it is told in the log, and the first one answers.
inline void add_or_say(CommandTable &table, std::string name,
                       MainOperation operation) {
  if (auto added = table.add(std::move(name), std::move(operation)); !added) {
    g_critical("%s", added.error().c_str());
  }
}

} // namespace snip::shell
