/*
 * Decides whether the hibernation check is on by reading a setting file and parsing its leading
 * number. The file path is the fixed default unless a test has set another, and a mutex guards
 * that choice.
 */
#include "platform/diskarb/HibernateCheck.hpp"

#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace platform::diskarb {

namespace {

std::mutex fileMutex;
std::optional<std::filesystem::path> overrideFile;

std::filesystem::path settingFile() {
  std::lock_guard lock(fileMutex);
  return overrideFile.value_or(kDefaultHibernateCheckFile);
}

}  // namespace

// Parses like a leading integer: whitespace, one optional sign, then digits; it is on when any
// digit is not 0. Examples: " 1" on, "007" on, "-0" off, "x1" off, "" off.
bool hibernateCheckEnabledFrom(std::optional<std::string_view> text) {
  if (!text) return false;
  std::size_t i = 0;
  while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
  if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+')) ++i;
  const std::size_t digits = i;
  bool zero = true;
  while (i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i]))) {
    zero = zero && (*text)[i] == '0';
    ++i;
  }
  if (i == digits) return false;  // no number: the default
  return !zero;
}

bool hibernateCheckEnabled() {
  // The file is opened again on every call, so a change the helper writes takes effect on the next
  // check.
  std::ifstream in(settingFile());
  if (!in) return hibernateCheckEnabledFrom(std::nullopt);
  std::ostringstream text;
  text << in.rdbuf();
  return hibernateCheckEnabledFrom(text.str());
}

void setHibernateCheckFile(std::optional<std::filesystem::path> file) {
  std::lock_guard lock(fileMutex);
  overrideFile = std::move(file);
}

}  // namespace platform::diskarb
