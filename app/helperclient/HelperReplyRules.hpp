// How the helper's reply to a format or check request (tool output, exit
// status) becomes the result of an erase or a repair.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/helperclient/OperationResult.hpp"
#include "app/helperclient/PrivilegedDiskOperationError.hpp"

namespace app::helperclient {

// Success with the tool's output, or failure with the reason.
using PrivilegedDiskOperationResult = OperationResult<std::string, PrivilegedDiskOperationError>;

enum class HelperReplyRule {
  check,   // a repair's check tool
  format,  // an erase's format tool
};

// Exit status 0: success with the output, "NA" when there is none.
// Status 1 (and for a format also 71): an output that contains "operation not
// permitted" in any letter case means the helper lacks full disk access
// (NOFullDiskAccess); otherwise CommandFaileWithError with the output.
// Any other status: CommandFaileWithError with the output, if any.
PrivilegedDiskOperationResult applyReplyRule(HelperReplyRule rule,
                                             const std::optional<std::string>& output,
                                             std::int32_t exitStatus);

}  // namespace app::helperclient
