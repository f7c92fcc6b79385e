/*
 * Gives the guidance screens a shared button look, text lookup in the main bundle with a fallback,
 * and popover switching through the current ApplicationShell.
 */
#include "app/ui/guidance/GuidanceStyle.hpp"

#include <QAbstractButton>

#include "app/ui/shell/ApplicationShell.hpp"
#include "platform/foundation/Bundle.hpp"

namespace guidance {

QColor buttonColor() { return QColor::fromRgbF(140 / 255.0f, 183 / 255.0f, 228 / 255.0f, 1.0f); }

void styleButton(QAbstractButton* button) {
  if (!button) return;
  const QColor color = buttonColor();
  // color.name() writes the colour as #rrggbb. The property records the radius for code that reads
  // it from the button.
  button->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 16px; color: #13304d; "
                                       "padding: 4px 18px;")
                            .arg(color.name()));
  button->setProperty("guidanceCornerRadius", 16);
}

QString text(std::string_view key, std::string_view value) {
  auto bundle = platform::foundation::Bundle::mainBundle();
  // Without a main bundle, the default text is returned as it is, or the key when the default is
  // empty.
  if (!bundle)
    return QString::fromUtf8(value.empty() ? key.data() : value.data(),
                             static_cast<qsizetype>(value.empty() ? key.size() : value.size()));
  return QString::fromStdString(bundle->localizedString(key, value));
}

void switchPopoverTo(const std::function<std::unique_ptr<QWidget>()>& factory) {
  auto* shell = ui::ApplicationShell::current();
  // Without a shell nothing happens. Otherwise the old popover is closed before a new one, built
  // by the factory, is presented.
  if (!shell) return;
  shell->closePopover();
  shell->presentInNewPopover(factory);
}

void closePopover() { ui::closePopover(); }

}  // namespace guidance
