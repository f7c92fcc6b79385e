/*
 * Looks up colours by name in a plist dictionary that is loaded lazily under one global mutex. The
 * dictionary is kept until the file path changes or setNamedColorTable resets it. Values are
 * parsed from hex text, and each bad name is logged only once per loaded table.
 */
#include "platform/appkit/NamedColor.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/appkit/Console.hpp"
#include "platform/core/Hex.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/plist/File.hpp"

namespace appkit {
namespace {

namespace fs = std::filesystem;
namespace plist = platform::plist;

// loaded stays true even after a missing or unreadable file, so a failed load is not retried until
// the path changes.
struct Table {
  fs::path file;
  bool loaded = false;
  plist::Dictionary entries;
  std::set<std::string, std::less<>> reported;  // names whose bad value was said
};

std::mutex gMutex;
std::optional<fs::path> gOverride;
Table gTable;

// The override set by setNamedColorTable takes precedence over the main bundle's resources.
fs::path currentFile() {
  if (gOverride) return *gOverride;
  return platform::foundation::Bundle::mainBundle()->resourcePath() / "Colors.plist";
}

// Resetting first also forgets the names already reported for an earlier file.
void load(Table& table, const fs::path& file) {
  table = Table{};
  table.file = file;
  table.loaded = true;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    consoleLine("Named colours: no colour table at " + file.string());
    return;
  }
  auto read = plist::readFile(file);
  if (!read) {
    consoleLine("Named colours: " + read.error().message);
    return;
  }
  const plist::Dictionary* dictionary = read.value().dictionary();
  if (!dictionary) {
    consoleLine("Named colours: " + file.string() + " holds no dictionary");
    return;
  }
  table.entries = *dictionary;
}

}  // namespace

std::optional<QColor> parseColorText(std::string_view text) {
  // For example, "#FF800080" has 9 characters; the pairs at 1, 3, 5 and 7 give red 255, green 128,
  // blue 0 and alpha 128. A 7-character text reads three pairs and leaves alpha at 255.
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  int channels[4] = {0, 0, 0, 255};
  for (std::size_t i = 1, c = 0; i < text.size(); i += 2, ++c) {
    int high = platform::hexDigit(text[i]);
    int low = platform::hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    channels[c] = high * 16 + low;
  }
  return QColor(channels[0], channels[1], channels[2], channels[3]);
}

std::optional<QColor> namedColor(std::string_view name) {
  std::lock_guard lock(gMutex);
  fs::path file = currentFile();
  // The path is computed on every call, so a changed override or resource path causes a reload.
  if (!gTable.loaded || gTable.file != file) load(gTable, file);
  auto found = gTable.entries.find(name);
  if (found == gTable.entries.end()) return std::nullopt;
  const std::string* text = found->second.string();
  std::optional<QColor> colour = text ? parseColorText(*text) : std::nullopt;
  // insert().second is true only on the first failure for a name, which limits the console line to
  // once.
  if (!colour && gTable.reported.insert(std::string(name)).second) {
    consoleLine("Named colours: \"" + std::string(name) + "\" in " + file.string() +
                " is not a colour text \"#RRGGBB\" or \"#RRGGBBAA\"");
  }
  return colour;
}

void setNamedColorTable(std::optional<std::filesystem::path> colorsPlist) {
  std::lock_guard lock(gMutex);
  gOverride = std::move(colorsPlist);
  gTable = Table{};
}

}  // namespace appkit
