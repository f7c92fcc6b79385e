#include "platform/appkit/Workspace.hpp"

#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>
#include <mutex>

#include "platform/appkit/Console.hpp"
#include "platform/appkit/DetachedSpawn.hpp"
#include "platform/foundation/Bundle.hpp"

namespace appkit {
namespace {

std::mutex gMutex;
UrlOpener gOpener;

bool desktopOpen(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace

bool isOpenableURL(std::string_view text) {
  QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
  if (!url.isValid()) return false;
  QString scheme = url.scheme().toLower();
  if (scheme == "https") return !url.host().isEmpty();
  if (scheme == "file") {
    if (!url.host().isEmpty() && url.host() != "localhost") return false;
    std::error_code ec;
    return std::filesystem::is_directory(url.toLocalFile().toStdString(), ec);
  }
  return false;
}

bool openURL(std::string_view url) {
  if (!isOpenableURL(url)) {
    consoleLine("Workspace: not opening \"" + std::string(url) +
                "\" (only https links and folders are opened)");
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
