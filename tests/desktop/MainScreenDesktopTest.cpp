// The main screen on a real X desktop, in this process: Xvfb with a tray
// host (trayer), the application's delegate with its status item in the tray,
// the real disk stack (udisks2, loop devices, the mount table) and this
// build's helper on its private bus. The test finds the widgets it wants in
// the process and clicks them with real X input (xdotool), so every click
// goes through the X server as a user's does; screenshots of the whole
// screen are kept under the build tree's desktop artifacts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTableView>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/disks/DiskController.hpp"
#include "app/disks/DiskTypeText.hpp"
#include "app/helperclient/KextCommunicable.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/details/DeviceDetailTableViewController.hpp"
#include "app/ui/main/QWDiskCellView.hpp"
#include "app/ui/main/QWDiskTableView.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/IconTheme.hpp"
#include "platform/appkit/MainLoopDriver.hpp"
#include "platform/appkit/Popover.hpp"
#include "platform/foundation/ByteCountFormatter.hpp"
#include "tests/application/RealStackAppTest.hpp"
#include "tests/desktop/XDesktop.hpp"
#include "tests/support/Blkid.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/MountTable.hpp"
#include "tests/support/SystemStack.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = quellon::testsupport;
using namespace std::chrono_literals;
using xdesktop::Rect;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr const char* kNtfsLabel = "Holiday Photos";
constexpr const char* kExfatLabel = "CAMERA";

// The X desktop main() starts before the QApplication exists; what went
// wrong when it could not.
struct Desktop {
  std::optional<xdesktop::XServer> server;
  std::unique_ptr<xdesktop::Child> tray;
  std::string setupError;
};
Desktop& desktop() {
  static Desktop instance;
  return instance;
}

// Lets the event loop run for `duration` (painting, X round trips).
void pump(std::chrono::milliseconds duration) {
  uitest::runUntil([] { return false; }, duration);
}

// A widget's rectangle on the screen (a window's with its frame).
Rect screenRect(const QWidget* widget) {
  const QRect r = widget->isWindow() ? widget->frameGeometry()
                                     : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  return {r.x(), r.y(), r.width(), r.height()};
}

QPoint centre(const QRect& r) { return r.center(); }
QPoint centre(const QWidget* widget) {
  return widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() / 2));
}

// A program run while the event loop turns, so that the application answers
// the X server meanwhile (an xdotool click, a screenshot).
class AsyncProgram {
 public:
  explicit AsyncProgram(const std::vector<std::string>& argv) {
    QStringList arguments;
    for (std::size_t i = 1; i < argv.size(); ++i) arguments << QString::fromStdString(argv[i]);
    process_.start(QString::fromStdString(argv.front()), arguments);
  }
  bool finished() const { return process_.state() == QProcess::NotRunning; }
  // The exit code once it ended within `timeout`; -1 when it did not.
  int wait(std::chrono::milliseconds timeout = 30s) {
    if (!uitest::runUntil([&] { return finished(); }, timeout)) return -1;
    return exitCode();
  }
  int exitCode() const {
    return process_.exitStatus() == QProcess::NormalExit &&
                   process_.error() != QProcess::FailedToStart
               ? process_.exitCode()
               : -1;
  }

 private:
  QProcess process_;
};

std::vector<std::string> clickCommand(QPoint at) {
  // No --sync: it waits for a motion that never comes when the pointer is
  // already there.
  return {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.3",
          "click",   "1"};
}

class MainScreenDesktopTest : public apptest::RealStackAppTest {
 protected:
  void SetUp() override {
    // Without its desktop the test fails, whatever CI says: it is the point
    // of the test.
    ASSERT_TRUE(desktop().setupError.empty()) << desktop().setupError;
    RealStackAppTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The application's own alerts: QMessageBox windows on this desktop.
    appkit::setAlertPresenter(std::make_shared<appkit::MessageBoxPresenter>());
    // The main screen reaches the device details as the application's main()
    // sets it up; the repair information is the screen's own popover.
    auto& hooks = QWViewController::hooks();
    hooks = {};
    hooks.showDeviceDetails = [](const std::string& bsdName, QWidget* anchor) {
      for (const auto& disk : app::disks::DiskController::shared()->knownDisks())
        if (disk->bsdName() == bsdName)
          DeviceDetailTableViewController::showInPopover(disk, anchor);
    };
    ASSERT_NO_FATAL_FAILURE(makeVolumes());
    ASSERT_NO_FATAL_FAILURE(startApplication());
  }

