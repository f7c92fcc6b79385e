// File URLs: building "file://" URLs from paths (percent-encoded) and reading
// the decoded path back.
#include <algorithm>
#include <filesystem>

#include "platform/core/Hex.hpp"
#include "platform/plist/Value.hpp"

namespace platform::plist {

namespace {

// An ASCII-only, case-insensitive prefix test; bytes outside A-Z are compared as they are.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(a) == lower(b);
  });
}

// Characters a URL path may hold as they are; everything else is %XX-escaped.
bool isPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // '%' is not in this set, so a literal '%' in a path becomes '%25'.
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

}  // namespace

Url Url::fileUrl(std::string_view path, bool isDirectory) {
  std::string absolute(path);
  // An empty path also resolves to the current directory.
  if (absolute.empty() || absolute.front() != '/') {
    // A relative path is taken against the current directory, as file URLs are absolute.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the current directory cannot be read, the root is used as the base.
    std::string base = ec ? std::string("/") : cwd.string();
    if (base.empty() || base.back() != '/') base += '/';
    absolute = base + absolute;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  text.reserve(text.size() + absolute.size() + 1);
  for (char ch : absolute) {
    auto c = static_cast<unsigned char>(ch);
    if (isPathCharacter(c)) {
      text += ch;
    } else {
      text += '%';
      // Every other byte becomes %XX in upper-case hex. A space gives '%20', and each byte of a
      // multibyte UTF-8 character is escaped separately.
      text += kHex[c >> 4];
      text += kHex[c & 0x0F];
    }
  }
  // A directory URL ends in '/'.
  if (isDirectory && text.back() != '/') text += '/';
  return Url{std::move(text)};
}

bool Url::isFileUrl() const { return startsWithNoCase(text, "file:"); }

std::optional<std::string> Url::path() const {
  if (!isFileUrl()) return std::nullopt;
  // Skips the five characters of 'file:'.
  std::string_view rest = std::string_view(text).substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !startsWithNoCase(host, "localhost")) return std::nullopt;
    if (host.size() > std::string_view("localhost").size()) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // The query and fragment are dropped before decoding.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;

  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    // An escape needs two more characters after the '%'.
    if (i + 2 >= rest.size()) return std::nullopt;  // a truncated escape
    int high = platform::hexDigit(rest[i + 1]);
    int low = platform::hexDigit(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char c = static_cast<char>(high * 16 + low);
    if (c == '\0') return std::nullopt;  // a NUL would cut the path short when used
    decoded += c;
    i += 2;
  }
  while (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

}  // namespace platform::plist
