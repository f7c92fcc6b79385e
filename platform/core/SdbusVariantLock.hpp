// sdbus-c++ 1.2 makes every sdbus::Variant on one plain-message bus shared by
// the whole process, and sd-bus objects are not thread-safe. Every module of a
// process that makes, copies, reads or releases a Variant does so while
// holding this one lock (an inline function: one mutex per program).
#pragma once

#include <mutex>

namespace platform {

inline std::mutex& sdbusVariantMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace platform
