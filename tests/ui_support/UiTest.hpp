// Shared pieces of the interface tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

// Runs the Qt event loop until `predicate` holds or `timeout` passes; true
// when the predicate held.
bool runUntil(const std::function<bool()>& predicate,
              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The same in an event loop of its own (QEventLoop::exec), as the
// application's main loop or a modal alert runs one: objects released with
// deleteLater while the code that runs it handles an event are deleted in it,
// which runUntil's processing of events does not do.
bool execUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& sub) const { return path_ / sub; }

 private:
  std::filesystem::path path_;
};

// Collects the interface layer's console lines while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

void writeFile(const std::filesystem::path& path, const std::string& text);

}  // namespace uitest
