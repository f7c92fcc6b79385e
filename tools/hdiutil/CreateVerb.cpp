/*
 * Runs create. It reads any -stdinpass input, builds and checks the request, and makes the image,
 * showing progress when -puppetstrings is given. It then prints the image's absolute path as a
 * one-element plist array or as a "created:" line.
 */
#include "tools/hdiutil/Create.hpp"
#include "tools/hdiutil/Output.hpp"
#include "tools/hdiutil/Password.hpp"
#include "tools/hdiutil/Verbs.hpp"

namespace tools::hdiutil {

platform::Result<void> runCreate(const Command& command) {
  if (command.has("-stdinpass")) {
    // Read so that the caller's pipe is drained; only encryption would use it.
    auto password = readPassword();
    if (!password) return password.error();
  }
  auto request = createRequestFrom(command);
  if (!request) return request.error();
  Progress progress(command.has("-puppetstrings"));
  auto created = createImage(*request, progress);
  if (!created) return created;
  // The target is already absolute from createRequestFrom, so this only fixes the printed form.
  const std::string path = std::filesystem::absolute(request->target).string();
  if (command.has("-plist")) {
    return printPlist(platform::plist::Array{platform::plist::Value(path)});
  }
  return printText("created: " + path + "\n");
}

}  // namespace tools::hdiutil
