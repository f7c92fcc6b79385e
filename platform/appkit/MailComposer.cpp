/*
 * Finds xdg-email in an absolute PATH folder, turns a Mail into its argument list and starts it
 * detached. A bad attachment or recipient refuses the whole mail with a console line, and nothing
 * is started.
 */
#include "platform/appkit/MailComposer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/appkit/Console.hpp"
#include "platform/appkit/DetachedSpawn.hpp"

namespace appkit {
namespace {

// Refused: an empty address, a leading '-' that could be taken for an option, a space, control
// byte or DEL, or no '@'.
bool isPlainAddress(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  for (char c : address) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return address.find('@') != std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> mailProgram() {
  const char* path = std::getenv("PATH");
  // Without PATH, /usr/bin and /bin are searched.
  std::string_view list = path ? path : "/usr/bin:/bin";
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    std::string_view folder = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    if (folder.empty() || folder.front() != '/') continue;  // never the working folder
    std::filesystem::path candidate = std::filesystem::path(folder) / "xdg-email";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool canComposeMail() { return mailProgram().has_value(); }

bool composeMail(const Mail& mail) {
  std::optional<std::filesystem::path> program = mailProgram();
  if (!program) {
    consoleLine("Mail: no mail program (xdg-email) on this desktop");
    return false;
  }
  std::vector<std::string> argv{program->string(), "--utf8"};
  if (!mail.subject.empty()) argv.insert(argv.end(), {"--subject", mail.subject});
  if (!mail.body.empty()) argv.insert(argv.end(), {"--body", mail.body});
  for (const auto& attachment : mail.attachments) {
    std::error_code ec;
    // Attachments must be regular files and are passed as absolute paths.
    if (!std::filesystem::is_regular_file(attachment, ec)) {
      consoleLine("Mail: no attachment at " + attachment.string());
      return false;
    }
    argv.insert(argv.end(), {"--attach", std::filesystem::absolute(attachment, ec).string()});
  }
  for (const auto& recipient : mail.recipients) {
    if (!isPlainAddress(recipient)) {
      consoleLine("Mail: \"" + recipient + "\" is no mail address");
      return false;
    }
    // Recipients go last, after every option.
    argv.push_back(recipient);
  }
  std::string error;
  // True once exec succeeded; the mail program is not waited for.
  if (!detail::spawnDetached(argv, error)) {
    consoleLine("Mail: cannot start " + program->string() + ": " + error);
    return false;
  }
  return true;
}

}  // namespace appkit