  void TearDown() override {
    if (auto* popover = DeviceDetailTableViewController::currentPopover()) popover->close();
    if (delegate) delegate->closePopover();
    waitForPendingRequests();
    delegate.reset();
    QWViewController::hooks() = {};
    for (auto* image : {exfat.get(), ntfs.get()}) {
      if (!image) continue;
      EXPECT_TRUE(image->detach().ok()) << image->device();
    }
    std::error_code ignored;
    if (!exfatFolder.empty()) fs::remove(exfatFolder, ignored);
    RealStackAppTest::TearDown();
  }

  // A mounted NTFS volume with files on it, and an exFAT volume mounted by
  // exfat-fuse (this kernel has no exFAT driver), each on a loop device.
  void makeVolumes() {
    auto image =
        ts::LoopImage::withPartitions("gpt", {{{"ntfs", kNtfsLabel}, 0}}, 64 * ts::LoopImage::kMiB);
    QUELLON_REQUIRE_SETUP(image.ok(), image.ok() ? "" : image.error().message);
    ntfs = std::move(image).value();
    auto node = ntfs->waitForPartition(1);
    QUELLON_REQUIRE_SETUP(node.ok(), "no NTFS partition node");
    ntfsDevice = *node;
    ntfsBsd = ntfs->partitionName(1);
    bool mounted = false;
    for (int attempt = 0; attempt < 50 && !mounted; ++attempt) {
      mounted =
          ts::runProgram("udisksctl", {"mount", "--no-user-interaction", "-b", ntfsDevice}).ok();
      if (!mounted) pump(200ms);
    }
    ASSERT_TRUE(mounted) << "udisks2 did not mount " << ntfsDevice;
    const auto at = ts::mountPointOf(ntfsDevice);
    ASSERT_TRUE(at);
    // About a third of the volume in use, and a file the erase test looks for.
    ASSERT_TRUE(ts::runProgram("dd", {"if=/dev/zero", "of=" + (*at / "pictures.bin").string(),
                                      "bs=1M", "count=20", "status=none"})
                    .ok());
    std::ofstream(*at / "marker.txt") << "still here";
    ASSERT_TRUE(ts::runProgram("sync", {}).ok());

    image = ts::LoopImage::withPartitions("gpt", {{{"exfat", kExfatLabel}, 0}},
                                          32 * ts::LoopImage::kMiB);
    QUELLON_REQUIRE_SETUP(image.ok(), image.ok() ? "" : image.error().message);
    exfat = std::move(image).value();
    node = exfat->waitForPartition(1);
    QUELLON_REQUIRE_SETUP(node.ok(), "no exFAT partition node");
    exfatDevice = *node;
    exfatBsd = exfat->partitionName(1);
    char folder[] = "/tmp/quellon-exfat.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    exfatFolder = folder;
    auto fuse = ts::runProgram("mount.exfat-fuse", {exfatDevice, exfatFolder.string()});
    QUELLON_REQUIRE_SETUP(fuse.ok(), fuse.ok() ? "" : fuse.error().message);
    ASSERT_TRUE(ts::runProgram("dd", {"if=/dev/zero", "of=" + (exfatFolder / "clip.bin").string(),
                                      "bs=1M", "count=8", "status=none"})
                    .ok());
  }

