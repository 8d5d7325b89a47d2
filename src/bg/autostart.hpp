// Keeping the autostart entry in line with the settings.
#pragma once

#include "bg/bg.hpp"

namespace corvane {

void sync_autostart(ProgramState& app);

}  // namespace corvane
