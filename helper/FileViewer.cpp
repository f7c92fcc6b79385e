/*
 * Asks the user's file manager to show URIs, through a busctl call of ShowItems made as that user.
 * It first checks that runtimeRoot/uid/bus is a socket and that the uid has a passwd entry. Then
 * it runs setpriv with the vector that showItemsArguments builds. Every failure is only logged,
 * and the caller learns nothing.
 */
#include "helper/FileViewer.hpp"

#include <pwd.h>
#include <sys/stat.h>

namespace helper {

std::vector<std::string> FileViewer::showItemsArguments(uid_t uid, gid_t gid,
                                                        const std::string& busPath,
                                                        const std::vector<std::string>& uris) {
  // setpriv takes on the uid, the gid and the user's groups, and "--" ends its options before
  // busctl. Signature "ass" puts the array's count first, so two URIs give "2", uri1, uri2, "".
  std::vector<std::string> args = {"--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(gid),
                                   "--init-groups",
                                   "--",
                                   kBusctl,
                                   "--address=unix:path=" + busPath,
                                   "call",
                                   "org.freedesktop.FileManager1",
                                   "/org/freedesktop/FileManager1",
                                   "org.freedesktop.FileManager1",
                                   "ShowItems",
                                   "ass",
                                   std::to_string(uris.size())};
  args.insert(args.end(), uris.begin(), uris.end());
  args.emplace_back("");  // startup id
  return args;
}

void FileViewer::activateFileViewerSelectingUrls(uid_t uid, const std::vector<std::string>& uris,
                                                 Logger& logger) const {
  // For example, uid 1000 with the default root gives /run/user/1000/bus.
  const std::string busPath = runtimeRoot_ + "/" + std::to_string(uid) + "/bus";
  struct stat st {};
  if (stat(busPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    logger.log("revealFSDir: no session bus of user " + std::to_string(uid) + " at " + busPath +
               "; nothing shown");
    return;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // An unknown uid makes getpwuid_r return 0 with found left null, so both are checked. An entry
  // too large for the 4096-byte buffer also fails here.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    logger.log("revealFSDir: user " + std::to_string(uid) + " is unknown; nothing shown");
    return;
  }
  auto outcome = runner_->run(kSetpriv, showItemsArguments(uid, found->pw_gid, busPath, uris));
  // A launch failure logs its message; a nonzero exit logs what the program wrote.
  if (outcome.launchError || outcome.exitStatus != 0)
    logger.log("revealFSDir: the file manager could not be asked: " +
               (outcome.launchError ? outcome.launchError->message : outcome.bytes));
}

}  // namespace helper
