/*
 * Turns strings-table text into a sorted map from key to value. parseStringsTable first looks at
 * the leading bytes. It drops a UTF-8 byte-order mark, refuses UTF-16 marks, and sends text
 * starting with "bplist", "<?xml" or "<plist" to the property-list reader, which keeps only string
 * values. Any other text goes to Parser, a cursor over a string_view that reads one entry at a
 * time and turns quoted escapes into UTF-8 through appendUtf8. The lenient entry point tries the
 * strict parse first and reruns Parser only on failure, skipping the line of each faulty entry.
 */
#include "platform/foundation/StringsFile.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/Hex.hpp"
#include "platform/plist/File.hpp"

namespace platform::foundation {
namespace {

// Values above 0x10FFFF and lone surrogates become U+FFFD before encoding; for example 0xE9 takes
// the two-byte branch and gives 0xC3 0xA9.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Characters allowed in an unquoted token, so a key like a.b-c/d:e is read whole, while a space,
// '=' or ';' ends it.
bool isUnquotedChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '/' ||
         c == ':' || c == '.' || c == '-';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Stops at the first faulty entry and returns its Error, so later entries are never read; for a
  // duplicate key, insert_or_assign keeps the last value.
  Result<StringsTable> parse() {
    StringsTable table;
    for (;;) {
      auto more = entry(table);
      if (!more) return more.error();
      if (!more.value()) return table;
    }
  }

  // As parse, but a faulty entry is skipped up to the end of its line and
  // noted in `faults`; the entries around it are kept.
  StringsTable parseKeepingGoodEntries(std::vector<std::string>& faults) {
    StringsTable table;
    for (;;) {
      auto more = entry(table);
      if (more && !more.value()) return table;
      if (more) continue;
      faults.push_back(more.error().message);
      // Go on with the line after the one where the faulty entry began.
      std::size_t newline = text_.find('\n', entryStart_);
      pos_ = newline == std::string_view::npos ? text_.size() : newline + 1;
    }
  }

