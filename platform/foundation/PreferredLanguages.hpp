// The stand-in for Locale.preferredLanguages: the user's languages as BCP-47
// tags ("de-AT", "en"), from LANGUAGE (a colon-separated list, honoured only
// when the locale is not C or POSIX), then LC_ALL, LC_MESSAGES and LANG.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

std::vector<std::string> preferredLanguages();

// The BCP-47 tag of one POSIX locale value ("pt_BR.UTF-8" -> "pt-BR");
// empty for C, POSIX, empty and malformed values.
std::string bcp47FromPosixLocale(std::string_view value);

}  // namespace platform::foundation
