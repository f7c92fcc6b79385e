/*
 * Checks what the program hands to the desktop. openURL first runs isOpenableURL, then passes the
 * URL to the opener a test installed or, when none is, to QDesktopServices. launchApplication
 * resolves a bundle's executable and spawns it detached. The opener is shared state behind gMutex
 * and is copied out before it is called, so the call runs without the lock held. Every refusal or
 * failure writes a console line and returns false.
 */
#include "platform/appkit/Workspace.hpp"

#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/appkit/Console.hpp"
#include "platform/appkit/DetachedSpawn.hpp"
#include "platform/foundation/Bundle.hpp"

namespace appkit {
namespace {

std::mutex gMutex;
UrlOpener gOpener;

bool desktopOpen(const std::string& url) {
  // StrictMode parses the URL the same way isOpenableURL checked it.
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

// An HTML page (a regular file named *.html) inside the main bundle's
// Resources folder, links followed: the application's own help. Any other
// file could be a program or a launcher that the desktop would run.
bool isBundledPage(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (path.extension() != ".html") return false;
  auto bundle = platform::foundation::Bundle::mainBundle();
  if (!bundle) return false;
  std::error_code ec;
  // Both paths are made canonical, so symlinks and ".." cannot lead out of Resources. The
  // extension is checked again on the resolved file, because a link named page.html may point at
  // anything.
  const fs::path resources = fs::canonical(bundle->resourcePath(), ec);
  if (ec) return false;
  const fs::path file = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec) || file.extension() != ".html") return false;
  // The file is inside when the resources path is a prefix of it, component by component. For
  // example, /b/Resources against /b/Resources/help/a.html leaves `inside` at resources.end(),
  // while /b/Other/a.html stops early.
  const auto [inside, _] =
      std::mismatch(resources.begin(), resources.end(), file.begin(), file.end());
  return inside == resources.end();
}

}  // namespace

bool isOpenableURL(std::string_view text) {
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid()) return false;
  QString scheme = url.scheme().toLower();
  if (scheme == "https") return !url.host().isEmpty();
  if (scheme == "file") {
    // An empty host or localhost means this machine; any other host is refused.
    if (!url.host().isEmpty() && url.host() != "localhost") return false;
    const std::string path = url.toLocalFile().toStdString();
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) || isBundledPage(path);
  }
  return false;
}

bool openURL(std::string_view url) {
  if (!isOpenableURL(url)) {
    consoleLine("Workspace: not opening \"" + std::string(url) +
                "\" (only https links, folders and the application's own pages are opened)");
    return false;
  }
  UrlOpener opener;
  {
    std::lock_guard lock(gMutex);
    opener = gOpener;
  }
  bool opened = opener ? opener(std::string(url)) : desktopOpen(std::string(url));
  if (!opened) consoleLine("Workspace: the desktop did not open \"" + std::string(url) + "\"");
  return opened;
}

void setUrlOpener(UrlOpener opener) {
  std::lock_guard lock(gMutex);
  gOpener = std::move(opener);
}

bool launchApplication(const std::filesystem::path& bundlePath) {
  auto bundle = platform::foundation::Bundle::open(bundlePath);
  if (!bundle) {
    consoleLine("Workspace: cannot launch " + bundlePath.string() + ": " + bundle.error().message);
    return false;
  }
  std::optional<std::filesystem::path> program = bundle.value()->executablePath();
  // X_OK checks that the program exists and may be executed before any process is spawned.
  if (!program || ::access(program->c_str(), X_OK) != 0) {
    consoleLine("Workspace: cannot launch " + bundlePath.string() + ": no program to run");
    return false;
  }
  std::string error;
  if (!detail::spawnDetached({program->string()}, error)) {
    consoleLine("Workspace: cannot launch " + program->string() + ": " + error);
    return false;
  }
  return true;
}

}  // namespace appkit