  // Reads one entry into `table`; false at the end of the text.
  Result<bool> entry(StringsTable& table) {
    while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[pos_])) != 0) ++pos_;
    // Set before comments are skipped, so a fault in an unterminated comment resumes after the
    // comment's own line; it is set again once a key starts.
    entryStart_ = pos_;  // a faulty comment begins here
    if (auto e = skipSpaceAndComments(); !e) return e.error();
    if (atEnd()) return false;
    entryStart_ = pos_;
    auto key = token("a key");
    if (!key) return key.error();
    if (auto e = skipSpaceAndComments(); !e) return e.error();
    // A bare key with no '=' maps to itself: `"k";` gives k -> k.
    std::string value = key.value();
    if (peek() == '=') {
      ++pos_;
      if (auto e = skipSpaceAndComments(); !e) return e.error();
      auto v = token("a value");
      if (!v) return v.error();
      value = std::move(v.value());
      if (auto e = skipSpaceAndComments(); !e) return e.error();
    }
    if (peek() != ';') return fail("expected ';' after the entry \"" + key.value() + "\"");
    ++pos_;
    table.insert_or_assign(std::move(key.value()), std::move(value));
    return true;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  Error fail(const std::string& what) const {
    int line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') ++line;
    }
    return Error("strings table, line " + std::to_string(line) + ": " + what);
  }

  Result<void> skipSpaceAndComments() {
    while (!atEnd()) {
      char c = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(c)) != 0) {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (!atEnd() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        auto end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return {};
  }

  Result<std::string> token(const char* what) {
    // A quoted token may use single or double quotes, and only the same quote character closes it.
    if (peek() == '"' || peek() == '\'') return quoted();
    std::size_t start = pos_;
    while (!atEnd() && isUnquotedChar(text_[pos_])) ++pos_;
    if (pos_ == start) return fail(std::string("expected ") + what);
    return std::string(text_.substr(start, pos_ - start));
  }

  Result<std::string> quoted() {
    const char quote = text_[pos_];
    const std::size_t start = pos_;
    ++pos_;
    std::string out;
    while (!atEnd()) {
      char c = text_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as an unterminated
      // string.
      if (atEnd()) break;
      char e = text_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'v':
          out.push_back('\v');
          break;
        case 'U':
        case 'u':
          appendUtf8(out, unicodeEscape());
          break;
        default:
          // Takes up to three octal digits and keeps the low byte as a code point: \101 is 65
          // ('A'), while \777 (511) becomes 0xFF, written as two UTF-8 bytes.
          if (e >= '0' && e <= '7') {
            std::uint32_t value = static_cast<std::uint32_t>(e - '0');
            for (int i = 0; i < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
              value = value * 8 + static_cast<std::uint32_t>(text_[pos_++] - '0');
            }
            appendUtf8(out, value & 0xFF);
          } else {
            out.push_back(e);  // \" \' \\ and any other character stand for themselves
          }
      }
    }
    // Rewinding to the opening quote makes the error name the line where the string began, not the
    // end of the text.
    pos_ = start;
    return fail("unterminated string");
  }

  // Up to four hex digits after \U; a high surrogate followed by \U and a
  // low surrogate make one code point.
  std::uint32_t unicodeEscape() {
    // Stops after four digits or at the first non-hex character, so \U41 gives 0x41 and an escape
    // with no digits gives 0.
    auto hex4 = [this]() {
      std::uint32_t value = 0;
      for (int i = 0; i < 4 && !atEnd() && platform::hexDigit(text_[pos_]) >= 0; ++i) {
        value = value * 16 + static_cast<std::uint32_t>(platform::hexDigit(text_[pos_++]));
      }
      return value;
    };
    std::uint32_t first = hex4();
    // Example: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (first >= 0xD800 && first <= 0xDBFF && pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
        (text_[pos_ + 1] == 'U' || text_[pos_ + 1] == 'u')) {
      std::size_t saved = pos_;
      pos_ += 2;
      std::uint32_t second = hex4();
      if (second >= 0xDC00 && second <= 0xDFFF) {
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
      // When the next escape is not a low surrogate, the cursor rewinds so that escape is read on
      // its own; the lone high surrogate then becomes U+FFFD in appendUtf8.
      pos_ = saved;
    }
    return first;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t entryStart_ = 0;  // where the entry being read began
};

}  // namespace

Result<StringsTable> parseStringsTable(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")) {
    return Error("strings table in UTF-16: only UTF-8 tables are read");
  }
  // XML forms may follow leading whitespace, but "bplist" must be at the very first byte.
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (text.substr(0, 6) == "bplist" ||
      (first != std::string_view::npos && text.substr(first, 5) == "<?xml") ||
      (first != std::string_view::npos && text.substr(first, 6) == "<plist")) {
    auto value = plist::parse(text);
    if (!value) return value.error();
    const plist::Dictionary* dict = value->dictionary();
    if (dict == nullptr) return Error("strings table property list is no dictionary");
    StringsTable table;
    for (const auto& [key, v] : *dict) {
      // Values that are not strings, such as dictionaries or numbers, are dropped without a fault.
      if (const std::string* s = v.string()) table.emplace(key, *s);
    }
    return table;
  }
  return Parser(text).parse();
}

StringsTable parseStringsTableKeepingGoodEntries(std::string_view text,
                                                 std::vector<std::string>& faults) {
  // Stripped here as well so that the first-byte checks below see the text after the mark.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto whole = parseStringsTable(text);
  if (whole) return std::move(whole.value());
  std::size_t first = text.find_first_not_of(" \t\r\n");
  // Broader than the test in parseStringsTable: any text whose first non-space character is '<',
  // or that starts with a UTF-16 mark, counts as a property list. Such text that failed yields a
  // single fault and an empty table instead of recovery line by line.
  bool propertyList =
      text.substr(0, 6) == "bplist" || (first != std::string_view::npos && text[first] == '<') ||
      (text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF"));
  if (propertyList) {
    faults.push_back(whole.error().message);
    return {};
  }
  return Parser(text).parseKeepingGoodEntries(faults);
}

}  // namespace platform::foundation
