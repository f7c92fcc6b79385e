// What the disk-image model tests share: the shared controller running a
// scripted hdiutil, known disks given by the test (never the live ones), a
// scripted registry for the disks' backing files, and the console lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/console/Console.hpp"
#include "app/disks/Disk.hpp"
#include "app/disks/DiskController.hpp"
#include "app/images/DiskImageController.hpp"
#include "app/images/DiskImageLinks.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/diskarb/PartitionName.hpp"
#include "platform/iokit/ScriptedRegistry.hpp"
#include "platform/plist/File.hpp"
#include "tests/diskimage/ScriptedHdiutil.hpp"

namespace console = app::console;
using namespace app::disks;
using namespace app::images;

namespace diskimage_test {

namespace da = platform::diskarb;
namespace plist = platform::plist;

// SetUp replaces four process-wide hooks (the shared controller's tool path, the registry source,
// the known-disks source and the console sink), and TearDown puts them back, so each test sees
// only what it sets up.
class DiskImageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved so that TearDown can restore the shared singleton's path for later tests.
    previousTool_ = DiskImageController::shared().toolPath();
    DiskImageController::shared().setToolPath(tool.toolPath());
    registry = std::make_shared<platform::iokit::ScriptedRegistry>();
    platform::iokit::setRegistrySource(registry);
    // Answers from the test's own disks through DiskController::disks with the given matching
    // dictionary; this lambda and the sink capture this, so TearDown clears both first.
    diskimage_links::setKnownDisksSource([this](const plist::Dictionary& matching) {
      std::lock_guard lock(mutex_);
      return DiskController::disks(matching, known_);
    });
    console::setSink([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    console::setSink({});
    diskimage_links::setKnownDisksSource({});
    platform::iokit::setRegistrySource(nullptr);
    DiskImageController::shared().setToolPath(previousTool_);
  }

  static std::string xml(const plist::Value& value) {
    return *plist::serialize(value, plist::Format::Xml);
  }

  // An image file that the image-file test accepts.
  plist::Url imageFile(const std::string& name = "disk.img") const {
    return plist::Url::fileUrl(tool.file(name, std::string(64 * 1024, '\0')).string());
  }

  // A known whole loop disk attached from `image` and its partitions
  // numbered `partitions`, each carrying "Open" as `open` says; the whole
  // disk's children are the partitions unless `children` names them.
  void attach(const std::string& wholeName, int unit, const plist::Url& image,
              const std::vector<unsigned>& partitions, const std::vector<unsigned>& open = {},
              std::optional<std::vector<unsigned>> children = std::nullopt) {
    // The registry entry, at the whole disk's sysfs path, stores the image's file path as bytes
    // under "image-path"; removing it, as the links test does, breaks the link between image and
    // disk.
    const std::string sysfs = "/sys/devices/virtual/block/" + wholeName;
    const std::string path = *image.path();
    registry->setEntry("IOService:" + sysfs,
                       {{"image-path", plist::Data(path.begin(), path.end())}});
    auto whole = disk(wholeName, unit, true, sysfs + "/loop", false);
    for (unsigned number : partitions) {
      const bool isOpen = std::find(open.begin(), open.end(), number) != open.end();
      // Names come from DAPartitionBSDName, e.g. loop4 with number 2 gives loop4p2.
      auto partition =
          disk(*da::DAPartitionBSDName(wholeName, number), unit, false, sysfs + "/loop", isOpen);
      // A partition left out of `children` is still a known disk but isn't added as a child; e.g.
      // partitions {1, 2} with children {2} leaves loop8p1 known but unlinked.
      const auto& linked = children ? *children : partitions;
      if (std::find(linked.begin(), linked.end(), number) != linked.end()) {
        whole->addChild(partition);
      }
    }
  }

  DiskPtr disk(const std::string& name, int unit, bool whole, const std::string& devicePath,
               bool open) {
    plist::Dictionary description{
        {da::kDADiskDescriptionMediaBSDNameKey, name},
        {da::kDADiskDescriptionMediaBSDUnitKey, unit},
        {da::kDADiskDescriptionMediaWholeKey, whole},
        {da::kDADiskDescriptionDeviceModelKey, "Disk Image"},
        {da::kDADiskDescriptionDevicePathKey, "IOService:" + devicePath},
    };
    // The DADisk gets a null first argument; "Open" goes into the second snapshot dictionary, and
    // the new disk joins known_ under the lock.
    auto made = Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, name), false,
                                          description, plist::Dictionary{{"Open", open}});
    std::lock_guard lock(mutex_);
    known_.insert(made);
    return made;
  }

  // Linear search by identityKey; returns null when no known disk has that name.
  DiskPtr known(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& d : known_) {
      if (d->identityKey() == name) return d;
    }
    return nullptr;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  ScriptedHdiutil tool;
  std::shared_ptr<platform::iokit::ScriptedRegistry> registry;

 private:
  std::filesystem::path previousTool_;
  mutable std::mutex mutex_;
  DiskSet known_;
  std::vector<std::string> lines_;
};

}  // namespace diskimage_test
