/*
 * Keeps a program's settings as one property-list dictionary in memory, read once by the
 * constructor from defaults.plist in a per-identifier directory and written back by synchronize or
 * by the destructor. One per-instance mutex guards the dictionary and the dirty and writable
 * flags. The typed getters reach the data only through objectForKey, which takes that lock, so
 * they never lock themselves. Load failures split two ways: an unreadable file turns writing off,
 * while a corrupt file is renamed aside first, and writing stays on only if that rename worked.
 * The process-wide instance is built lazily under a separate global mutex.
 */
#include "platform/foundation/UserDefaults.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/plist/File.hpp"

namespace platform::foundation {
namespace fs = std::filesystem;

namespace {

// Joined to the settings directory in the constructor to form file_.
constexpr const char* kFileName = "defaults.plist";

// Guards only gStandard; each instance's own data is guarded by its mutex_.
std::mutex gStandardMutex;
std::shared_ptr<UserDefaults> gStandard;

// Tries each source in turn and takes the first absolute path. For example, XDG_CONFIG_HOME="cfg"
// is skipped and HOME=/home/u gives /home/u/.config. The password entry comes next, then
// /tmp/.config as the last resort.
fs::path configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);  // relative values are ignored
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir) / ".config";
  }
  return fs::path("/tmp") / ".config";
}

// UTC time as a four-digit year, month, day, 'T', hours, minutes, seconds and 'Z'. That is 16
// characters plus the terminator, which fits the 32-byte buffer. gmtime_r is the reentrant form,
// so concurrent callers do not share a static tm.
std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

}  // namespace

// file_ is built from directory_, which works because members are initialised in declaration order
// and directory_ is declared first. load runs without the lock because no other thread can reach
// the object yet.
UserDefaults::UserDefaults(fs::path directory)
    : directory_(std::move(directory)), file_(directory_ / kFileName) {
  load();
}

// Saves only unsaved changes, and only when writing is allowed. A destructor cannot return the
// error, so a failure is just printed.
UserDefaults::~UserDefaults() {
  std::lock_guard lock(mutex_);
  if (dirty_ && writable_) {
    if (auto written = writeLocked(); !written) {
      std::fprintf(stderr, "UserDefaults: could not save %s: %s\n", file_.c_str(),
                   written.error().message.c_str());
    }
  }
}

// An absent file is not a failure: values_ stays empty and no load error is recorded. This check
// comes before ec so that a missing file is never reported as unreadable.
void UserDefaults::load() {
  std::error_code ec;
  const auto status = fs::status(file_, ec);
  if (status.type() == fs::file_type::not_found) return;  // no settings yet
  if (ec) {
    failToLoad(LoadFailure::Unreadable, ec.message(), ec.value());
    return;
  }
  auto bytes = plist::readFileBytes(file_);
  if (!bytes) {
    // Not a damaged file but one this program cannot read: it is left alone.
    failToLoad(LoadFailure::Unreadable, bytes.error().message, bytes.error().code);
    return;
  }
  // A parse error and a parsed top level that is not a dictionary both count as Corrupt. Only a
  // dictionary is copied into values_.
  auto read = plist::parse(*bytes);
  if (!read) {
    failToLoad(LoadFailure::Corrupt, read.error().message, read.error().code);
  } else if (!read->isDictionary()) {
    failToLoad(LoadFailure::Corrupt, "the top level is no dictionary", 0);
  } else {
    values_ = *read->dictionary();
  }
}

// Runs only from load, so only during construction. It records the kind and reason, decides
// writable_, prints the message and stores it as loadError_ with the given code.
void UserDefaults::failToLoad(LoadFailure failure, std::string reason, int code) {
  loadFailure_ = failure;
  loadFailureReason_ = reason;
  std::string message;
  if (failure == LoadFailure::Unreadable) {
    // Writing would replace a file that may be whole: stay read-only.
    writable_ = false;
    message = "cannot read the settings file " + file_.string() + " (" + reason +
              "); it is left as it is, the settings start empty and changes will not be saved";
  } else {
    // Keep the unusable file, under a name no later write touches.
    std::error_code ec;
    fs::path backup = file_;
    backup += ".corrupt-" + timestamp();
    for (int i = 1; fs::exists(backup, ec); ++i) {
      backup = file_;
      backup += ".corrupt-" + timestamp() + "-" + std::to_string(i);
    }
    fs::rename(file_, backup, ec);
    message = "corrupt settings file " + file_.string() + " (" + reason + ")";
    if (ec) {
      // Without a backup, writing would destroy the only copy: stay read-only.
      writable_ = false;
      message += "; it could not be set aside (" + ec.message() +
                 ") and is left untouched; changes will not be saved";
    } else {
      backup_ = backup;
      message += "; kept as " + backup.string() + ", starting with empty settings";
    }
  }
  std::fprintf(stderr, "UserDefaults: %s\n", message.c_str());
  loadError_ = Error(message, code);
}

// The identifier falls back to the process name. If directoryForBundleIdentifier rejects it (for
// example, a name containing '/'), "defaults" is used. That name passes every check, so
// dir.value() then holds a path.
std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) {
    std::string identifier = Bundle::mainBundle()->bundleIdentifier().value_or("");
    if (identifier.empty()) identifier = ProcessInfo::processName();
    auto dir = directoryForBundleIdentifier(identifier);
    if (!dir) {
      std::fprintf(stderr, "UserDefaults: %s; using \"%s\"\n", dir.error().message.c_str(),
                   "defaults");
      dir = directoryForBundleIdentifier("defaults");
    }
    gStandard = std::make_shared<UserDefaults>(dir.value());
  }
  return gStandard;
}

