// The main queue on the Qt event loop: a dispatch::MainLoopDriver that posts
// each block into the loop of the thread that made the QApplication.
#pragma once

#include <memory>

#include "platform/dispatch/Dispatch.hpp"

class QObject;

namespace appkit {

class QtMainLoopDriver : public platform::dispatch::MainLoopDriver {
 public:
  // Call on the thread that runs the QApplication.
  QtMainLoopDriver();
  ~QtMainLoopDriver() override;
  void post(platform::dispatch::Block block) override;

 private:
  std::unique_ptr<QObject> context_;
};

// Marks the calling thread as the main thread and makes the main queue run on
// the Qt event loop (application main, interface tests).
void installQtMainLoopDriver();

}  // namespace appkit
