// A program that starts telemetry with the crash service and then dies of
// the signal named on its command line:
//   crashingchild <state dir> segv|fault|abort
// (segv raises SIGSEGV, fault writes to a page that allows no access).
#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/telemetry/TelemetryClient.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <state directory> segv|fault|abort\n", argv[0]);
    return 2;
  }
  platform::telemetry::TelemetryOptions options;
  options.stateDirectory = argv[1];
  options.appSecret = "child-secret";
  options.appVersion = "9.8.7";
  options.bundleIdentifier = "com.example.crashing";
  auto client =
      platform::telemetry::TelemetryClient::start(options, {platform::telemetry::Service::Crashes});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().message.c_str());
    return 3;
  }
  const std::string mode = argv[2];
  if (mode == "segv") std::raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (mode == "fault") {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 4;
    std::fprintf(stderr, "page %p\n", page);
    *static_cast<volatile int*>(page) = 1;
  }
  return 0;
}
