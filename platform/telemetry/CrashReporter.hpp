// Crash capture: on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS) a short text report (signal, fault address, backtrace,
// versions) is written into a folder with async-signal-safe calls only; the
// next start turns each report into a crash log for the telemetry store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Result.hpp"

namespace platform::telemetry {

struct CrashContext {
  std::string appVersion;
  std::string osVersion;
  std::string bundleIdentifier;
};

// Installs the handlers for the whole process (on an alternate signal stack
// for the calling thread, so that a stack overflow there is caught too).
// Installing again replaces the folder and context. After writing its report
// a handler gives the signal to whatever handled it before, and the process
// ends as it would have without us.
Result<void> installCrashHandlers(const std::filesystem::path& directory,
                                  const CrashContext& context);
// Puts the previous handlers back.
void uninstallCrashHandlers();

// Finished reports in `directory`, oldest first.
std::vector<std::filesystem::path> pendingCrashReports(const std::filesystem::path& directory);

// The crash log of one report. Whatever the text holds, nothing is lost: a
// report that cannot be read field by field goes out as its raw text.
nlohmann::json crashLogFromReport(const std::string& text);

}  // namespace platform::telemetry
