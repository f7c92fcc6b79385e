// Sorts the standard output of hdiutil as it arrives: progress reports
// ("PERCENT:<number>" lines), property-list text (from a line that begins
// with "<" through the line that closes the list with "</plist>") and any
// other text.
//
// The reader works on lines rather than on the pieces that single pipe reads
// happen to yield: a read can hold a progress line and the start of the
// property list together, or end in the middle of the list (the pipe's
// buffer, stdio's buffer), and taking such a piece as a unit would lose the
// list or cut a word of it in two.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::images {

class HdiutilOutputReader {
 public:
  using ProgressHandler = std::function<void(double percent)>;
  using TextHandler = std::function<void(const std::string& text)>;

  // Either handler may be empty: progress and other text are then dropped;
  // property-list text is collected either way.
  HdiutilOutputReader(ProgressHandler onProgress, TextHandler onOutput);

  // Takes the next bytes of the stream.
  void append(std::string_view bytes);
  // The stream has ended: hands on a last line without its newline and a
  // property list that was never closed.
  void finish();

  // Each property list's text (UTF-8), in the order the lists arrived.
  const std::vector<std::string>& propertyListTexts() const { return propertyLists_; }
  // The texts joined with "\n" between them: what is parsed.
  std::string joinedPropertyListText() const;

  // The value of a progress report: the text after its last ":" without any
  // "\n", read as a decimal number that must fill the whole text (leading
  // white space fails). Nothing when the text does not begin with "PERCENT:"
  // or holds no number.
  static std::optional<double> progressValue(std::string_view text);

 private:
  void process(bool atEnd);
  // Returns false when the line opens a property list and so stays in the buffer.
  bool handleLine(const std::string& line);
  void emitPropertyList(std::string text);

  ProgressHandler onProgress_;
  TextHandler onOutput_;
  std::string buffer_;
  bool inPropertyList_ = false;
  std::size_t searchFrom_ = 0;  // where to look for "</plist>" next
  std::vector<std::string> propertyLists_;
};

}  // namespace app::images
