// The mount-log and hibernation-check requests.
#include "app/helperclient/KextCommunicable.hpp"

#include <memory>
#include <utility>

#include "app/console/Console.hpp"

namespace app::helperclient {

namespace {

void printReceivedError(const platform::Error& error) {
  console::plainLine("XPC Received error: " + error.message);
}

const platform::Error kNoConnection("no connection to the helper");

}  // namespace

void KextCommunicable::getLatestDiskMountLogs(MountLogCompletion completion) {
  auto fail = [completion](const platform::Error& error) {
    printReceivedError(error);
    if (completion)
      completion(MountLogResult::failure(KextConfigurationError::XPCConnectionError()));
  };
  auto request = beginHelperRequest(fail);
  if (!request) {
    // Nothing to send on: the request fails the way a failed send would.
    fail(kNoConnection);
    return;
  }
  request->helper->getLatestDiskMountLogsWithReply(
      [completion, finished = request->finished](platform::xpc::OptionalString log,
                                                 std::int32_t /*status*/) {
        finished();
        if (!completion) return;
        if (log)
          completion(MountLogResult::success(std::move(*log)));
        else
          completion(MountLogResult::failure(KextConfigurationError::XPCConnectionError()));
      });
}

void KextCommunicable::sysctlConfigureKextHibernateCheck(bool value,
                                                         HibernateCheckCompletion completion) {
  auto fail = [completion](const platform::Error& error) {
    printReceivedError(error);
    if (completion)
      completion(KextConfigurationResult::failure(KextConfigurationError::XPCConnectionError()));
  };
  auto request = beginHelperRequest(fail);
  if (!request) {
    fail(kNoConnection);
    return;
  }
  request->helper->sysctlConfigureKextHibernateCheckWithValue(
      static_cast<platform::xpc::BOOL>(value ? 1 : 0),
      [completion, finished = request->finished](platform::xpc::OptionalString message,
                                                 std::int32_t /*errorNumber*/) {
        finished();
        if (!completion) return;
        if (message)
          completion(KextConfigurationResult::failure(
              KextConfigurationError::CommandFaileWithError(std::move(message))));
        else
          completion(KextConfigurationResult::success(std::monostate{}));
      });
}

}  // namespace app::helperclient
