/*
 * Builds the device-detail popover content. The constructor loads the Designer form, applies
 * translation keys, sets fonts, colours and a fixed row height, and sizes the table from the fixed
 * row list. updateDeviceInfo rebuilds the localized names and the disk's values and sets the name
 * column width. reloadData then turns both maps into table items, sizes the value column and fixes
 * the widget's size. showInPopover fills a fresh controller before the popover is placed, and
 * showEvent fills it again from the stored disk at every show.
 */
#include "app/ui/details/DeviceDetailTableViewController.hpp"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <algorithm>
#include <limits>

#include "app/disks/DiskTypeText.hpp"
#include "app/ui/controls/Localizable.hpp"
#include "platform/appkit/NamedColor.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "ui_DeviceDetailTableViewController.h"

namespace {

// Sizes in pixels: the row height, table font size, gap added to each column, and the clamp range
// for the value column.
constexpr int kRowHeight = 24;
constexpr int kFontPixels = 13;
constexpr int kColumnGap = 8;
constexpr int kMinValueWidth = 200;
constexpr int kMaxValueWidth = 420;

// Pairs the key used in infoValues_ and infoKeyNames_ with the translation key of the row's
// displayed name.
struct Row {
  const char* key;
  const char* nameKey;
};

// The rows, in the table's order.
constexpr Row kRows[] = {
    {"Media Name", "DeviceDetailTableViewController.detailMediaName"},
    {"Volume Name", "DeviceDetailTableViewController.detailVolumeName"},
    {"Volume Type", "DeviceDetailTableViewController.detailVolumeType"},
    {"Volume UUID", "DeviceDetailTableViewController.detailVolumeUUID"},
    {"Volume Size", "DeviceDetailTableViewController.detailVolumeSize"},
    {"BSD Name", "DeviceDetailTableViewController.detailBSDName"},
    {"Connection", "DeviceDetailTableViewController.detailConnection"},
    {"Bus Path", "DeviceDetailTableViewController.detailBusPath"},
    {"Writable", "DeviceDetailTableViewController.detailWritable"},
    {"Device Model", "DeviceDetailTableViewController.detailDeviceModel"},
    {"Device Vendor", "DeviceDetailTableViewController.detailDeviceVendor"},
    {"Mount Point", "DeviceDetailTableViewController.detailMountPoint"},
};

// The popover of the latest show; it owns its controller. It goes before
// the application object does, while its widgets can still be taken apart.
std::unique_ptr<appkit::Popover>& latestPopover() {
  static std::unique_ptr<appkit::Popover> popover;
  // The static initializer registers the cleanup once, on the first call. qAddPostRoutine runs it
  // while QCoreApplication is being destroyed, so the popover and its widgets go before the
  // application.
  static const bool routine = [] {
    qAddPostRoutine([] { latestPopover().reset(); });
    return true;
  }();
  (void)routine;
  return popover;
}

// Falls back to a fixed colour when the bundle lacks the named one, so the screen still has a
// defined look.
QColor colorOr(const char* name, QColor fallback) {
  auto color = appkit::namedColor(name);
  return color ? *color : fallback;
}

}  // namespace

DeviceDetailTableViewController::DeviceDetailTableViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::DeviceDetailTableViewController>()) {
  ui_->setupUi(this);
  // applyLocKeys must follow setupUi, which creates the objects carrying the keys.
  ui::applyLocKeys(this);
  // infoKeys_ mirrors kRows in order. Row indices index into it, and its size is the row count:
  // 12.
  for (const auto& row : kRows) infoKeys_.emplace_back(row.key);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colorOr("bgColor", QColor(0xFC, 0xFE, 0xFF)));
  setPalette(palette);
  setAutoFillBackground(true);

  auto* table = ui_->tableView;
  QFont font = table->font();
  font.setPixelSize(kFontPixels);
  table->setFont(font);
  QPalette tablePalette = table->palette();
  // The base is transparent so the widget's own window colour shows through behind the rows. Only
  // alternate rows get a tint.
  tablePalette.setColor(QPalette::Base, Qt::transparent);
  tablePalette.setColor(QPalette::AlternateBase,
                        colorOr("detailBgColor", QColor(0xF7, 0xF9, 0xFC)).darker(102));
  table->setPalette(tablePalette);
  // Without this the viewport would paint its own background over the widget's fill.
  table->viewport()->setAutoFillBackground(false);
  // Fixed sections keep every row at kRowHeight, which the fixed height in reloadData relies on.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(kRowHeight);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->setAlternatingRowColors(true);
  table->setRowCount(numberOfRows());
}