  void startApplication() {
    auto options = apptest::quietDelegateOptions(app::helperclient::xpcHelperConnectionFactory());
    options.statusHost = appkit::StatusItem::Host::Automatic;
    delegate = std::make_unique<AppDelegate>(std::move(options));
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->statusItem());
    ASSERT_FALSE(delegate->statusItem()->usesFallbackWindow())
        << "the status item is not in trayer's tray";
    // The tray may move the icon while it lays itself out: the place counts
    // when two reads a moment apart agree.
    std::optional<QRect> placed;
    for (int i = 0; i < 75 && !placed; ++i) {
      const auto first = delegate->statusItem()->buttonGeometry();
      pump(200ms);
      if (first && first == delegate->statusItem()->buttonGeometry()) placed = first;
    }
    ASSERT_TRUE(placed) << "the tray never placed the icon";
    before = screenshot("main-screen-tray.png");
  }

  // Clicks the tray icon and waits for the main screen in the popover.
  QWViewController* openPopover() {
    const auto icon = delegate->statusItem()->buttonGeometry();
    EXPECT_TRUE(icon);
    if (!icon) return nullptr;
    EXPECT_GE(icon->x(), kScreenWidth - 96) << "the icon is in the tray at the top right";
    click(centre(*icon));
    if (!uitest::runUntil([&] { return delegate->popover().isShown(); }, 15s)) {
      ADD_FAILURE() << "no popover after a click on the tray icon";
      return nullptr;
    }
    auto* screen = qobject_cast<QWViewController*>(delegate->popover().contentWidget());
    EXPECT_NE(screen, nullptr) << "the popover does not hold the main screen";
    return screen;
  }

  // Waits until the screen's list shows both test volumes mounted, each in
  // the row the screen has for it.
  bool waitForVolumes(QWViewController* screen) {
    return uitest::runUntil(
        [&] {
          for (const auto* bsd : {&ntfsBsd, &exfatBsd}) {
            auto* cell = cellFor(screen, *bsd);
            auto disk = cell ? cell->disk() : nullptr;
            if (!disk || disk->bsdName() != *bsd || !disk->isOpen()) return false;
          }
          return true;
        },
        30s);
  }

  static app::disks::DiskPtr listed(QWViewController* screen, const std::string& bsd) {
    for (const auto& disk : screen->visibleDisks())
      if (disk->bsdName() == bsd) return disk;
    return nullptr;
  }

  static QWDiskCellView* cellFor(QWViewController* screen, const std::string& bsd) {
    auto row = screen->rowIndexForBSDName(bsd);
    auto* table = screen->findChild<QWDiskTableView*>("diskTableView");
    return row && table ? table->cellAt(*row) : nullptr;
  }

  // Where a user picks the row of `bsd`: the middle of its volume name.
  QPoint namePoint(QWViewController* screen, const std::string& bsd) {
    settleLayouts();
    auto* cell = cellFor(screen, bsd);
    auto* name = cell ? cell->findChild<QLineEdit*>("volumeNameField") : nullptr;
    EXPECT_TRUE(name && name->isVisible()) << "no name shown for " << bsd;
    return name ? name->mapToGlobal(name->rect().center()) : QPoint();
  }
  // Clicks the name of `bsd` in its row.
  void clickRow(QWViewController* screen, const std::string& bsd) {
    const QPoint at = namePoint(screen, bsd);
    ASSERT_FALSE(at.isNull());
    click(at);
  }

  std::string label(QWViewController* screen, const char* name) {
    auto* widget = screen->findChild<QLabel*>(name);
    return widget ? widget->text().toStdString() : std::string("(no ") + name + ")";
  }

  // A real click at `at`, the event loop turning meanwhile.
  void click(QPoint at) {
    AsyncProgram xdotool(clickCommand(at));
    EXPECT_EQ(xdotool.wait(), 0) << "xdotool click at " << at.x() << "," << at.y();
    pump(300ms);
  }
  void clickWidget(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    settleLayouts();
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString() << " is hidden";
    click(centre(widget));
  }
  // Lays out what a change of the pane left pending (a button shown or
  // hidden moves the ones beside it), so that a place read now is where the
  // widget will be when the click comes.
  static void settleLayouts() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    pump(100ms);
  }

  QImage screenshot(const std::string& name) {
    pump(600ms);  // painted, not just mapped
    const fs::path file = fs::path(DESKTOP_ARTIFACTS_DIR) / name;
    fs::create_directories(file.parent_path());
    AsyncProgram import(xdesktop::screenshotCommand(desktop().server->display, file.string()));
    EXPECT_EQ(import.wait(), 0) << "import " << file;
    QImage image(QString::fromStdString(file.string()));
    EXPECT_FALSE(image.isNull()) << file;
    return image;
  }

  // A window on the screen, painted with more than one colour where the
  // desktop was before.
  void expectPainted(const QImage& shot, const Rect& window, const std::string& what) {
    EXPECT_GE(window.x, 0) << what << " " << window;
    EXPECT_GE(window.y, 0) << what << " " << window;
    EXPECT_LE(window.right(), kScreenWidth) << what << " " << window;
    EXPECT_LE(window.bottom(), kScreenHeight) << what << " " << window;
    EXPECT_GT(xdesktop::changedShare(before, shot, window), 0.5) << what << " is not on screen";
    EXPECT_GT(xdesktop::colours(shot, window), 20u) << what << " shows one flat colour";
  }

  bool succeeded(const std::string& event) {
    bool yes = false;
    for (const auto& e : trackedEvents())
      if (e.name == event)
        yes = e.properties.count("succeed") && e.properties.at("succeed") == "yes";
    return yes;
  }
  std::size_t count(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : trackedEvents()) n += e.name == name;
    return n;
  }

  std::unique_ptr<ts::LoopImage> ntfs, exfat;
  std::string ntfsDevice, ntfsBsd, exfatDevice, exfatBsd;
  fs::path exfatFolder;
  std::unique_ptr<AppDelegate> delegate;
  QImage before;  // the desktop with the tray icon, nothing open
};

