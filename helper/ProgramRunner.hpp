// Runs one program with one pipe as its standard output and standard error,
// drained while it runs, and hands back every byte and the exit status. Every
// run has a deadline: a program still running then is killed with its
// process group and reaped, and the outcome says so. The real runner uses the
// foundation task runner; tests script the outcome with the runner of
// helper/testing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace helper {

struct ProgramOutcome {
  std::optional<platform::Error> launchError;  // the program could not be started
  std::string bytes;                           // standard output and error, in order
  int exitStatus = 0;                          // the signal number when it was killed
  bool timedOut = false;                       // stopped at its deadline
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // `descriptors` reach the program as 3, 4, ... in this order.
  virtual ProgramOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds deadline,
                             const std::vector<int>& descriptors = {}) = 0;
};

class TaskProgramRunner final : public ProgramRunner {
 public:
  ProgramOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds deadline,
                     const std::vector<int>& descriptors = {}) override;
};

}  // namespace helper