void DeviceDetailTableViewController::paintEvent(QPaintEvent* event) {
  // The base paint fills the background first, then the hairline is drawn on top. The -1
  // adjustment keeps the right and bottom edges inside the widget.
  QWidget::paintEvent(event);
  // A hairline round the popover, which has no frame of its own.
  QPainter painter(this);
  painter.setPen(colorOr("labelBgColor", QColor(0xE3, 0xE7, 0xEE)));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

DeviceDetailTableViewController::~DeviceDetailTableViewController() = default;

DeviceDetailTableViewController* DeviceDetailTableViewController::showInPopover(
    const app::disks::DiskPtr& disk, QWidget* anchor) {
  if (!disk) return nullptr;
  auto& popover = latestPopover();
  // The earlier popover is closed, then destroyed when the unique_ptr is replaced on the next
  // line, so at most one is held.
  if (popover) popover->close();
  popover = std::make_unique<appkit::Popover>();
  popover->setBehavior(appkit::PopoverBehavior::Transient);
  auto content = std::make_unique<DeviceDetailTableViewController>();
  auto* controller = content.get();
  // The disk is stored for later showEvent refreshes and also passed directly for the first fill.
  controller->setDisk(disk);
  // Filled before it is placed, so the popover is placed at its full size.
  controller->updateDeviceInfo(disk);
  popover->setContentWidget(std::move(content));
  std::optional<QRect> anchorRect;
  // The anchor's top-left is mapped to global coordinates because the popover is placed on screen,
  // not in the anchor's parent.
  if (anchor) anchorRect = QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  popover->showAt(anchorRect, std::nullopt, appkit::RectEdge::MaxY);
  if (auto* window = popover->window()) window->setProperty("closesWithPopover", true);
  return controller;
}

appkit::Popover* DeviceDetailTableViewController::currentPopover() { return latestPopover().get(); }

// Built once from kRows and independent of any instance, so it matches infoKeys_ in content and
// order.
const std::vector<std::string>& DeviceDetailTableViewController::rowKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> all;
    for (const auto& row : kRows) all.emplace_back(row.key);
    return all;
  }();
  return keys;
}

void DeviceDetailTableViewController::showEvent(QShowEvent* event) {
  // Refilling before the base show means each show reflects the disk's current state and size.
  updateDeviceInfo(disk_);
  QWidget::showEvent(event);
}

void DeviceDetailTableViewController::updateDeviceInfo(const app::disks::DiskPtr& disk) {
  // 1. The names.
  for (const auto& row : kRows) infoKeyNames_[row.key] = ui::localized(row.nameKey).toStdString();

  // 2. and 3. The values; a value the disk does not have is removed, never
  // kept from an earlier show.
  infoValues_.clear();
  // With a null disk the map stays empty, so every value row shows the not-available text.
  if (disk) {
    // An empty text counts as no value: the row shows "N/A", never a blank.
    auto set = [this](const char* key, const std::optional<std::string>& value) {
      if (value && !value->empty()) infoValues_[key] = *value;
    };
    set("Media Name", disk->mediaName());
    set("Volume Name", disk->displayName());
    set("Volume Type", app::disks::typeText(*disk));
    // The file system's identifier as blkid and lsblk show it.
    set("Volume UUID", disk->volumeFileSystemIdentifier());
    // The unsigned size is clamped to the int64 maximum before the signed cast, so a huge count
    // cannot wrap negative.
    if (auto size = disk->mediaSize()) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      set("Volume Size", platform::foundation::fileByteCountString(
                             static_cast<std::int64_t>(std::min(*size, kMax))));
    }
    set("BSD Name", disk->bsdName());
    set("Connection", disk->deviceProtocol());
    set("Bus Path", disk->busPath());
    set("Writable",
        ui::localized(disk->isWritable() ? "DeviceDetailTableViewController.detailWritable.Yes"
                                         : "DeviceDetailTableViewController.detailWritable.No")
            .toStdString());
    set("Device Model", disk->deviceModel());
    set("Device Vendor", disk->deviceVendor());
    // The mount point row is set only when the disk has a volume path, and then as its path text.
    if (auto url = disk->volumePath()) set("Mount Point", url->path());
  }

  // 4. The name column: the widest name as the table draws it, plus 8.
  auto* table = ui_->tableView;
  // The name column is sized from the names just rebuilt, so a new translation widens or narrows
  // it.
  table->setColumnWidth(kNameColumn, widestNameWidth() + kColumnGap);

  // 5. Reload.
  reloadData();
}

