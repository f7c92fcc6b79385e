#include "platform/appkit/MainLoopDriver.hpp"

#include <QMetaObject>
#include <QObject>

namespace appkit {

QtMainLoopDriver::QtMainLoopDriver() : context_(std::make_unique<QObject>()) {}

QtMainLoopDriver::~QtMainLoopDriver() = default;

void QtMainLoopDriver::post(platform::dispatch::Block block) {
  // A queued call only adds an event to the context's thread; it never runs
  // the block here, whatever thread posts.
  QMetaObject::invokeMethod(
      context_.get(), [block = std::move(block)] { block(); }, Qt::QueuedConnection);
}

void installQtMainLoopDriver() {
  platform::dispatch::markMainThread();
  platform::dispatch::setMainLoopDriver(std::make_shared<QtMainLoopDriver>());
}

}  // namespace appkit
