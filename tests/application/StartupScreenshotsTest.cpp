// Pictures of the driver guidance screens and the mount-failed window,
// drawn offscreen and saved under the build tree (screenshots/) to be looked
// at; each must show more than its background.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include "app/disks/DiskController.hpp"
#include "app/ui/guidance/GuidanceScreens.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

// How many distinct colours the picture has (a blank one has one or two).
int colourCount(const QImage& image) {
  // Every second pixel in both directions is sampled, a quarter of the image, so a 100×40 grab
  // adds 50×20 = 1000 pixels to the set; an empty image gives 0.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

class StartupScreenshots : public apptest::AppTest {
 protected:
  // The bundle is set in the constructor, before any screen is built, so every screen below is
  // drawn with it in place.
  StartupScreenshots() { useBundle({}); }

  // adjustSize before show gives the grab the widget's own size; the predicate never holds, so
  // runUntil just turns the event loop for 50 ms to let layout and painting finish; a count above
  // 20 means more than a blank background; hide keeps the next screen from being drawn over this
  // one.
  void save(QWidget& widget, const char* name) {
    widget.adjustSize();
    widget.show();
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    const QImage image = widget.grab().toImage();
    EXPECT_GT(colourCount(image), 20) << name;
    QDir().mkpath(QUELLON_SCREENSHOT_DIR);
    EXPECT_TRUE(image.save(QString(QUELLON_SCREENSHOT_DIR) + "/" + name + ".png")) << name;
    widget.hide();
  }
};

TEST_F(StartupScreenshots, GuidanceScreensAndTheMountFailedWindow) {
  TApproveKextViewController approve(false);
  save(approve, "guidance-approve");
  TApproveKextViewController approveArm(true);
  save(approveArm, "guidance-approve-arm64");
  TRestartViewController restart;
  save(restart, "guidance-restart");
  TRecoveryModeViewController recovery;
  save(recovery, "guidance-recovery");

  // The controller exists before the disks are put, and the wait on two known disks (the whole
  // disk and its volume) makes sure both have arrived before one is picked.
  auto controller = app::disks::DiskController::create();
  auto whole = platform::diskarb::scripted::ScriptedBackend::wholeDisk("sdb");
  disks->put(whole);
  disks->put(platform::diskarb::scripted::ScriptedBackend::volume("sdb1", whole, 1, "ntfs",
                                                                  "Backup Drive"));
  ASSERT_TRUE(uitest::runUntil([&] { return controller->knownDisks().size() == 2; }));
  app::disks::DiskPtr disk;
  for (const auto& d : controller->knownDisks()) {
    if (d->bsdName() == "sdb1") disk = d;
  }
  auto bundle = platform::foundation::Bundle::mainBundle();
  auto& window = MountFailedViewController::shared();
  window.show(
      platform::foundation::formatLocalized(
          bundle->localizedString("DiskOperation.Mount.Failed.Title"), {disk->displayName()}),
      bundle->localizedString("DiskOperation.Mount.Failed"), "DAMount Error", disk);
  save(window, "mount-failed");
  window.close();
  // Resetting drops only this test's reference; waiting on the weak pointer lets any other holder
  // release the controller through the event loop before the test ends.
  std::weak_ptr<app::disks::DiskController> gone = controller;
  controller.reset();
  uitest::runUntil([&] { return gone.expired(); });
}

}  // namespace
