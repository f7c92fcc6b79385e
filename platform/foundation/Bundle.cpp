/*
 * Reads an application directory. open checks that it is a directory and loads Contents/Info.plist
 * as the information dictionary; mainBundle finds the process's bundle and caches it; the path
 * accessors all build on path_. Strings tables are loaded lazily under tablesMutex_ and kept in
 * tables_ for the bundle's lifetime, so the references that table returns stay valid.
 * localizedString, objectForInfoDictionaryKey and localizedInfoDictionary all read through that
 * cache, and resource lookups refuse absolute names and names with "..".
 */
#include "platform/foundation/Bundle.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/plist/File.hpp"

namespace platform::foundation {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLocalization = "en.lproj";

std::mutex gMainMutex;
std::shared_ptr<const Bundle> gMain;

// A resource name or folder must stay inside the resources folder.
bool isSafeRelative(std::string_view part) {
  // An empty part adds nothing to the path, so it passes. "a/../b" fails on its ".." element, and
  // "/etc" fails for being absolute.
  if (part.empty()) return true;
  fs::path p{std::string(part)};
  if (p.is_absolute()) return false;
  for (const auto& element : p) {
    if (element == "..") return false;
  }
  return true;
}

}  // namespace

Bundle::Bundle(fs::path path, plist::Dictionary info)
    : path_(std::move(path)), info_(std::move(info)) {}

Result<std::shared_ptr<const Bundle>> Bundle::open(const fs::path& bundlePath) {
  std::error_code ec;
  if (!fs::is_directory(bundlePath, ec)) {
    return Error("no bundle at " + bundlePath.string() + ": not a directory", ENOENT);
  }
  fs::path infoPath = bundlePath / "Contents" / "Info.plist";
  plist::Dictionary info;
  // A missing Info.plist is no error: the bundle keeps an empty dictionary. A failing exists check
  // counts as missing too.
  if (fs::exists(infoPath, ec)) {
    auto read = plist::readFile(infoPath);
    if (!read) return Error("bundle " + bundlePath.string() + ": " + read.error().message);
    if (!read->isDictionary()) {
      return Error("bundle " + bundlePath.string() + ": Info.plist holds no dictionary");
    }
    info = *read->dictionary();
  }
  return std::shared_ptr<const Bundle>(new Bundle(fs::absolute(bundlePath, ec), std::move(info)));
}

std::optional<fs::path> Bundle::bundlePathForExecutable(const fs::path& executable) {
  // For /opt/X.app/Contents/MacOS/x the three parents are MacOS, Contents and /opt/X.app, and all
  // three names must match.
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path app = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
      app.extension() != ".app") {
    return std::nullopt;
  }
  return app;
}

std::shared_ptr<const Bundle> Bundle::mainBundle() {
  std::lock_guard lock(gMainMutex);
  // The first call caches whichever bundle it settles on, and later calls return that one until
  // setMainBundle replaces it.
  if (gMain) return gMain;
  fs::path exe = ProcessInfo::executablePath();
  if (auto app = bundlePathForExecutable(exe)) {
    auto opened = open(*app);
    if (opened) {
      gMain = opened.value();
      return gMain;
    }
    std::fprintf(stderr, "Bundle: %s\n", opened.error().message.c_str());
  }
  // Outside a bundle, or when the bundle fails to open, the executable's folder stands in; the
  // working directory is used when no executable path is known.
  gMain = std::shared_ptr<const Bundle>(
      new Bundle(exe.empty() ? fs::current_path() : exe.parent_path(), {}));
  return gMain;
}

void Bundle::setMainBundle(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard lock(gMainMutex);
  gMain = std::move(bundle);
}

fs::path Bundle::contentsPath() const { return path_ / "Contents"; }
fs::path Bundle::resourcePath() const { return contentsPath() / "Resources"; }
fs::path Bundle::loginItemsPath() const { return contentsPath() / "Library" / "LoginItems"; }

std::optional<fs::path> Bundle::executablePath() const {
  auto it = info_.find("CFBundleExecutable");
  if (it == info_.end() || !it->second.isString() || it->second.string()->empty()) {
    return std::nullopt;
  }
  return contentsPath() / "MacOS" / *it->second.string();
}

plist::Dictionary Bundle::localizedInfoDictionary() const {
  plist::Dictionary result = info_;
  // A strings entry replaces the information dictionary's value for the same key.
  for (const auto& [key, value] : table("InfoPlist")) result.insert_or_assign(key, value);
  return result;
}

std::optional<plist::Value> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  const StringsTable& localized = table("InfoPlist");
  // The localised string wins even when the information dictionary holds a value of another kind
  // for that key.
  if (auto it = localized.find(key); it != localized.end()) return plist::Value(it->second);
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  auto it = info_.find("CFBundleIdentifier");
  if (it == info_.end() || !it->second.isString()) return std::nullopt;
  return *it->second.string();
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view subdirectory) const {
  // type may not contain a slash, and name and subdirectory must stay under Resources.
  if (name.empty() || !isSafeRelative(name) || !isSafeRelative(subdirectory) ||
      type.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string file(name);
  if (!type.empty()) {
    // Both "png" and ".png" give "icon.png" for the name "icon".
    if (type.front() != '.') file += ".";
    file += type;
  }
  std::error_code ec;
  // The unlocalised folder is searched first, so a file there shadows one with the same name in
  // en.lproj.
  for (const fs::path& folder : {resourcePath() / std::string(subdirectory),
                                 resourcePath() / std::string(subdirectory) / kLocalization}) {
    fs::path candidate = folder / file;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

const StringsTable& Bundle::table(std::string_view name) const {
  std::lock_guard lock(tablesMutex_);
  // A cache hit includes an empty table cached for a missing file, so each table name goes to disk
  // only once.
  if (auto it = tables_.find(name); it != tables_.end()) return it->second;
  StringsTable loaded;
  fs::path file = resourcePath() / kLocalization / (std::string(name) + ".strings");
  std::error_code ec;
  // An unsafe table name or a missing file caches an empty table.
  if (isSafeRelative(name) && fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A faulty line costs only its own entry; the console says which.
    std::vector<std::string> faults;
    loaded = parseStringsTableKeepingGoodEntries(text.str(), faults);
    for (const auto& fault : faults) {
      std::fprintf(stderr, "Bundle: %s: %s\n", file.c_str(), fault.c_str());
    }
  }
  // std::map never moves its elements, so this reference stays valid after the lock is released
  // and other tables are added.
  return tables_.emplace(std::string(name), std::move(loaded)).first->second;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value,
                                    std::string_view table) const {
  // On a miss, the fallback value is returned, else the key itself. For example, key "OK" with an
  // empty value returns "OK".
  const StringsTable& strings = this->table(table.empty() ? "Localizable" : table);
  if (auto it = strings.find(key); it != strings.end()) return it->second;
  return std::string(value.empty() ? key : value);
}

}  // namespace platform::foundation
