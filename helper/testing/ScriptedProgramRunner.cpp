/*
 * Each call is stored before the script runs, so the script gets the stored copy and calls()
 * already includes the call being answered.
 */
#include "helper/testing/ScriptedProgramRunner.hpp"

namespace helper {

ProgramOutcome ScriptedProgramRunner::run(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds deadline,
                                          const std::vector<int>& descriptors) {
  calls_.push_back({program, arguments, descriptors, deadline});
  return script_(calls_.back());
}

}  // namespace helper
