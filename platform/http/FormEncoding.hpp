// URL-encoded form bodies ("application/x-www-form-urlencoded"): the pairs in
// ascending order of their keys, "key=value" joined by "&", keys and values
// percent-escaped.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform::http {

using FormParameters = std::map<std::string, std::string>;

inline constexpr std::string_view kFormContentType =
    "application/x-www-form-urlencoded; charset=utf-8";

// Escapes every byte except letters, digits and "-._~" and the "/" and "?"
// that RFC 3986 (3.4) allows unescaped in a query. Bytes outside ASCII (UTF-8
// sequences) are escaped byte by byte, with upper-case hex digits; a space is
// "%20".
std::string percentEscape(std::string_view text);

// The form body of the parameters, sorted by key (std::map keeps them so).
std::string formUrlEncode(const FormParameters& parameters);

}  // namespace platform::http
