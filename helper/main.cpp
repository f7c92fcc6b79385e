// Vantrel-Helper: started as root by D-Bus activation on the first message to
// its bus name; serves HelperToolProtocol until its bus connection ends or
// until it has had no caller and no work for the configured idle period
// (60 seconds unless the configuration says otherwise), and then exits with
// status 1 (the next message starts it again).
#include <malloc.h>

#include <csignal>
#include <memory>
#include <string>

#include "helper/CallerAuthorization.hpp"
#include "helper/HelperConfiguration.hpp"
#include "helper/HelperTool.hpp"
#include "helper/Logger.hpp"
#include "helper/ProgramRunner.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Every large buffer (a caller's message is read whole before it can be
  // refused) gets pages of its own that go back to the system when it is
  // freed, rather than staying in the heap after a flood of large calls.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  std::string configPath = QUELLON_HELPER_CONFIG_PATH;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--config") configPath = argv[i + 1];

  auto logger = std::make_shared<helper::SystemLogger>("Vantrel-Helper");
  helper::HelperConfiguration configuration;
  if (auto loaded = helper::HelperConfiguration::load(configPath); loaded.ok()) {
    configuration = std::move(loaded).value();
  } else {
    // Without its own configuration the helper runs no program for anyone
    // and touches no path, but still answers (so the caller learns why).
    logger->log(loaded.error().message + "; every program and path is refused");
    configuration.mountRoot.clear();
  }

  helper::HelperEnvironment environment;
  environment.authorization = std::make_shared<helper::PolkitCallerAuthorization>(
      helper::PolkitActions{configuration.polkitReadAction, configuration.polkitAction});
  environment.configuration = std::move(configuration);
  environment.logger = logger;
  environment.runner = std::make_shared<helper::TaskProgramRunner>();

  auto tool = std::make_shared<helper::HelperTool>(std::move(environment));
  if (auto served = tool->run(); !served.ok()) logger->log(served.error().message);
  return 1;
}