// The popover from the tray lists the machine's disks (the system disk where
// udisks2 knows it, the NTFS and the exFAT volume with their labels, types
// and usage); a click on a row presents that disk in the pane, and the pane's
// detail button shows the device details window.
TEST_F(MainScreenDesktopTest, ThePopoverListsTheDisksAndPresentsTheChosenOne) {
  QWViewController* screen = openPopover();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitForVolumes(screen)) << "the NTFS and exFAT volumes are not both listed";
  // Every disk the controller shows is a row; the system disk leads when the
  // machine's udisks2 knows it (this build machine's does not).
  const auto shown = screen->visibleDisks();
  auto* table = screen->findChild<QWDiskTableView*>("diskTableView");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count(), static_cast<int>(shown.size()));
  if (auto system = app::disks::DiskController::shared()->systemDisk()) {
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.front()->isSystem()) << "the system disk leads the list";
  }
  struct Expected {
    std::string bsd, label;
  };
  for (const auto& [bsd, name] : {Expected{ntfsBsd, kNtfsLabel}, Expected{exfatBsd, kExfatLabel}}) {
    auto* cell = cellFor(screen, bsd);
    ASSERT_NE(cell, nullptr) << bsd;
    auto* nameField = cell->findChild<QLineEdit*>("volumeNameField");
    auto* typeField = cell->findChild<QLabel*>("typeField");
    ASSERT_TRUE(nameField && typeField);
    EXPECT_EQ(nameField->text().toStdString(), name);
    EXPECT_EQ(typeField->text().toStdString(), app::disks::typeText(*listed(screen, bsd)));
    // Files on both volumes: their usage bars show a part in use.
    EXPECT_GT(cell->fractionUsed(), 0.1) << bsd;
    EXPECT_LT(cell->fractionUsed(), 0.9) << bsd;
  }
  // The two kinds as the user reads them in the rows.
  EXPECT_EQ(cellFor(screen, ntfsBsd)->findChild<QLabel*>("typeField")->text(), "NTFS");
  EXPECT_EQ(cellFor(screen, exfatBsd)->findChild<QLabel*>("typeField")->text().toLower(), "exfat");
  // The disk pictures come from an icon theme even in this bare X session.
  EXPECT_FALSE(QIcon::fromTheme(QStringLiteral("drive-harddisk")).isNull())
      << "no device pictures in the icon theme \"" << QIcon::themeName().toStdString() << "\"";
  const Rect popover = screenRect(delegate->popover().window());
  const Rect icon = [&] {
    const QRect r = *delegate->statusItem()->buttonGeometry();
    return Rect{r.x(), r.y(), r.width(), r.height()};
  }();
  EXPECT_GE(popover.y, icon.bottom()) << "the popover opens under the tray icon";
  expectPainted(screenshot("main-screen-disks.png"), popover, "the popover");

  // Each row chosen with a click is what the pane presents.
  for (const auto& [bsd, name] : {Expected{exfatBsd, kExfatLabel}, Expected{ntfsBsd, kNtfsLabel}}) {
    ASSERT_NO_FATAL_FAILURE(clickRow(screen, bsd));
    ASSERT_TRUE(uitest::runUntil([&] { return screen->presentedBsdName() == bsd; }, 5s))
        << "a click on the row of " << bsd << " presents " << screen->presentedBsdName();
    EXPECT_EQ(label(screen, "volumeName"), name);
    EXPECT_EQ(label(screen, "fileSystemName"), app::disks::typeText(*listed(screen, bsd)));
    if (bsd == exfatBsd) screenshot("main-screen-exfat-presented.png");
  }
  // Ctrl+click on the presented row leaves it selected and presented: the
  // list never shows a disk in the pane that it does not mark.
  {
    settleLayouts();
    const auto row = screen->rowIndexForBSDName(ntfsBsd);
    ASSERT_TRUE(row);
    const QPoint at = namePoint(screen, ntfsBsd);
    std::vector<std::string> command = {"xdotool", "keydown", "ctrl"};
    for (const auto& part : clickCommand(at)) command.push_back(part);
    for (const char* part : {"keyup", "ctrl"}) command.emplace_back(part);
    AsyncProgram xdotool(command);
    EXPECT_EQ(xdotool.wait(), 0);
    pump(300ms);
    EXPECT_EQ(screen->presentedBsdName(), ntfsBsd);
    EXPECT_TRUE(table->item(*row)->isSelected()) << "Ctrl+click deselected the presented row";
    EXPECT_EQ(table->selectedItems().size(), 1);
  }

  // The detail button opens the device details beside it, with its rows.
  clickWidget(screen->findChild<QWidget*>("detailButton"));
  ASSERT_TRUE(uitest::runUntil(
      [] {
        auto* shownDetails = DeviceDetailTableViewController::currentPopover();
        return shownDetails && shownDetails->isShown();
      },
      10s))
      << "no device details after a click on the detail button";
  auto* details = qobject_cast<DeviceDetailTableViewController*>(
      DeviceDetailTableViewController::currentPopover()->contentWidget());
  ASSERT_NE(details, nullptr);
  auto* rows = details->findChild<QTableView*>();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->model()->rowCount(), details->numberOfRows());
  EXPECT_EQ(details->numberOfRows(), 12);
  auto value = [&](const std::string& key) {
    const auto& keys = DeviceDetailTableViewController::rowKeys();
    for (std::size_t row = 0; row < keys.size(); ++row)
      if (keys[row] == key)
        return rows->model()
            ->index(static_cast<int>(row), DeviceDetailTableViewController::kValueColumn)
            .data()
            .toString()
            .toStdString();
    return std::string("(no row ") + key + ")";
  };
  EXPECT_EQ(value("Volume Name"), kNtfsLabel);
  EXPECT_EQ(value("BSD Name"), ntfsBsd);
  EXPECT_EQ(value("Volume Type"), "NTFS");
  EXPECT_EQ(value("Mount Point"), ts::mountPointOf(ntfsDevice).value_or("").string());
  // The file system's identifier as blkid shows it; the bus as sysfs names it.
  EXPECT_EQ(value("Volume UUID"), ts::blkidValue(ntfsDevice, "UUID"));
  EXPECT_EQ(value("Bus Path").rfind("/sys/", 0), 0u) << value("Bus Path");
  const Rect window = screenRect(DeviceDetailTableViewController::currentPopover()->window());
  expectPainted(screenshot("main-screen-device-details.png"), window, "the device details");
  AsyncProgram escape({"xdotool", "key", "Escape"});
  EXPECT_EQ(escape.wait(), 0);
  EXPECT_TRUE(uitest::runUntil(
      [] { return !DeviceDetailTableViewController::currentPopover()->isShown(); }, 5s))
      << "Escape leaves the device details open";

  // Unmounted, the exFAT volume leaves the list: a volume on a loop device
  // that is not mounted is not shown.
  ASSERT_TRUE(ts::runProgram("umount", {exfatFolder.string()}).ok());
  EXPECT_TRUE(
      uitest::runUntil([&] { return !screen->rowIndexForBSDName(exfatBsd).has_value(); }, 20s))
      << "the unmounted exFAT loop volume is still listed";
  EXPECT_TRUE(screen->rowIndexForBSDName(ntfsBsd).has_value());
}

