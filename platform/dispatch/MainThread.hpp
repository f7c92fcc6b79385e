// Which thread counts as the main thread.
#pragma once

namespace platform::dispatch::detail {

// The calling thread counts as the main thread while it pumps the built-in
// main loop; the first thread that pumps becomes the main thread when none
// was marked.
class PumpScope {
 public:
  PumpScope();
  ~PumpScope();
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;

 private:
  bool previous_;
};

}  // namespace platform::dispatch::detail
