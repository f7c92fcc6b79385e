// Shows paths selected in the user's file manager, in place of the Finder:
// org.freedesktop.FileManager1.ShowItems on the session bus of the user who
// asked, called as that user (setpriv, then busctl), since root may not talk
// on a user's session bus. Without a reachable session bus it only logs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "helper/Logger.hpp"
#include "helper/ProgramRunner.hpp"

namespace helper {

inline constexpr const char* kSetpriv = "/usr/bin/setpriv";
inline constexpr const char* kBusctl = "/usr/bin/busctl";

class FileViewer {
 public:
  FileViewer(std::shared_ptr<ProgramRunner> runner, std::string runtimeRoot = "/run/user")
      : runner_(std::move(runner)), runtimeRoot_(std::move(runtimeRoot)) {}

  // The argument vector of setpriv that has busctl call ShowItems as the user.
  static std::vector<std::string> showItemsArguments(uid_t uid, gid_t gid,
                                                     const std::string& busPath,
                                                     const std::vector<std::string>& uris);

  void activateFileViewerSelectingUrls(uid_t uid, const std::vector<std::string>& uris,
                                       Logger& logger) const;

 private:
  std::shared_ptr<ProgramRunner> runner_;
  std::string runtimeRoot_;
};

}  // namespace helper
