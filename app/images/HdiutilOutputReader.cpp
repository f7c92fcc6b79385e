/*
 * Splits hdiutil's output stream into lines and routes each one. append adds bytes to buffer_ and
 * runs process, which hands each complete line to handleLine. A line beginning with "<" switches
 * process into property-list mode, where it looks for "</plist>" and the newline after it, then
 * moves that whole text into propertyLists_. finish runs the same loop with atEnd set, so a
 * trailing partial line or an unclosed list is kept. buffer_ holds only bytes not yet routed.
 */
#include "app/images/HdiutilOutputReader.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/core/Utf8.hpp"

namespace app::images {

namespace {

constexpr std::string_view kProgressPrefix = "PERCENT:";
constexpr std::string_view kPropertyListEnd = "</plist>";

}  // namespace

HdiutilOutputReader::HdiutilOutputReader(ProgressHandler onProgress, TextHandler onOutput)
    : onProgress_(std::move(onProgress)), onOutput_(std::move(onOutput)) {}

void HdiutilOutputReader::append(std::string_view bytes) {
  buffer_.append(bytes);
  process(false);
}

void HdiutilOutputReader::finish() { process(true); }

std::string HdiutilOutputReader::joinedPropertyListText() const {
  std::string joined;
  for (std::size_t i = 0; i < propertyLists_.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += propertyLists_[i];
  }
  return joined;
}

// Takes the text after the last colon, so "PERCENT:12.5\n" gives 12.5 and "PERCENT:-1" gives -1.
std::optional<double> HdiutilOutputReader::progressValue(std::string_view text) {
  if (text.substr(0, kProgressPrefix.size()) != kProgressPrefix) return std::nullopt;
  std::string number(text.substr(text.rfind(':') + 1));
  number.erase(std::remove(number.begin(), number.end(), '\n'), number.end());
  // A sign is part of a decimal number; from_chars takes only "-".
  std::size_t start = (!number.empty() && number.front() == '+') ? 1 : 0;
  // Refuses a second sign after the skipped "+", so "+-5" does not read as -5.
  if (start == 1 && number.size() > 1 && (number[1] == '-' || number[1] == '+')) {
    return std::nullopt;
  }
  const char* first = number.data() + start;
  const char* last = number.data() + number.size();
  if (first == last) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Trailing text such as "12%" leaves end short of last and gives nothing, as does a number out
  // of range.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

void HdiutilOutputReader::process(bool atEnd) {
  for (;;) {
    if (inPropertyList_) {
      // The search starts at searchFrom_, so bytes already scanned are not searched again on each
      // append.
      const std::size_t close = buffer_.find(kPropertyListEnd, searchFrom_);
      // Example: with a 100-byte buffer and no tag, the next search starts at 93, so a tag split
      // as "</pl" and "ist>" across two appends is still found.
      if (close == std::string::npos) {
        if (atEnd) {
          emitPropertyList(std::move(buffer_));
          buffer_.clear();
          inPropertyList_ = false;
          searchFrom_ = 0;
        } else if (buffer_.size() >= kPropertyListEnd.size()) {
          // The end tag may be cut by the next read: look again from here.
          searchFrom_ = buffer_.size() - kPropertyListEnd.size() + 1;
        }
        return;
      }
      // The list ends with the line that closes it.
      const std::size_t newline = buffer_.find('\n', close + kPropertyListEnd.size());
      // A closing tag whose line has not ended yet waits for more bytes, and the search resumes at
      // the tag itself.
      if (newline == std::string::npos && !atEnd) {
        searchFrom_ = close;
        return;
      }
      // The list takes in the rest of its closing line; any text after that line stays in the
      // buffer and is read as ordinary lines on the next pass.
      const std::size_t end = newline == std::string::npos ? buffer_.size() : newline + 1;
      emitPropertyList(buffer_.substr(0, end));
      buffer_.erase(0, end);
      inPropertyList_ = false;
      searchFrom_ = 0;
      continue;
    }

    const std::size_t newline = buffer_.find('\n');
    std::size_t end = 0;
    if (newline != std::string::npos) {
      end = newline + 1;
    } else if (atEnd && !buffer_.empty()) {
      end = buffer_.size();
    } else {
      return;
    }
    std::string line = buffer_.substr(0, end);
    // A line that opens a list is not erased: it stays at the buffer's start and becomes the
    // list's first line.
    if (handleLine(line)) {
      buffer_.erase(0, end);
    } else {
      inPropertyList_ = true;
      searchFrom_ = 0;
    }
  }
}

bool HdiutilOutputReader::handleLine(const std::string& line) {
  // Because this returns true, such a line is erased and never reaches a handler, even if it
  // begins with "<".
  if (!platform::isWellFormedUtf8(line)) return true;  // text that does not decode is dropped
  // A "PERCENT:" line whose number does not parse falls through and is handled as ordinary output.
  if (line.starts_with(kProgressPrefix)) {
    if (auto percent = progressValue(line)) {
      if (onProgress_) onProgress_(*percent);
      return true;
    }
  }
  if (line.starts_with('<')) return false;
  if (onOutput_) onOutput_(line);
  return true;
}

void HdiutilOutputReader::emitPropertyList(std::string text) {
  // Property-list text that is not well-formed UTF-8 is dropped whole, not collected.
  if (!platform::isWellFormedUtf8(text)) return;
  propertyLists_.push_back(std::move(text));
}

}  // namespace app::images
