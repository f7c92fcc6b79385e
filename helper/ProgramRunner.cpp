/*
 * Runs a program through the foundation Task, with standard output and error merged, and with the
 * descriptors and deadline passed on, then copies the result into a ProgramOutcome.
 */
#include "helper/ProgramRunner.hpp"

#include "platform/foundation/Task.hpp"

namespace helper {

ProgramOutcome TaskProgramRunner::run(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds deadline,
                                      const std::vector<int>& descriptors) {
  platform::foundation::Task task;
  task.executablePath = program;
  task.arguments = arguments;
  task.outputMode = platform::foundation::OutputMode::Merged;
  task.passedDescriptors = descriptors;
  task.deadline = deadline;
  ProgramOutcome outcome;
  auto result = task.run();
  if (!result.ok()) {
    outcome.launchError = result.error();
    // A launch failure replies status 127 with the error set and no bytes.
    outcome.exitStatus = 127;
    return outcome;
  }
  outcome.bytes = std::move(result->standardOutput);
  outcome.exitStatus = result->terminationStatus;
  outcome.timedOut = result->timedOut;
  return outcome;
}

}  // namespace helper
