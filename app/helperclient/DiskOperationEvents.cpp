// Sends the disk operations' events to the analytics service, or to the sink
// that a test installed.
#include "app/helperclient/DiskOperationEvents.hpp"

#include <mutex>

#include "platform/telemetry/Telemetry.hpp"

namespace app::helperclient {

namespace disk_events {

namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

Sink& currentSink() {
  static Sink sink;
  return sink;
}

}  // namespace

void setSink(Sink sink) {
  std::lock_guard lock(sinkMutex());
  currentSink() = std::move(sink);
}

void trackEvent(const std::string& name, const Properties& properties) {
  Sink sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = currentSink();
  }
  if (sink) {
    sink(name, properties);
    return;
  }
  platform::telemetry::Analytics::trackEvent(name, properties);
}

void trackSuccess(const std::string& name) { trackEvent(name, {{"succeed", "yes"}}); }

void trackFailure(const std::string& name, const std::string& reason) {
  trackEvent(name, {{"succeed", "no"}, {"reason", reason}});
}

}  // namespace disk_events

}  // namespace app::helperclient
