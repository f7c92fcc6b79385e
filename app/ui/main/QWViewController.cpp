#include "app/ui/main/QWViewController.hpp"

#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "app/ui/utils/QWUtils.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "ui_QWViewController.h"

QWViewController::QWViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::QWViewController>()) {
  ui_->setupUi(this);
  ui::applyLocKeys(this);
  ui_->appNameLabel->setText(QString::fromStdString(QWUtils::appName()));
  if (auto background = appkit::namedColor("tutorialBGColor")) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, *background);
    setPalette(palette);
    setAutoFillBackground(true);
  }
  connect(ui_->settingsButton, &QPushButton::clicked, this, [] {
    if (auto* delegate = AppDelegate::current()) delegate->showStatusMenu();
  });
}

QWViewController::~QWViewController() = default;

std::unique_ptr<QWidget> QWViewController::make() { return std::make_unique<QWViewController>(); }
