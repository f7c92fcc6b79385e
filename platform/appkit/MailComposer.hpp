// The stand-in for the mail-composing sharing service: the desktop's mail
// program through xdg-email, with recipients, subject, body and attachments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace appkit {

struct Mail {
  std::vector<std::string> recipients;
  std::string subject;
  std::string body;
  std::vector<std::filesystem::path> attachments;
};

// The xdg-email program on PATH; none when the desktop has none (the service
// is then unavailable).
std::optional<std::filesystem::path> mailProgram();
bool canComposeMail();

// Opens a new mail in the user's mail program. False, with a console line,
// when no mail program exists, a recipient is no plain address (a leading
// "-", white space or control characters), an attachment is missing, or the
// program did not start.
bool composeMail(const Mail& mail);

}  // namespace appkit
