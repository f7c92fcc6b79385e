// The check and format reply rules.
#include "app/helperclient/HelperReplyRules.hpp"

#include <algorithm>
#include <cctype>

namespace app::helperclient {

namespace {

// A case-insensitive substring search, so "Operation Not Permitted" anywhere in the output
// matches.
bool saysOperationNotPermitted(const std::string& output) {
  std::string lower(output.size(), '\0');
  std::transform(output.begin(), output.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("operation not permitted") != std::string::npos;
}

}  // namespace

PrivilegedDiskOperationResult applyReplyRule(HelperReplyRule rule,
                                             const std::optional<std::string>& output,
                                             std::int32_t exitStatus) {
  // Success carries the output, or "NA" when the helper sent none.
  if (exitStatus == 0) return PrivilegedDiskOperationResult::success(output.value_or("NA"));
  // Exit 1 may signal missing Full Disk Access under either rule, but 71 only under the format
  // rule. A check reply with 71 and "operation not permitted" therefore still becomes the plain
  // command failure.
  const bool mayLackAccess =
      exitStatus == 1 || (exitStatus == 71 && rule == HelperReplyRule::format);
  if (mayLackAccess && output && saysOperationNotPermitted(*output))
    return PrivilegedDiskOperationResult::failure(
        PrivilegedDiskOperationError::of(PrivilegedDiskOperationError::Kind::NOFullDiskAccess));
  // Any other non-zero exit, or one without that text, passes the output on as the command's
  // error, even when the output is absent.
  return PrivilegedDiskOperationResult::failure(
      PrivilegedDiskOperationError::CommandFaileWithError(output));
}

}  // namespace app::helperclient
