/*
 * One mutex guards the sink and is held while each line goes out, so lines from several threads
 * never interleave.
 */
#include "platform/appkit/Console.hpp"

#include <cstdio>
#include <mutex>

namespace appkit {
namespace {

std::mutex gMutex;
ConsoleSink gSink;

}  // namespace

void setConsoleSink(ConsoleSink sink) {
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
}

void consoleLine(std::string_view text) {
  std::lock_guard lock(gMutex);
  if (gSink) {
    gSink(std::string(text));
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace appkit