QString DeviceDetailTableViewController::objectValue(int column, int row) const {
  // Rows outside 0 through 11 yield an empty text rather than indexing past infoKeys_.
  if (row < 0 || row >= numberOfRows()) return {};
  const std::string& key = infoKeys_[static_cast<std::size_t>(row)];
  if (column == kNameColumn) {
    auto name = infoKeyNames_.find(key);
    return name == infoKeyNames_.end() ? QString() : QString::fromStdString(name->second);
  }
  if (column == kValueColumn) {
    auto value = infoValues_.find(key);
    // The one "not available" text of the application.
    return value == infoValues_.end() ? ui::localized("NTFS.Label.NA")
                                      : QString::fromStdString(value->second);
  }
  return {};
}

int DeviceDetailTableViewController::nameColumnWidth() const {
  return ui_->tableView->columnWidth(kNameColumn);
}

int DeviceDetailTableViewController::widestNameWidth() const {
  // For example, with a focus margin metric of 2, margin is 3. A widest name of 90 pixels then
  // gives 96, and the column is set to 104.
  const auto* table = ui_->tableView;
  // The item view draws its text inside a margin on either side.
  const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
  const QFontMetrics metrics(table->font());
  int widest = 0;
  // All names in the map are measured, and the widest one decides the width.
  for (const auto& [key, name] : infoKeyNames_) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(name)));
  }
  return widest + 2 * margin;
}

void DeviceDetailTableViewController::reloadData() {
  auto* table = ui_->tableView;
  // Names are drawn in a darkened grey and values in a fixed dark colour, so names read as labels.
  const QColor nameColor = colorOr("colorGrey", QColor(0xA3, 0xA9, 0xB1)).darker(135);
  const QColor valueColor(0x1E, 0x25, 0x30);
  const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
  const QFontMetrics metrics(table->font());
  int widestValue = 0;
  // Every row's items are replaced on each reload. setItem hands each new item to the table, which
  // deletes the one it replaces.
  table->setRowCount(numberOfRows());
  for (int row = 0; row < numberOfRows(); ++row) {
    auto* name = new QTableWidgetItem(objectValue(kNameColumn, row));
    name->setForeground(nameColor);
    name->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Only enabled, not selectable or editable, so a click neither highlights nor edits a row.
    name->setFlags(Qt::ItemIsEnabled);
    table->setItem(row, kNameColumn, name);
    const QString text = objectValue(kValueColumn, row);
    auto* value = new QTableWidgetItem(text);
    value->setForeground(valueColor);
    value->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    value->setFlags(Qt::ItemIsEnabled);
    // A value clipped by the maximum column width can still be read in full from its tooltip.
    value->setToolTip(text);
    table->setItem(row, kValueColumn, value);
    widestValue = std::max(widestValue, metrics.horizontalAdvance(text) + 2 * margin);
  }
  // For example, a widest value of 156 pixels plus 8 gives 164, which is raised to 200. A width of
  // 600 is cut to 420.
  const int valueWidth = std::clamp(widestValue + kColumnGap, kMinValueWidth, kMaxValueWidth);
  table->setColumnWidth(kValueColumn, valueWidth);
  // The table is fixed to exactly its columns and rows, 12 × 24 = 288 pixels high, so no scroll
  // bars are needed. adjustSize then shrinks the widget around it.
  table->setFixedSize(nameColumnWidth() + valueWidth, numberOfRows() * kRowHeight);
  adjustSize();
}
