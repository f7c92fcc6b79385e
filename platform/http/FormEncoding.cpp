/*
 * Percent-escapes text byte by byte and joins sorted key/value pairs into a form body.
 */
#include "platform/http/FormEncoding.hpp"

namespace platform::http {
namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
}

}  // namespace

std::string percentEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      escaped.push_back(ch);
    } else {
      escaped.push_back('%');
      // The high and low nibbles index the hex table. A space (0x20) becomes "%20" and the UTF-8
      // bytes C3 A9 become "%C3%A9". Because '=' and '&' are escaped, values cannot break the
      // pairs apart.
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 0x0F]);
    }
  }
  return escaped;
}

std::string formUrlEncode(const FormParameters& parameters) {
  std::string body;
  for (const auto& [key, value] : parameters) {
    // '&' goes before every pair except the first, and an empty map gives an empty body.
    if (!body.empty()) body.push_back('&');
    body += percentEscape(key);
    body.push_back('=');
    body += percentEscape(value);
  }
  return body;
}

}  // namespace platform::http
