/*
 * Parses mountinfo in layers. readMountInfo reads the file, parseMountInfo cuts it into lines, and
 * parseMountInfoLine splits each line at single blanks, checks the numbers and the "-", and
 * decodes the text fields. A malformed line yields nothing and is dropped.
 */
#include "platform/core/MountInfo.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Appends the decoded field to `out`; false when some backslash starts no
// escape (it is kept as written).
bool unescapeInto(std::string_view field, std::string& out) {
  bool wellFormed = true;
  out.reserve(out.size() + field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    // Three octal digits must follow the backslash. "\040" gives 4*8+0 = 32, a blank, and i skips
    // past the digits.
    if (i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
        isOctal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // \000 and values above \377, such as \400 (256), are not escapes; the backslash is then
      // copied alone.
      if (value > 0 && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    wellFormed = false;
    out += field[i];
  }
  return wellFormed;
}

// The fields between single blanks; an empty field stays (an empty source
// is written as nothing between two blanks).
std::vector<std::string_view> splitAtBlanks(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t blank = line.find(' ');
    // With no blank, substr takes the rest. So "a  b" gives "a", "", "b", and an empty line gives
    // one empty field, which the line parser rejects.
    fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) return fields;
    line.remove_prefix(blank + 1);
  }
}

bool parseNumber(std::string_view text, unsigned& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars for unsigned rejects signs, blanks and overflow; requiring end at the text's end
  // also rejects trailing junk such as "12x".
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool parseDeviceNumber(std::string_view text, unsigned& major, unsigned& minor) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && parseNumber(text.substr(0, colon), major) &&
         parseNumber(text.substr(colon + 1), minor);
}

}  // namespace

std::string unescapeMountField(std::string_view field) {
  std::string out;
  unescapeInto(field, out);
  return out;
}

std::optional<MountInfoEntry> parseMountInfoLine(std::string_view line) {
  const auto fields = splitAtBlanks(line);
  // The optional fields run from the seventh field to the "-".
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator >= fields.size()) return std::nullopt;
  // The type, the source and the super options (which tables written by hand may leave out).
  const std::size_t after = fields.size() - separator - 1;
  // In the header's example there are eleven fields and the "-" is at index 7, so after is 11 - 7
  // - 1 = 3: type, source and super options.
  if (after < 2 || after > 3) return std::nullopt;
  MountInfoEntry entry;
  if (!parseNumber(fields[0], entry.mountId) || !parseNumber(fields[1], entry.parentId) ||
      !parseDeviceNumber(fields[2], entry.major, entry.minor)) {
    return std::nullopt;
  }
  const std::string_view type = fields[separator + 1];
  // The source is the only text field allowed to be empty.
  if (fields[3].empty() || fields[4].empty() || fields[5].empty() || type.empty()) {
    return std::nullopt;
  }
  for (std::size_t i = 6; i < separator; ++i) {
    if (fields[i].empty()) return std::nullopt;
    entry.optionalFields.emplace_back(fields[i]);
  }
  entry.options = fields[5];
  bool wellFormed = unescapeInto(fields[3], entry.root);
  // The call stays on the left of &&, so every field is decoded even after an earlier one was
  // malformed.
  wellFormed = unescapeInto(fields[4], entry.mountPoint) && wellFormed;
  wellFormed = unescapeInto(type, entry.fileSystemType) && wellFormed;
  wellFormed = unescapeInto(fields[separator + 2], entry.source) && wellFormed;
  entry.escapesWellFormed = wellFormed;
  if (after == 3) entry.superOptions = fields[separator + 3];
  return entry;
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole, and a trailing newline leaves nothing to
    // parse.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (auto entry = parseMountInfoLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<MountInfoEntry> readMountInfo(const std::string& path) {
  std::ifstream in(path);
  // A file that cannot be opened gives the same empty table as an empty file.
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parseMountInfo(text.str());
}

}  // namespace platform
