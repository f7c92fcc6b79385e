/*
 * Keeps any theme the desktop set other than hicolor. Otherwise it tries each candidate in order
 * against every search path and takes the first one with an index.theme.
 */
#include "platform/appkit/IconTheme.hpp"

#include <QFileInfo>
#include <QIcon>

namespace appkit {

QString chooseIconTheme(const QString& current, const QStringList& searchPaths,
                        const QStringList& candidates) {
  if (!current.isEmpty() && current != QStringLiteral("hicolor")) return current;
  for (const auto& candidate : candidates) {
    for (const auto& path : searchPaths) {
      if (QFileInfo::exists(path + QLatin1Char('/') + candidate + QStringLiteral("/index.theme")))
        return candidate;
    }
  }
  return {};
}

void useIconThemeWhereNoneIsSet() {
  const QString current = QIcon::themeName();
  const QString chosen =
      chooseIconTheme(current, QIcon::themeSearchPaths(), {QStringLiteral("Adwaita")});
  // The theme is set only when one was found and it differs from the current one.
  if (!chosen.isEmpty() && chosen != current) QIcon::setThemeName(chosen);
}

}  // namespace appkit
