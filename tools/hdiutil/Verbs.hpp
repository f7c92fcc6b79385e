// One function per verb. Each prints its result on standard output and gives
// an Error (printed by main as one line on standard error) on failure.
#pragma once

#include "platform/core/Result.hpp"
#include "tools/hdiutil/Arguments.hpp"

namespace tools::hdiutil {

platform::Result<void> runAttach(const Command& command);
platform::Result<void> runDetach(const Command& command);
platform::Result<void> runCreate(const Command& command);
platform::Result<void> runImageInfo(const Command& command);
platform::Result<void> runIsEncrypted(const Command& command);
platform::Result<void> runUdifDerez(const Command& command);

// Dispatches on the command's verb.
platform::Result<void> runCommand(const Command& command);

}  // namespace tools::hdiutil