// A repair started with the pane's repair button runs the helper's checker on
// the NTFS volume; the screen's own information popover shows its report.
TEST_F(MainScreenDesktopTest, RepairShowsTheCheckersReportInItsPopover) {
  QWViewController* screen = openPopover();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitForVolumes(screen));
  ASSERT_NO_FATAL_FAILURE(clickRow(screen, ntfsBsd));
  ASSERT_TRUE(uitest::runUntil([&] { return screen->presentedBsdName() == ntfsBsd; }, 5s));
  clickWidget(screen->findChild<QWidget*>("actionRepair"));
  EXPECT_TRUE(screen->isBusy(ntfsBsd) || count("Repair_Result") > 0) << "the click started nothing";

  QPlainTextEdit* report = nullptr;
  ASSERT_TRUE(uitest::runUntil(
      [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (!window->isVisible()) continue;
          if (auto* field = window->findChild<QPlainTextEdit*>("infoMsgTextField")) report = field;
        }
        return report != nullptr;
      },
      120s))
      << "no repair information after the repair";
  const std::string text = report->toPlainText().toStdString();
  EXPECT_NE(text.find("NTFS volume version is"), std::string::npos) << text;
  EXPECT_NE(text.find("processed successfully"), std::string::npos) << text;
  EXPECT_TRUE(uitest::runUntil([&] { return !screen->isBusy(ntfsBsd); }, 30s));
  EXPECT_TRUE(succeeded("Repair_Result"));
  EXPECT_TRUE(uitest::runUntil([&] { return ts::mountPointOf(ntfsDevice).has_value(); }, 20s))
      << "the volume is mounted again after the repair";
  // The repair unmounted the loop volume, which left the list for a while:
  // once it is back, the pane shows it again, beside its report.
  EXPECT_TRUE(uitest::runUntil([&] { return screen->presentedBsdName() == ntfsBsd; }, 20s))
      << "the pane shows " << screen->presentedBsdName() << " beside the report on " << ntfsBsd;
  // The report is readable where it is: its window lies inside the screen.
  const Rect window = screenRect(report->window());
  expectPainted(screenshot("main-screen-repair-information.png"), window, "the repair information");
}

