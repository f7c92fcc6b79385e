// A minimal client of the helper for the tests that run it as another user:
// asks for the version and prints "version V"; with the arguments
// "format TOOL DISK NAME" it then asks for an NTFS format and prints
// "format STATUS". A call whose error handler runs prints
// "error CODE MESSAGE" and ends the probe. Exit status 0, 3 (an error
// handler ran) or 4 (no answer).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/xpc/Connection.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace {

// One call's outcome: 0 replied, 3 its error handler ran, 4 no answer.
template <class Call>
int await(const std::shared_ptr<platform::xpc::Connection>& connection, Call call) {
  auto done = std::make_shared<std::promise<int>>();
  auto proxy = connection->remoteObjectProxyWithErrorHandler<shared::HelperToolProtocol>(
      [done](const platform::Error& error) {
        std::printf("error %d %s\n", error.code, error.message.c_str());
        done->set_value(3);
      });
  call(*proxy, done);
  auto future = done->get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return 4;
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  auto connection = platform::xpc::Connection::create(shared::kHelperToolMachServiceName,
                                                      platform::xpc::Connection::kPrivileged);
  connection->setRemoteObjectInterface(shared::helperToolInterface());
  connection->resume();
  int status = await(connection, [](shared::HelperToolProtocol& helper, auto done) {
    helper.getVersionWithReply([done](std::optional<std::string> version) {
      std::printf("version %s\n", version.value_or("(null)").c_str());
      done->set_value(0);
    });
  });
  if (status == 0 && argc == 5 && std::string(argv[1]) == "format") {
    status = await(connection, [&](shared::HelperToolProtocol& helper, auto done) {
      helper.formatNTFSDiskWithExecutablePath(
          argv[2], argv[3], argv[4], [done](std::optional<std::string>, std::int32_t exit) {
            std::printf("format %d\n", exit);
            done->set_value(0);
          });
    });
  }
  connection->invalidate();
  std::fflush(stdout);
  // A refused call tears its bus link down on another thread, which may
  // still be at it: leave without the exit-time checks, which would report
  // the link as lost and change the exit status.
  std::_Exit(status);
}
