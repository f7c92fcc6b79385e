// The mount-log and hibernation-check requests.
#include "app/helperclient/KextCommunicable.hpp"

#include <memory>
#include <utility>

#include "app/console/Console.hpp"
#include "app/helperclient/HelperRefusal.hpp"
#include "platform/diskarb/HibernateCheck.hpp"

namespace app::helperclient {

namespace {

// Every failure path of both requests logs through here before its completion runs, so the console
// shows the error's text even when the completion sees only XPCConnectionError.
void printReceivedError(const platform::Error& error) {
  console::plainLine("XPC Received error: " + error.message);
}

// Used when beginHelperRequest gives no request. Its text reaches only the console, because both
// fail lambdas map it to XPCConnectionError.
const platform::Error kNoConnection("no connection to the helper");

}  // namespace

void KextCommunicable::getLatestDiskMountLogs(MountLogCompletion completion) {
  // beginHelperRequest calls this for failures on the connection, and the method calls it directly
  // when there is no request. Either way the completion gets XPCConnectionError, whatever the
  // error says.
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
        // The request is marked finished before the completion runs, and it is marked even when
        // there is no completion to call.
        finished();
        if (!completion) return;
        // Only whether a log is present decides the result: an empty string is still success, and
        // the status is ignored.
        if (log)
          completion(MountLogResult::success(std::move(*log)));
        else
          completion(MountLogResult::failure(KextConfigurationError::XPCConnectionError()));
      });
}

void KextCommunicable::sysctlConfigureKextHibernateCheck(bool value,
                                                         HibernateCheckCompletion completion) {
  // The helper publishes the setting for everyone to read; writing the value
  // it already holds would only ask for an administrator.
  if (platform::diskarb::hibernateCheckEnabled() == value) {
    // No request is started on this path, so no connection is opened and the helper never sees the
    // call.
    console::debugLine(std::string("hibernation check already ") + (value ? "on" : "off"));
    if (completion) completion(KextConfigurationResult::success(std::monostate{}));
    return;
  }
  auto fail = [completion](const platform::Error& error) {
    printReceivedError(error);
    if (!completion) return;
    // A refusal carries its reason into NotAuthorized. Any other error, including kNoConnection,
    // becomes XPCConnectionError.
    if (auto refusal = refusalOf(error))
      completion(KextConfigurationResult::failure(
          KextConfigurationError::NotAuthorized(std::move(refusal->reason))));
    else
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
        // The logic is inverted compared with the mount log: a message means failure and no
        // message means success. The error number is ignored, so a reply without a message
        // succeeds whatever the number is.
        if (message)
          completion(KextConfigurationResult::failure(
              KextConfigurationError::CommandFaileWithError(std::move(message))));
        else
          completion(KextConfigurationResult::success(std::monostate{}));
      });
}

}  // namespace app::helperclient
