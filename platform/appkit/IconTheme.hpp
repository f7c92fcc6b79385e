// Device pictures come from the desktop's icon theme by their freedesktop
// names (drive-harddisk, drive-removable-media-usb, ...). A session that
// sets no theme (a bare X server, a window manager without a desktop) leaves
// Qt on "hicolor", which has none of them: there the first installed theme
// of `candidates` is used instead.
#pragma once

#include <QString>
#include <QStringList>

namespace appkit {

// The theme chosen: the desktop's when it set one, else the first of
// `candidates` found in the icon search paths (an index.theme), else none
// (the empty string, Qt's own lookup unchanged).
QString chooseIconTheme(const QString& current, const QStringList& searchPaths,
                        const QStringList& candidates);

// Applies chooseIconTheme to the running application, with Adwaita as the
// candidate. Call once after the QApplication exists.
void useIconThemeWhereNoneIsSet();

}  // namespace appkit
