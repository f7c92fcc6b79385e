// KextCommunicable: the driver requests that the disk controller sends through
// its helper connection: the driver's latest mount log (after a failed mount)
// and the driver's hibernation check. Both leave the connection open. The
// caller connects first (connectToHelperTool); completions run on the
// connection's reply thread.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "app/helperclient/KextConfigurationError.hpp"
#include "app/helperclient/OperationResult.hpp"
#include "app/helperclient/XPNConnectable.hpp"

namespace app::helperclient {

using MountLogResult = OperationResult<std::string, KextConfigurationError>;
using KextConfigurationResult = OperationResult<std::monostate, KextConfigurationError>;

class KextCommunicable : public virtual XPNConnectable {
 public:
  using MountLogCompletion = std::function<void(const MountLogResult& result)>;
  using HibernateCheckCompletion = std::function<void(const KextConfigurationResult& result)>;

  // Success with the log text; XPCConnectionError when the helper returned
  // no log, when the request failed on the connection, or when there is no
  // connection.
  void getLatestDiskMountLogs(MountLogCompletion completion);

  // Switches the driver's hibernation check on (true) or off (false). When
  // the setting the helper publishes already holds the value, nothing is
  // sent and the completion gets success at once (on the caller's thread). A reply
  // with a message fails with CommandFaileWithError carrying it; a refusal
  // (polkit said no, or its prompt was dismissed) gives NotAuthorized; any
  // other failure on the connection, or no connection, XPCConnectionError.
  void sysctlConfigureKextHibernateCheck(bool value, HibernateCheckCompletion completion);
};

}  // namespace app::helperclient
