// A small program of the interface layer for the desktop test, until the
// application exists: a status item (tray or fallback window) whose left click
// toggles a popover of the controls and whose right click drops down a menu.
// It reports on standard output what it shows, one line each:
//   status-item <tray|window> <x> <y> <width> <height>
//   popover shown <x> <y> <width> <height>
//   popover closed
//   menu shown
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "app/ui/controls/FlatButton.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/controls/RoundTextFiled.hpp"
#include "platform/appkit/MainLoopDriver.hpp"
#include "platform/appkit/NamedImage.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/appkit/StatusItem.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/LocalizedFormat.hpp"

namespace {

// std::endl flushes, so each report line reaches whoever reads standard output as soon as it is
// said, not when the buffer fills.
void say(const std::string& line) { std::cout << line << std::endl; }

// Gives x, y, width and height separated by single spaces, the form the report lines carry; a
// rectangle at 10,20 of 30 by 40 gives "10 20 30 40".
std::string rectText(const QRect& r) {
  return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         " " + std::to_string(r.height());
}

// The widgets made with new belong to `content` through its layouts, so the returned pointer hands
// the whole tree over in one piece.
std::unique_ptr<QWidget> makeContent() {
  auto content = std::make_unique<QWidget>();
  content->setObjectName("demoContent");
  content->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(content.get());
  // The localized format gets the count 2, matching the two rows built below.
  auto* title = new QLabel(QString::fromStdString(platform::foundation::formatLocalized(
      ui::localized("QWViewController.totalDisksLabel.disks.text").toStdString(),
      {std::int64_t{2}})));
  QFont font = title->font();
  font.setBold(true);
  title->setFont(font);
  layout->addWidget(title);
  for (const char* name : {"Data", "Backup"}) {
    auto* row = new QHBoxLayout;
    auto* dot = new QLabel;
    // Compares the text, not the pointer; the row "Data" gets the green dot and "Backup" the grey
    // one, and a missing image leaves the dot label empty.
    if (auto image = appkit::namedImage(name == std::string("Data") ? "dotGreen" : "dotGrey"))
      dot->setPixmap(image->pixmap(10, 10));
    row->addWidget(dot);
    row->addWidget(new QLabel(name));
    auto* type = new ui::RoundTextFiled("NTFS");
    type->setAlignment(Qt::AlignCenter);
    type->setFixedSize(48, 18);
    row->addStretch();
    row->addWidget(type);
    layout->addLayout(row);
  }
  auto* buttons = new QHBoxLayout;
  auto* mount = new ui::FlatButton;
  mount->setLocKey("Disk.Action.Mount");
  mount->setBackgroundColor(QColor(0x2f, 0x7d, 0xe1));
  mount->setFixedSize(110, 30);
  auto* unmount = new ui::FlatButton;
  unmount->setLocKey("Disk.Action.Unmount");
  unmount->setBackgroundColor(QColor(0x2f, 0x7d, 0xe1));
  unmount->setFixedSize(110, 30);
  // Only Mount is enabled, so the content shows both button states.
  unmount->setEnabled(false);
  buttons->addWidget(mount);
  buttons->addWidget(unmount);
  layout->addLayout(buttons);
  // The content keeps 280 by 150 whatever its layout asks for.
  content->setFixedSize(280, 150);
  return content;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  appkit::installQtMainLoopDriver();
  // Stopping at argc - 1 ignores a trailing "--bundle" that has no value after it; a bundle that
  // fails to open ends the program with status 2 before any window is shown.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--bundle") {
      auto bundle = platform::foundation::Bundle::open(argv[i + 1]);
      if (!bundle) {
        std::cerr << bundle.error().message << std::endl;
        return 2;
      }
      platform::foundation::Bundle::setMainBundle(bundle.value());
    }
  }

  appkit::StatusItem item;
  if (auto icon = appkit::namedImage("status_icon")) item.setImage(*icon);
  item.setToolTip("Quellon");
  QMenu menu;
  QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
  QObject::connect(&menu, &QMenu::aboutToShow, [] { say("menu shown"); });

  appkit::Popover popover;
  popover.setContentWidget(makeContent());
  popover.setOnClose([] { say("popover closed"); });
  item.setAction([&](appkit::StatusMouseEvent event) {
    // The menu is attached only around performClick and detached right after it; any open popover
    // is closed first so the two never show together.
    if (event == appkit::StatusMouseEvent::RightMouseUp) {
      popover.close();
      item.setMenu(&menu);
      item.performClick();
      item.setMenu(nullptr);
      return;
    }
    // A left click toggles: a shown popover is closed, otherwise it is shown from the item and its
    // window geometry is reported.
    if (popover.isShown()) {
      popover.close();
      return;
    }
    popover.show(&item);
    say("popover shown " + rectText(popover.window()->geometry()));
  });

  // Say where the status item is once its geometry is known.
  QTimer announce;
  // Polls every 50 ms until the item has a geometry, reports it once, then stops, so exactly one
  // status-item line appears.
  QObject::connect(&announce, &QTimer::timeout, [&] {
    if (auto geometry = item.buttonGeometry()) {
      say(std::string("status-item ") + (item.usesFallbackWindow() ? "window " : "tray ") +
          rectText(*geometry));
      announce.stop();
    }
  });
  announce.start(50);
  return app.exec();
}
