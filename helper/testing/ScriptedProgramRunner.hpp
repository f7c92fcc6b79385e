// A program runner for tests: records every call and answers from a
// function instead of running anything.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "helper/ProgramRunner.hpp"

namespace helper {

class ScriptedProgramRunner final : public ProgramRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
    // The descriptors the child would get as 3, 4, ... (in this process).
    std::vector<int> descriptors;
    // How long it would have been given.
    std::chrono::milliseconds deadline{0};
  };
  using Script = std::function<ProgramOutcome(const Call&)>;

  explicit ScriptedProgramRunner(Script script) : script_(std::move(script)) {}
  ProgramOutcome run(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds deadline,
                     const std::vector<int>& descriptors = {}) override;
  const std::vector<Call>& calls() const { return calls_; }

 private:
  Script script_;
  std::vector<Call> calls_;
};

}  // namespace helper
