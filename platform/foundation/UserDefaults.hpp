// The stand-in for NSUserDefaults: a program's persistent settings. Backed by
// one XML property-list file per bundle identifier,
// $XDG_CONFIG_HOME/<bundle id>/defaults.plist (XDG_CONFIG_HOME defaults to
// ~/.config). A corrupt file is set aside as defaults.plist.corrupt-<time>
// and the settings start empty; nothing of the old file is lost. A file that
// cannot be read at all (no permission, an I/O error, not a regular file) is
// not corrupt: it stays where it is, the settings start empty and are not
// written over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"
#include "platform/plist/Value.hpp"

namespace platform::foundation {

class UserDefaults {
 public:
  // The settings kept in `directory`/defaults.plist (the directory is made on
  // the first synchronize). The file is read now.
  explicit UserDefaults(std::filesystem::path directory);
  ~UserDefaults();  // writes changes that were not synchronised yet
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The settings of the main bundle's identifier (of the program's name when
  // it runs outside a bundle). Created at the first call.
  static std::shared_ptr<UserDefaults> standardUserDefaults();
  // Replaces the standard settings (tests, tools); nullptr goes back to the
  // default location at the next call of standardUserDefaults().
  static void setStandardUserDefaults(std::shared_ptr<UserDefaults> defaults);

  // Where the settings of `bundleIdentifier` live; an Error for an identifier
  // that cannot be a single path component.
  static Result<std::filesystem::path> directoryForBundleIdentifier(
      std::string_view bundleIdentifier);

  const std::filesystem::path& filePath() const { return file_; }

  // What kept the file from being used when it was read: Corrupt (it was
  // read, but holds no settings dictionary) or Unreadable (it could not be
  // read at all).
  enum class LoadFailure { Corrupt, Unreadable };
  std::optional<LoadFailure> loadFailure() const;
  // Why the file could not be used when it was read, in full; none when it
  // was fine or absent.
  std::optional<Error> loadError() const;
  // The reason alone ("Permission denied", "malformed XML property list").
  std::optional<std::string> loadFailureReason() const;
  // Where a corrupt file was moved to.
  std::optional<std::filesystem::path> corruptBackupPath() const;
  // False while a file that could not be used is still in place: changes are
  // then kept in memory only, never written over it.
  bool savesChanges() const;

  std::optional<plist::Value> objectForKey(std::string_view key) const;
  // As NSUserDefaults: a Boolean, a number (non-zero) or a string (as
  // NSString boolValue: "YES", "true", "1" ...) give their truth; anything
  // else false.
  bool boolForKey(std::string_view key) const;
  // An integer, a real (truncated), a Boolean (0/1) or a string holding an
  // integer give their value; anything else 0.
  std::int64_t integerForKey(std::string_view key) const;
  // A string; none for every other type.
  std::optional<std::string> stringForKey(std::string_view key) const;
  plist::Dictionary dictionaryRepresentation() const;

  void setObject(std::string_view key, plist::Value value);
  void setBool(std::string_view key, bool value);
  void setInteger(std::string_view key, std::int64_t value);
  void removeObject(std::string_view key);

  // Writes the settings atomically (a temporary file, then a rename).
  Result<void> synchronize();

 private:
  void load();
  void failToLoad(LoadFailure failure, std::string reason, int code);
  Result<void> writeLocked();

  std::filesystem::path directory_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  plist::Dictionary values_;
  bool dirty_ = false;
  bool writable_ = true;  // false while an unusable file is still in place
  std::optional<LoadFailure> loadFailure_;
  std::optional<std::string> loadFailureReason_;
  std::optional<Error> loadError_;
  std::optional<std::filesystem::path> backup_;
};

}  // namespace platform::foundation
