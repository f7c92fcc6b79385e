// The stand-in for NSBundle: an application directory laid out as
// <Name>.app/Contents/{Info.plist, MacOS/<exe>, Resources/, Library/LoginItems/}.
// The main bundle is found from /proc/self/exe; strings tables come from
// Resources/en.lproj/<table>.strings.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Result.hpp"
#include "platform/foundation/StringsFile.hpp"
#include "platform/plist/Value.hpp"

namespace platform::foundation {

class Bundle {
 public:
  // Opens the bundle at `bundlePath` (the <Name>.app directory). An Error
  // when the directory does not exist or its Info.plist is unreadable or no
  // dictionary; a bundle without Info.plist has an empty information dictionary.
  static Result<std::shared_ptr<const Bundle>> open(const std::filesystem::path& bundlePath);

  // The bundle of the running program: the <Name>.app that holds
  // /proc/self/exe as Contents/MacOS/<exe>; for a program outside a bundle,
  // its own folder with an empty information dictionary (as on the platform).
  static std::shared_ptr<const Bundle> mainBundle();
  // Replaces the main bundle (tests, tools); nullptr finds it again.
  static void setMainBundle(std::shared_ptr<const Bundle> bundle);

  // The <Name>.app that holds `executable` as Contents/MacOS/<exe>; none when
  // it does not sit in a bundle.
  static std::optional<std::filesystem::path> bundlePathForExecutable(
      const std::filesystem::path& executable);

  const std::filesystem::path& bundlePath() const { return path_; }
  std::filesystem::path contentsPath() const;
  std::filesystem::path resourcePath() const;
  std::filesystem::path loginItemsPath() const;  // Contents/Library/LoginItems
  // Contents/MacOS/<CFBundleExecutable>; none when the key is absent.
  std::optional<std::filesystem::path> executablePath() const;

  const plist::Dictionary& infoDictionary() const { return info_; }
  // The information dictionary with the values of
  // Resources/en.lproj/InfoPlist.strings laid over it.
  plist::Dictionary localizedInfoDictionary() const;
  // The localised value where InfoPlist.strings has one, else the
  // information dictionary's; none when the key is absent.
  std::optional<plist::Value> objectForInfoDictionaryKey(std::string_view key) const;
  // CFBundleIdentifier when it is a string.
  std::optional<std::string> bundleIdentifier() const;

  // Resources/<name>.<type> (or without the dot when `type` is empty), then
  // the same in Resources/en.lproj; `subdirectory` is a folder under
  // Resources. None when nothing exists there, and for names that would
  // leave the resources folder.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                       std::string_view subdirectory = {}) const;

  // The value of `key` in Resources/en.lproj/<table>.strings (table
  // "Localizable" when empty). Where the table has no such key: `value`
  // when it is not empty, else the key itself.
  std::string localizedString(std::string_view key, std::string_view value = {},
                              std::string_view table = {}) const;

 private:
  Bundle(std::filesystem::path path, plist::Dictionary info);
  const StringsTable& table(std::string_view name) const;

  std::filesystem::path path_;
  plist::Dictionary info_;
  mutable std::mutex tablesMutex_;
  mutable std::map<std::string, StringsTable, std::less<>> tables_;
};

}  // namespace platform::foundation
