/*
 * Turns a configured help reference into an address: text with a scheme before any "/" or "#" must
 * be https and is returned as given; anything else is taken as a page under the bundle's Resources
 * folder. That page must be a plain relative path, is resolved through links, must be a regular
 * file still inside Resources, and is returned as a file: URL carrying its fragment.
 */
#include "app/ui/utils/HelpPages.hpp"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "app/ui/utils/ServiceSettings.hpp"
#include "platform/foundation/Bundle.hpp"

namespace fs = std::filesystem;

namespace help_pages {
namespace {

// A relative path of plain names: no root, no "." or ".." and no empty part.
bool isPlainRelative(std::string_view path) {
  // Any part that is empty, "." or ".." fails, e.g. "help/../x", or "help/", whose trailing slash
  // yields an empty last part.
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path)) {
    const auto name = part.string();
    if (name.empty() || name == "." || name == "..") return false;
  }
  return true;
}

std::optional<std::string> bundledPage(std::string_view page) {
  std::string_view path = page;
  std::string_view fragment;
  // Split at the first '#': "help/a.html#top" gives path "help/a.html" and fragment "top"; without
  // '#' the fragment stays empty.
  if (auto hash = page.find('#'); hash != std::string_view::npos) {
    path = page.substr(0, hash);
    fragment = page.substr(hash + 1);
  }
  // Backslashes are refused as well.
  if (!isPlainRelative(path) || path.find('\\') != std::string_view::npos) return std::nullopt;
  auto bundle = platform::foundation::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  std::error_code ec;
  // Both sides are made canonical so the prefix check below compares real paths after links are
  // followed; canonical also fails for a page that does not exist.
  const fs::path resources = fs::canonical(bundle->resourcePath(), ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(resources / fs::path(path), ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Still inside Resources once links are followed.
  const auto [inside, _] =
      std::mismatch(resources.begin(), resources.end(), file.begin(), file.end());
  if (inside != resources.end()) return std::nullopt;
  QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  if (!fragment.empty()) {
    url.setFragment(QString::fromUtf8(fragment.data(), static_cast<qsizetype>(fragment.size())));
  }
  // FullyEncoded percent-encodes spaces and other such characters in the path and fragment.
  return url.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

std::optional<std::string> url(std::string_view configured, std::string_view fallback) {
  const std::string_view text = configured.empty() ? fallback : configured;
  if (text.empty()) return std::nullopt;
  if (text.find(':') != std::string_view::npos &&
      text.find(':') < text.find_first_of("/#")) {  // an address with a scheme
    if (!service_settings::isHttpsUrl(text)) return std::nullopt;
    return std::string(text);
  }
  return bundledPage(text);
}

}  // namespace help_pages
