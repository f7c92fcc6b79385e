// A stand-in for pkexec, put first on the PATH by tests: it records its
// arguments and then, as the mode file says, runs the command (as the test's
// own user), exits 126 as when the dialog is dismissed, or 127 as when the
// right is refused.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quellon::testing {

class StandInPkexec {
 public:
  enum class Mode { Run, Dismiss, Refuse };

  StandInPkexec() {
    char pattern[] = "/tmp/quellon-pkexec-XXXXXX";
    directory_ = ::mkdtemp(pattern);
    binDirectory_ = directory_ / "bin";
    emptyDirectory_ = directory_ / "empty";
    std::filesystem::create_directories(binDirectory_);
    std::filesystem::create_directories(emptyDirectory_);
    const auto script = binDirectory_ / "pkexec";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "here=$(dirname \"$0\")\n"
                          << "printf '%s\\n' \"$@\" > \"$here/../arguments\"\n"
                          << "case $(cat \"$here/../mode\") in\n"
                          << "  dismiss) exit 126 ;;\n"
                          << "  refuse) exit 127 ;;\n"
                          << "esac\n"
                          << "exec \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setMode(Mode::Run);
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
  }

  ~StandInPkexec() {
    ::setenv("PATH", savedPath_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  void setMode(Mode mode) {
    std::ofstream(directory_ / "mode") << (mode == Mode::Run       ? "run"
                                           : mode == Mode::Dismiss ? "dismiss"
                                                                   : "refuse");
  }

  // The stand-in first on the PATH, the usual folders after it.
  void install() const { ::setenv("PATH", (binDirectory_.string() + ":" + savedPath_).c_str(), 1); }
  // A PATH on which no pkexec can be found.
  void uninstall() const { ::setenv("PATH", emptyDirectory_.c_str(), 1); }

  // The arguments of the last call, one per line as the stand-in saw them.
  std::vector<std::string> lastArguments() const {
    std::vector<std::string> lines;
    std::ifstream in(directory_ / "arguments");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path pkexecPath() const { return binDirectory_ / "pkexec"; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path binDirectory_;
  std::filesystem::path emptyDirectory_;
  std::string savedPath_;
};

}  // namespace quellon::testing
