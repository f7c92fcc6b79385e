// A client whose only message is refused by the bus (nobody owns the name on
// the test's private bus): it waits for the error handler, invalidates the
// connection and leaves at once with exit status 3, as a refused client of
// the helper does. Exit status 4 when no answer came.
#include <chrono>
#include <cstdio>
#include <future>

#include "platform/xpc/Connection.hpp"
#include "shared/HelperToolProtocol.hpp"

int main() {
  auto connection = platform::xpc::Connection::create(shared::kHelperToolMachServiceName,
                                                      platform::xpc::Connection::kPrivileged);
  connection->setRemoteObjectInterface(shared::helperToolInterface());
  connection->resume();
  std::promise<int> done;
  auto proxy = connection->remoteObjectProxyWithErrorHandler<shared::HelperToolProtocol>(
      [&](const platform::Error& error) {
        std::printf("error %d %s\n", error.code, error.message.c_str());
        done.set_value(3);
      });
  proxy->getVersionWithReply([&](std::optional<std::string> version) {
    std::printf("version %s\n", version.value_or("(null)").c_str());
    done.set_value(0);
  });
  auto future = done.get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return 4;
  const int status = future.get();
  connection->invalidate();
  std::fflush(stdout);
  return status;
}
