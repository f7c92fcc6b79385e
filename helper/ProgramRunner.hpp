// Runs one program with one pipe as its standard output and standard error,
// drained while it runs, and hands back every byte and the exit status. The
// real runner uses the foundation task runner; tests script the outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Result.hpp"

namespace helper {

struct ProgramOutcome {
  std::optional<platform::Error> launchError;  // the program could not be started
  std::string bytes;                           // standard output and error, in order
  int exitStatus = 0;                          // the signal number when it was killed
};

class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // `descriptors` reach the program as 3, 4, ... in this order.
  virtual ProgramOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<int>& descriptors = {}) = 0;
};

class TaskProgramRunner final : public ProgramRunner {
 public:
  ProgramOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<int>& descriptors = {}) override;
};

// A runner for tests: records every call and answers from a function.
class ScriptedProgramRunner final : public ProgramRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
    // The descriptors the child would get as 3, 4, ... (in this process).
    std::vector<int> descriptors;
  };
  using Script = std::function<ProgramOutcome(const Call&)>;

  explicit ScriptedProgramRunner(Script script) : script_(std::move(script)) {}
  ProgramOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<int>& descriptors = {}) override;
  const std::vector<Call>& calls() const { return calls_; }

 private:
  Script script_;
  std::vector<Call> calls_;
};

}  // namespace helper
