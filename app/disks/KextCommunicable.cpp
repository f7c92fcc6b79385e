// The mount-log and hibernation-check requests.
#include "app/disks/KextCommunicable.hpp"

#include <memory>
#include <utility>

#include "app/disks/Console.hpp"

namespace {

// Only logs. Both requests use it for the proxy's error handler and for the case with no
// connection.
void printReceivedError(const platform::Error& error) {
  console::plainLine("XPC Received error: " + error.message);
}

}  // namespace

void KextCommunicable::getLatestDiskMountLogs(MountLogCompletion completion) {
  // When a message cannot be delivered, the proxy's error handler runs in place of the reply and
  // reports an XPC connection error to the completion. A missing connection or proxy is reported
  // the same way below.
  auto connection = helperToolConnection();
  auto helper =
      connection ? connection->remoteObjectProxyWithErrorHandler([completion](
                                                                     const platform::Error& error) {
        printReceivedError(error);
        if (completion)
          completion(MountLogResult::failure(KextConfigurationError::XPCConnectionError()));
      })
                 : nullptr;
  if (!helper) {
    // Nothing to send on: the request fails the way a failed send would.
    printReceivedError(platform::Error("no connection to the helper"));
    if (completion)
      completion(MountLogResult::failure(KextConfigurationError::XPCConnectionError()));
    return;
  }
  // The reply's status is ignored. A log string means success, and a missing string is reported as
  // the same connection error as a failed send.
  helper->getLatestDiskMountLogsWithReply(
      [completion](platform::xpc::OptionalString log, std::int32_t /*status*/) {
        if (!completion) return;
        if (log)
          completion(MountLogResult::success(std::move(*log)));
        else
          completion(MountLogResult::failure(KextConfigurationError::XPCConnectionError()));
      });
}

void KextCommunicable::sysctlConfigureKextHibernateCheck(bool value,
                                                         HibernateCheckCompletion completion) {
  auto connection = helperToolConnection();
  auto helper = connection ? connection->remoteObjectProxyWithErrorHandler(
                                 [completion](const platform::Error& error) {
                                   printReceivedError(error);
                                   if (completion)
                                     completion(KextConfigurationResult::failure(
                                         KextConfigurationError::XPCConnectionError()));
                                 })
                           : nullptr;
  if (!helper) {
    printReceivedError(platform::Error("no connection to the helper"));
    if (completion)
      completion(KextConfigurationResult::failure(KextConfigurationError::XPCConnectionError()));
    return;
  }
  // The Boolean is sent as the protocol's BOOL, 1 or 0. The reply reads the opposite way from the
  // log request: a message means the command failed and is passed on as its error, while no
  // message means success.
  helper->sysctlConfigureKextHibernateCheckWithValue(
      static_cast<platform::xpc::BOOL>(value ? 1 : 0),
      [completion](platform::xpc::OptionalString message, std::int32_t /*errorNumber*/) {
        if (!completion) return;
        if (message)
          completion(KextConfigurationResult::failure(
              KextConfigurationError::CommandFaileWithError(std::move(message))));
        else
          completion(KextConfigurationResult::success(std::monostate{}));
      });
}