// The pane's erase button drops down the erase menu; choosing NTFS asks for
// confirmation in a real alert that names the volume, its device and its
// size. Cancel, clicked, leaves the volume as it was.
TEST_F(MainScreenDesktopTest, EraseConfirmationNamesTheVolumeAndCancelLeavesItUntouched) {
  ASSERT_NE(std::dynamic_pointer_cast<appkit::MessageBoxPresenter>(appkit::alertPresenter()),
            nullptr)
      << "the alerts would not be real ones";
  QWViewController* screen = openPopover();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitForVolumes(screen));
  ASSERT_NO_FATAL_FAILURE(clickRow(screen, ntfsBsd));
  ASSERT_TRUE(uitest::runUntil([&] { return screen->presentedBsdName() == ntfsBsd; }, 5s));
  const auto disk = listed(screen, ntfsBsd);
  ASSERT_TRUE(disk);
  const std::string size = platform::foundation::fileByteCountString(
      static_cast<std::int64_t>(disk->mediaSize().value_or(0)));
  const auto mountedAt = ts::mountPointOf(ntfsDevice);
  ASSERT_TRUE(mountedAt);

  auto* eraseButton = screen->findChild<QWidget*>("actionErase");
  clickWidget(eraseButton);
  QMenu* menu = screen->eraseMenu();
  if (!uitest::runUntil([&] { return menu->isVisible(); }, 5s)) {
    screenshot("main-screen-erase-menu-missing.png");
    FAIL() << "no erase menu after a click on " << screenRect(eraseButton) << " in the popover at "
           << screenRect(delegate->popover().window()) << ", presenting "
           << screen->presentedBsdName();
  }
  QAction* asNtfs = nullptr;
  for (QAction* action : menu->actions())
    if (action->data().toInt() == static_cast<int>(QWViewController::EraseType::NTFS))
      asNtfs = action;
  ASSERT_NE(asNtfs, nullptr);
  screenshot("main-screen-erase-menu.png");
  const QPoint item = menu->mapToGlobal(menu->actionGeometry(asNtfs).center());

  // The alert runs its own modal loop; a timer inside it looks at the alert,
  // takes the screenshot and clicks Cancel, each step once the one before
  // has finished.
  struct Seen {
    std::string text, informative;
    std::vector<std::string> buttons;
    Rect window;
    QImage shot;
    bool cancelClicked = false;
  } seen;
  std::unique_ptr<AsyncProgram> step;
  int phase = 0;
  std::chrono::steady_clock::time_point shownAt;
  const fs::path shotFile = fs::path(DESKTOP_ARTIFACTS_DIR) / "main-screen-erase-confirmation.png";
  QTimer watcher;
  watcher.setInterval(100);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    switch (phase) {
      case 0:  // the alert is up: read it, let it paint
        if (!box || !box->isVisible()) return;
        seen.text = box->text().toStdString();
        seen.informative = box->informativeText().toStdString();
        for (auto* button : box->buttons()) seen.buttons.push_back(button->text().toStdString());
        seen.window = screenRect(box);
        shownAt = std::chrono::steady_clock::now();
        phase = 1;
        return;
      case 1:  // painted: the screenshot
        if (std::chrono::steady_clock::now() - shownAt < 800ms) return;
        step = std::make_unique<AsyncProgram>(
            xdesktop::screenshotCommand(desktop().server->display, shotFile.string()));
        phase = 2;
        return;
      case 2: {  // the screenshot taken: a real click on Cancel
        if (!step->finished()) return;
        seen.shot = QImage(QString::fromStdString(shotFile.string()));
        QAbstractButton* cancel = nullptr;
        if (box)
          for (auto* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::RejectRole) cancel = button;
        if (!cancel) {
          ADD_FAILURE() << "the confirmation has no Cancel button";
          if (box) box->reject();
          phase = 4;
          return;
        }
        step = std::make_unique<AsyncProgram>(clickCommand(centre(cancel)));
        seen.cancelClicked = true;
        phase = 3;
        return;
      }
      case 3:  // the click done
        if (step->finished()) phase = 4;
        return;
      default:
        return;
    }
  });
  watcher.start();
  AsyncProgram chooseNtfs(clickCommand(item));
  // The click on the menu item runs the alert's modal loop inside this wait.
  EXPECT_EQ(chooseNtfs.wait(60s), 0);
  ASSERT_TRUE(uitest::runUntil(
      [&] { return phase == 4 && QApplication::activeModalWidget() == nullptr; }, 60s))
      << "the confirmation did not come or did not close (phase " << phase << ")";
  watcher.stop();

  EXPECT_EQ(seen.text,
            "Erase “" + std::string(kNtfsLabel) + " (/dev/" + ntfsBsd + ", " + size + ")”?");
  EXPECT_NE(seen.text.find("/dev/" + ntfsBsd), std::string::npos) << seen.text;
  EXPECT_FALSE(seen.informative.empty()) << "the confirmation says what an erase does";
  EXPECT_EQ(seen.buttons.size(), 2u);
  EXPECT_TRUE(seen.cancelClicked);
  ASSERT_FALSE(seen.shot.isNull()) << shotFile;
  expectPainted(seen.shot, seen.window, "the erase confirmation");

  // Cancelled: nothing was erased, unmounted or even asked of the helper.
  pump(2s);
  EXPECT_EQ(count("Erase_Result"), 0u);
  EXPECT_FALSE(screen->isBusy(ntfsBsd));
  EXPECT_EQ(ts::mountPointOf(ntfsDevice), mountedAt) << "the volume is still mounted where it was";
  EXPECT_TRUE(fs::exists(*mountedAt / "marker.txt")) << "the volume lost its files";
  EXPECT_EQ(ts::blkidValue(ntfsDevice, "TYPE"), "ntfs");
  EXPECT_EQ(ts::blkidValue(ntfsDevice, "LABEL"), kNtfsLabel);
}

}  // namespace

// The desktop comes before the QApplication: Qt's xcb platform connects to
// the display when the application object is made.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  Desktop& x = desktop();
  const std::string missing = xdesktop::missingPrograms({"Xvfb", "trayer", "xdotool", "import"});
  if (!missing.empty()) {
    x.setupError = "the desktop test needs programs that are not installed: " + missing;
  } else {
    x.server = xdesktop::startXvfb(kScreenWidth, kScreenHeight, &x.setupError);
    if (x.server) {
      x.tray = xdesktop::startTray(x.server->display);
      if (!x.tray) x.setupError = "trayer did not start or never took the tray selection";
    }
  }
  if (x.setupError.empty()) {
    ::setenv("DISPLAY", x.server->display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    // Every test fails with the reason; the process still needs an
    // application object to get there.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int status = 0;
  {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    appkit::installQtMainLoopDriver();
    appkit::useIconThemeWhereNoneIsSet();  // as the application does
    status = RUN_ALL_TESTS();
  }
  x.tray.reset();
  x.server.reset();
  return status;
}
