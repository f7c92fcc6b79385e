// The diagnostic log and the disk-information set, each behind its own mutex.
#include "app/disks/Diagnostics.hpp"

#include <mutex>

namespace app::disks {

namespace diagnostics {

namespace {

struct Log {
  std::mutex mutex;
  std::string text;
};

struct DisksInfo {
  std::mutex mutex;
  std::set<std::string> entries;
};

// Created once, safely, on first use from any thread, and never destroyed:
// disk callbacks may still append while the process exits.
Log& log() {
  static auto* const instance = new Log();
  return *instance;
}

DisksInfo& info() {
  static auto* const instance = new DisksInfo();
  return *instance;
}

}  // namespace

void appendToDiagnosticLog(std::string_view text) {
  auto& l = log();
  std::lock_guard lock(l.mutex);
  l.text.append(text);
}

std::string diagnosticLog() {
  auto& l = log();
  std::lock_guard lock(l.mutex);
  return l.text;
}

void insertDiskInfo(std::string text) {
  auto& i = info();
  std::lock_guard lock(i.mutex);
  i.entries.insert(std::move(text));
}

std::set<std::string> disksInfo() {
  auto& i = info();
  std::lock_guard lock(i.mutex);
  return i.entries;
}

}  // namespace diagnostics

}  // namespace app::disks
