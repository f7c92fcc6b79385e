// The driver's latest mount log, in place of the kernel-control socket of a
// kernel extension: the latest kernel log records (/dev/kmsg) that mention
// the driver, newest last, as much as fits in 1024 bytes with the closing
// NUL. The steps keep the reply shape of the socket exchange: a log that
// cannot be opened or read, or a driver whose kernel side is not there (the
// control lookup), gives (no string, -1); otherwise (the text, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/Logger.hpp"

namespace helper {

inline constexpr std::size_t kMountLogBufferSize = 1024;

struct MountLogReply {
  std::optional<std::string> log;
  std::int32_t status = -1;
};

class MountLog {
 public:
  MountLog(std::string kernelLogPath, std::vector<std::string> words)
      : path_(std::move(kernelLogPath)), words_(std::move(words)) {}

  MountLogReply read(bool driverAvailable, Logger& logger) const;

  // The message text of one /dev/kmsg record ("prio,seq,time,flags;text").
  static std::string messageOfRecord(const std::string& record);
  // The latest lines, newest last, that fit with a NUL into the buffer.
  static std::string latestFitting(const std::vector<std::string>& lines, std::size_t capacity);

 private:
  std::string path_;
  std::vector<std::string> words_;
};

}  // namespace helper
