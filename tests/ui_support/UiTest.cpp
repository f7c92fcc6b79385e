/*
 * Helpers for the interface tests: two ways of pumping the Qt event loop until a predicate holds,
 * a self-removing temporary folder, a mutex-guarded capture of console lines, and a file writer.
 */
#include "tests/ui_support/UiTest.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/appkit/Console.hpp"

namespace uitest {

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    // A busy machine may keep this thread off the processor past the
    // deadline: what was posted before it still runs once before giving up.
    const bool last = std::chrono::steady_clock::now() >= deadline;
    // Each pass handles events for at most 10 ms, so the predicate and the deadline are checked
    // again roughly that often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (last) return predicate();
  }
  return true;
}

bool execUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  if (predicate()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (predicate()) loop.quit();
  });
  // The 5 ms poll re-checks the predicate inside the nested loop; the single shot quits the loop
  // at the timeout, and the last predicate() call decides the result either way.
  poll.start(5);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  return predicate();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quellon-ui-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the pattern itself becomes the path; a failure aborts
  // the whole run.
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

struct ConsoleCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

ConsoleCapture::ConsoleCapture() : state_(std::make_shared<State>()) {
  appkit::setConsoleSink([state = state_](const std::string& line) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(line);
  });
}

ConsoleCapture::~ConsoleCapture() { appkit::setConsoleSink({}); }

std::vector<std::string> ConsoleCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool ConsoleCapture::contains(const std::string& fragment) const {
  for (const auto& line : lines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace uitest