// Drops this holder's reference to the previous instance. Its destructor, and the save it makes,
// runs only when the last shared_ptr to it is released.
void UserDefaults::setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(defaults);
}

// Rejects any identifier that is not exactly one path component. "../x" fails on the '/', and ".."
// fails as a whole, but "a..b" is accepted. An embedded NUL is refused because it would cut the
// path short.
Result<fs::path> UserDefaults::directoryForBundleIdentifier(std::string_view bundleIdentifier) {
  if (bundleIdentifier.empty() || bundleIdentifier == "." || bundleIdentifier == ".." ||
      bundleIdentifier.find('/') != std::string_view::npos ||
      bundleIdentifier.find('\0') != std::string_view::npos) {
    return Error("invalid bundle identifier for settings: \"" + std::string(bundleIdentifier) +
                 "\"");
  }
  return configHome() / std::string(bundleIdentifier);
}

// Like the getters below, this copies the field under the lock, so callers never hold a reference
// into guarded state.
std::optional<Error> UserDefaults::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

std::optional<UserDefaults::LoadFailure> UserDefaults::loadFailure() const {
  std::lock_guard lock(mutex_);
  return loadFailure_;
}

std::optional<std::string> UserDefaults::loadFailureReason() const {
  std::lock_guard lock(mutex_);
  return loadFailureReason_;
}

std::optional<fs::path> UserDefaults::corruptBackupPath() const {
  std::lock_guard lock(mutex_);
  return backup_;
}

bool UserDefaults::savesChanges() const {
  std::lock_guard lock(mutex_);
  return writable_;
}

// Returns a copy, because the lock is released when this returns.
std::optional<plist::Value> UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Checks the stored type in a fixed order: Boolean, then real, then string. Any other type, or a
// missing key, gives false.
bool UserDefaults::boolForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return false;
  if (auto b = value->boolean()) return *b;
  if (auto r = value->real()) return *r != 0;
  if (const std::string* s = value->string()) {
    // NSString boolValue: after spaces, a sign and leading zeros, one of
    // Y, y, T, t or a digit 1-9 means true; the rest is ignored.
    std::size_t i = 0;
    while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
    if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
    while (i < s->size() && (*s)[i] == '0') ++i;
    // Examples: "  -007x" skips the spaces, the sign and the zeros to reach '7', which gives true.
    // "000" runs out after the zeros and gives false. "no" stops at 'n' and gives false.
    if (i >= s->size()) return false;
    const char c = (*s)[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

// Checks integer, then real, then Boolean, then string. A missing key or any other type gives 0.
std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return 0;
  if (auto i = value->integer()) return *i;
  if (auto r = value->real()) {
    // Truncate, clamping what does not fit.
    if (*r >= 9.2233720368547758e18) return INT64_MAX;
    if (*r <= -9.2233720368547758e18) return INT64_MIN;
    if (*r != *r) return 0;  // NaN
    // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<std::int64_t>(*r);
  }
  if (auto b = value->boolean()) return *b ? 1 : 0;
  // Leading whitespace is skipped and one '+' is removed, because from_chars accepts '-' but not
  // '+'. Trailing text is ignored, so "  +42px" gives 42. "abc", or a number out of range, makes
  // from_chars report an error and the result is 0.
  if (const std::string* s = value->string()) {
    std::int64_t parsed = 0;
    std::string_view text(*s);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (err == std::errc()) return parsed;
    (void)end;
  }
  return 0;
}

// Only stored strings are returned; numbers and Booleans are not converted.
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  if (const std::string* s = value->string()) return *s;
  return std::nullopt;
}

plist::Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

// insert_or_assign replaces an existing key. dirty_ is set even when the new value equals the old
// one.
void UserDefaults::setObject(std::string_view key, plist::Value value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  dirty_ = true;
}

void UserDefaults::setBool(std::string_view key, bool value) {
  setObject(key, plist::Value(value));
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value) {
  // The value is converted to long long to build the stored integer.
  setObject(key, plist::Value(static_cast<long long>(value)));
}

void UserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // Removing an absent key leaves dirty_ untouched, so it causes no save.
  if (it == values_.end()) return;
  values_.erase(it);
  dirty_ = true;
}

// Refuses while an unusable file is still in place. Otherwise it writes even when nothing has
// changed.
Result<void> UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  if (!writable_) {
    return Error("settings not saved: the settings file " + file_.string() +
                 " could not be used and is left in place");
  }
  return writeLocked();
}

// The caller must hold mutex_. dirty_ is cleared only after a successful write, so a failed write
// is tried again by the destructor.
Result<void> UserDefaults::writeLocked() {
  std::error_code ec;
  fs::create_directories(directory_, ec);
  if (ec) {
    return Error("cannot create the settings folder " + directory_.string() + ": " + ec.message(),
                 ec.value());
  }
  auto written = plist::writeFile(file_, plist::Value(values_), plist::Format::Xml);
  if (!written) return written.error();
  dirty_ = false;
  return {};
}

}  // namespace platform::foundation
