// A caller that floods the helper, for the tests that run it as another
// user: "ADDRESS CONNECTIONS CALLS" opens that many bare connections one
// after the other, sends CALLS disk checks with a path of 1 to 4 MiB on
// each, and counts the answers by error name. It prints one line per name
// ("org.freedesktop.DBus.Error.InvalidArgs 30", "none 0" for calls without
// an answer in time) and exits 0; 2 when it cannot connect.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/xpc/BusNames.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/helper/RawBusClient.hpp"

using namespace helper::systemtest;

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const std::string address = argv[1];
  const int connections = std::atoi(argv[2]);
  const int calls = std::atoi(argv[3]);
  const std::string service = shared::kHelperToolMachServiceName;
  std::map<std::string, int> answers;
  for (int c = 0; c < connections; ++c) {
    auto fd = connectAndAuthenticate(address);
    if (!fd.ok()) return 2;
    (void)writeAll(*fd, encodeMethodCall({1,
                                          "org.freedesktop.DBus",
                                          "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus",
                                          "Hello",
                                          {}}));
    if (!readReplyTo(*fd, 1, 10000)) return 2;
    std::vector<std::uint32_t> serials;
    for (int m = 0; m < calls; ++m) {
      const std::size_t mib = 1 + static_cast<std::size_t>((c + m) % 4);
      const std::uint32_t serial = static_cast<std::uint32_t>(2 + m);
      (void)writeAll(*fd,
                     encodeMethodCall({serial,
                                       service,
                                       platform::xpc::objectPathForService(service),
                                       platform::xpc::interfaceNameFor(
                                           service, shared::helperToolInterface()->protocolName()),
                                       "CheckDiskWithExecutablePathForDiskIdentifierReply",
                                       {std::string(mib * 1024 * 1024, 'f'), "/dev/loop0"}}));
      serials.push_back(serial);
    }
    for (auto serial : serials) {
      auto reply = readReplyTo(*fd, serial, 30000);
      ++answers[!reply ? "none" : reply->type == 2 ? "served" : reply->errorName];
    }
    ::close(*fd);
  }
  for (const auto& [name, count] : answers) std::printf("%s %d\n", name.c_str(), count);
  return 0;
}
