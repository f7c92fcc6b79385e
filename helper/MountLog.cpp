#include "helper/MountLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "helper/Utf8Output.hpp"

namespace helper {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string MountLog::messageOfRecord(const std::string& record) {
  auto semicolon = record.find(';');
  std::string text = semicolon == std::string::npos ? record : record.substr(semicolon + 1);
  // Continuation lines (" KEY=value") follow the first line.
  if (auto newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
  return text;
}

std::string MountLog::latestFitting(const std::vector<std::string>& lines, std::size_t capacity) {
  std::string text;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string candidate = text.empty() ? *it : *it + "\n" + text;
    if (candidate.size() + 1 > capacity) break;  // room for the NUL
    text = std::move(candidate);
  }
  return text;
}

MountLogReply MountLog::read(bool driverAvailable, Logger& logger) const {
  // 1. open the log (the socket)
  int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  // 2. the control lookup: the driver's kernel side must be there
  if (!driverAvailable) {
    logger.print(std::string("ioctl failed and returned errno: ") + std::strerror(ENOENT) + " \n");
    ::close(fd);
    return {};
  }
  // 3./4. read the records there are now, keeping the driver's. The kernel
  // log gives one record per read; a saved log file has one per line.
  struct stat st {};
  const bool plainFile = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::vector<std::string> lines;
  auto keep = [&](const std::string& record) {
    std::string message = messageOfRecord(record);
    const std::string folded = lower(message);
    for (const auto& word : words_)
      if (!word.empty() && folded.find(lower(word)) != std::string::npos) {
        lines.push_back(std::move(message));
        return;
      }
  };
  std::vector<char> buffer(8192);
  std::string pending;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      if (!plainFile) {
        keep(std::string(buffer.data(), static_cast<std::size_t>(n)));
        continue;
      }
      pending.append(buffer.data(), static_cast<std::size_t>(n));
      for (auto newline = pending.find('\n'); newline != std::string::npos;
           newline = pending.find('\n')) {
        keep(pending.substr(0, newline));
        pending.erase(0, newline + 1);
      }
      continue;
    }
    if (n == 0 && plainFile && !pending.empty()) {
      keep(pending);
      pending.clear();
    }
    if (n < 0 && errno == EPIPE) continue;  // records were overwritten meanwhile
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN) break;
    ::close(fd);
    return {};
  }
  // 5. the text, up to the buffer's size with its NUL
  std::string text = latestFitting(lines, kMountLogBufferSize);
  logger.print("kernel string is: " + text + "\n");
  ::close(fd);
  return {decodeUtf8Output(std::move(text)), 0};
}

}  // namespace helper
