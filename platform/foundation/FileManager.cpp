/*
 * Shows paths in the desktop's file manager. activateFileViewerSelecting first sends their file
 * URLs over the session bus; only when that fails does it open each distinct parent folder through
 * the given opener. openFolderWithXdgOpen is one such opener: it runs xdg-open through setsid with
 * a ten-second deadline and reports failure on stderr.
 */
#include "platform/foundation/FileManager.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/Task.hpp"
#include "platform/plist/Value.hpp"

namespace platform::foundation {

bool openFolderWithXdgOpen(const std::string& folder) {
  Task task;
  task.executablePath = "/usr/bin/setsid";
  task.arguments = {"-f", "/usr/bin/xdg-open", folder};
  task.deadline = std::chrono::seconds(10);
  auto ran = task.run();
  if (!ran.ok() || !ran->succeeded()) {
    std::fprintf(stderr, "File manager: cannot open %s with xdg-open\n", folder.c_str());
    return false;
  }
  return true;
}

bool activateFileViewerSelecting(const std::vector<std::string>& paths,
                                 const std::shared_ptr<SessionBus>& bus,
                                 const FolderOpener& openFolder) {
  if (paths.empty()) return true;
  std::vector<std::string> uris;
  for (const auto& path : paths) uris.push_back(plist::Url::fileUrl(path).text);
  if (bus && bus->showItems(uris)) return true;
  if (!openFolder) return false;
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    std::filesystem::path item(path);
    while (item.has_relative_path() && !item.has_filename()) item = item.parent_path();
    const std::filesystem::path parent = item.has_relative_path() ? item.parent_path() : item;
    std::string folder = parent.empty() ? std::string("/") : parent.string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  }
  bool all = true;
  // openFolder sits before the &&, so every folder is tried even after one fails.
  for (const auto& folder : folders) all = openFolder(folder) && all;
  return all;
}

}  // namespace platform::foundation
