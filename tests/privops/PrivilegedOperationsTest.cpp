// Erase, repair, the Full Disk Access test and reveal over a scripted helper,
// with a controller that records the mounts it is asked for.
#include "app/helperclient/PrivilegedDiskOperations.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Capture.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/iokit/SystemDevices.hpp"
#include "platform/plist/File.hpp"
#include "quellon/BundleLayout.hpp"

using namespace app::disks;
using namespace app::helperclient;
namespace settings = app::settings;
using namespace app::settings;

namespace {

namespace fs = std::filesystem;
namespace da = platform::diskarb;
namespace plist = platform::plist;
using namespace std::chrono_literals;
using platform::foundation::Bundle;
using platform::xpc::BOOL;
using platform::xpc::OptionalString;
using platform::xpc::StringArray;
using privops_test::Capture;
using privops_test::Event;
using privops_test::Waiter;
using H = ScriptedHelperTool;
using Kind = PrivilegedDiskOperationError::Kind;

// The helper selectors for the Full Disk Access test, the check, the NTFS format, the general
// format and reveal. kFormatter and kChecker are the tool paths placed in the bundle settings, and
// the tests expect them back as the first argument of the helper call.
constexpr const char* kFda = "empiricalTestForFullDiskAccessWithCommand:withParams:reply:";
constexpr const char* kCheck = "checkDiskWithExecutablePath:forDiskIdentifier:reply:";
constexpr const char* kFormatNtfs =
    "formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:";
constexpr const char* kFormat =
    "formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:";
constexpr const char* kReveal = "revealFSDir:";
constexpr const char* kFormatter = "/opt/test/mkntfs";
constexpr const char* kChecker = "/opt/test/ntfsfix";

// Overrides mountDisk to record the disk's BSD name and drop the completion, so remounting can be
// counted without mounting anything.
class Controller : public PrivilegedDiskOperations {
 public:
  explicit Controller(HelperConnectionFactory factory) {
    setHelperConnectionFactory(std::move(factory));
  }
  void mountDisk(const DiskPtr& disk, DiskCompletionHandler) override {
    // The mutex guards the list, because the test thread reads it while completions may run on
    // another thread.
    std::lock_guard lock(mutex_);
    // A disk without a BSD name is recorded as an empty string.
    mounts_.push_back(disk->bsdName().value_or(""));
  }
  std::vector<std::string> mounts() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so callers never iterate the live vector.
    return mounts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> mounts_;
};

// Builds a DiskArbitration-style description: the BSD name, whether the media is a leaf, the kind
// ntfs, and the volume name only when one is given. An unnamed volume therefore reaches the helper
// as "N/A".
plist::Dictionary volume(const std::string& bsdName, std::optional<std::string> name, bool leaf) {
  plist::Dictionary d{
      {da::kDADiskDescriptionMediaBSDNameKey, bsdName},
      {da::kDADiskDescriptionMediaLeafKey, leaf},
      {da::kDADiskDescriptionVolumeKindKey, "ntfs"},
  };
  if (name) d.emplace(da::kDADiskDescriptionVolumeNameKey, *name);
  return d;
}

// The DADisk is named after the BSD name from the description, or "disk" when that key is missing
// or not a string. isSystem sets the system flag the erase and repair guards check.
DiskPtr makeDisk(plist::Dictionary description, bool isSystem = false) {
  std::string name = "disk";
  auto it = description.find(da::kDADiskDescriptionMediaBSDNameKey);
  if (it != description.end() && it->second.string()) name = *it->second.string();
  return Disk::createWithSnapshots(std::make_shared<const da::DADisk>(nullptr, name), isSystem,
                                   std::move(description), std::nullopt);
}

class PrivilegedOperationsTest : public ::testing::Test {
 protected:
  // Makes a temporary directory containing a file at the driver install path and installs a bundle
  // whose settings point at it. The driver counts as installed only while that file exists, which
  // the guard test relies on by deleting it.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "privops-ops-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    driver_ = dir_ / "ntfs-driver";
    std::ofstream(driver_) << "driver";
    useBundle(info());
  }
  void TearDown() override {
    // Resuming replies first means a test that suspended them does not leave queued replies held
    // back while the bundle and directory are removed.
    helper->resumeReplies();
    Bundle::setMainBundle(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The four settings the operations read: the driver install path, the formatter, the checker and
  // the kext path.
  plist::Dictionary info() const {
    return plist::Dictionary{
        {std::string(settings::kFsInstallPath), driver_.string()},
        {std::string(settings::kNewNtfsExecutablePath), kFormatter},
        {std::string(settings::kNtfsCheckerExecutablePath), kChecker},
        {std::string(settings::kKextInstallPath), "fuse"},
    };
  }
  // Installs a main bundle with `infoDictionary` and the built strings table.
  void useBundle(const plist::Dictionary& infoDictionary) {
    // Each call makes a new T<n>.app, starting at T1.app, so a replacement bundle never reuses the
    // directory of the one before.
    const fs::path app = dir_ / ("T" + std::to_string(++bundles_) + ".app");
    fs::create_directories(app / "Contents" / "Resources" / "en.lproj");
    ASSERT_TRUE(plist::writeFile(app / "Contents" / "Info.plist", infoDictionary).ok());
    // The real strings table is copied in so that error texts and event reasons match the shipped
    // English.
    fs::copy_file(fs::path(QUELLON_APP_BUNDLE_DIR) / "Contents" / "Resources" / "en.lproj" /
                      "Localizable.strings",
                  app / "Contents" / "Resources" / "en.lproj" / "Localizable.strings");
    Bundle::setMainBundle(Bundle::open(app).value());
  }

  // Runs an operation and waits for its one result.
  PrivilegedDiskOperationResult runAndWait(
      const std::function<void(PrivilegedDiskOperations::Completion)>& start) {
    // The waiter is held by a shared_ptr captured by value, so a completion that arrives after
    // runAndWait returns still finds a live object.
    auto waiter = std::make_shared<Waiter<PrivilegedDiskOperationResult>>();
    start([waiter](const PrivilegedDiskOperationResult& r) { (*waiter)(r); });
    auto result = waiter->wait();
    helper->drain();
    // The count is taken after draining, so a second run of the completion would already have been
    // recorded.
    EXPECT_EQ(waiter->count(), 1u) << "the completion must run exactly once";
    if (!result) {
      ADD_FAILURE() << "no result";
      return PrivilegedDiskOperationResult::failure(
          PrivilegedDiskOperationError::of(Kind::DiskNotWriable));
    }
    return *result;
  }

  // Every erase or repair that gets past the guards first asks the helper to run the Full Disk
  // Access test. This queues a granted answer for it.
  void grantFullDiskAccess() { helper->enqueue(kFda, H::reply(true)); }

  Capture capture;
  std::shared_ptr<H> helper = H::create();
  // Members are initialized in declaration order, so helper already exists when its factory is
  // taken here.
  Controller controller{helper->factory()};
  // The default target: partition loop7, named DATA, which is a media leaf.
  DiskPtr ntfsVolume = makeDisk(volume("loop7", "DATA", true));
  fs::path dir_;
  fs::path driver_;
  int bundles_ = 0;
};

// std::get throws bad_variant_access if the argument is not a string.
std::string text(const platform::xpc::WireValue& v) { return std::get<std::string>(v); }

std::vector<Event> failureEvent(const std::string& name, const std::string& reason) {
  return {Event{name, {{"succeed", "no"}, {"reason", reason}}}};
}
std::vector<Event> successEvent(const std::string& name) {
  return {Event{name, {{"succeed", "yes"}}}};
}

// ---- guards before the helper ----

TEST_F(PrivilegedOperationsTest, GuardsRefuseBeforeContactingTheHelper) {
  struct Case {
    const char* name;
    bool erase;
    DiskPtr disk;
    bool driverPresent;
    Kind kind;
    std::string reason;
    std::optional<std::string> debugLine;
  };
  // One disk is flagged as the system disk. The other has only a volume kind and no BSD name.
  const auto system = makeDisk(volume("sda1", "root", true), /*isSystem=*/true);
  const auto noBsd = makeDisk(plist::Dictionary{{da::kDADiskDescriptionVolumeKindKey, "ntfs"}});
  // The system-disk reason differs between erase and repair. A case without a debug line only
  // leaves the log unchecked, since the driver cases do not compare the lines.
  const Case cases[] = {
      {"erase system disk", true, system, true, Kind::SystemDiskError,
       "System Disk Can Not Be Erased", "\"System Disk Can Not Be Erased!\""},
      {"repair system disk", false, system, true, Kind::SystemDiskError,
       "System Disk Can Not Be repaired", "\"System Disk Can Not Be repaired!\""},
      {"erase without BSD name", true, noBsd, true, Kind::DiskHasNotBSDName,
       "BSD Dvice Name Not Found", "\"BSD Dvice Name Not Found\""},
      {"repair without BSD name", false, noBsd, true, Kind::DiskHasNotBSDName,
       "BSD Dvice Name Not Found", "\"BSD Dvice Name Not Found\""},
      {"erase without driver", true, ntfsVolume, false, Kind::DriverNotInstalled,
       "Driver Not Install", std::nullopt},
      {"repair without driver", false, ntfsVolume, false, Kind::DriverNotInstalled,
       "Driver Not Install", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture local;
    // The driver file is removed only for this case and written back right after, so the later
    // cases find it again.
    if (!c.driverPresent) fs::remove(driver_);
    const auto result = runAndWait([&](auto done) {
      if (c.erase)
        controller.eraseDisk(c.disk, true, /*remountAfter=*/true, done);
      else
        controller.repairDisk(c.disk, /*remountAfter=*/true, done);
    });
    if (!c.driverPresent) std::ofstream(driver_) << "driver";
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    // Exactly one failure event, carrying the reason text, for each refusal.
    EXPECT_EQ(local.events(), failureEvent(c.erase ? "Erase_Result" : "Repair_Result", c.reason));
    if (c.debugLine) {
      EXPECT_EQ(local.lines(), std::vector<std::string>{*c.debugLine});
    }
  }
  // No connection was made at all, so every guard runs before the helper is contacted.
  EXPECT_EQ(helper->connectionsMade(), 0u);
  EXPECT_TRUE(helper->calls().empty());
  EXPECT_TRUE(controller.mounts().empty()) << "a refusal does not remount";
}

// A disk that holds "/" is refused even when nothing marked it as the system
// disk (the disk list may not know the system disk: udev could not open it),
// and so is its whole disk.
TEST_F(PrivilegedOperationsTest, TheDiskHoldingTheRootIsRefusedByItsDeviceNumber) {
  // The device number of "/" identifies the filesystem root. blockDevicesUnder gives the block
  // devices that hold it, which per the test comment include the whole disk as well as the
  // partition.
  struct stat info {};
  ASSERT_EQ(::stat("/", &info), 0);
  const auto underRoot = platform::iokit::blockDevicesUnder(info.st_dev);
  if (underRoot.empty()) {
    GTEST_SKIP() << "\"/\" is on no block device on this machine (device " << major(info.st_dev)
                 << ":" << minor(info.st_dev) << ")";
  }
  for (const auto& name : underRoot) {
    for (bool erase : {true, false}) {
      SCOPED_TRACE(name + (erase ? " erase" : " repair"));
      const auto disk = makeDisk(volume(name, "root", true));
      // The disk is not flagged as system, so the refusal can only come from matching the device
      // number.
      ASSERT_FALSE(disk->isSystem());
      const auto result = runAndWait([&](auto done) {
        if (erase)
          controller.eraseDisk(disk, true, /*remountAfter=*/true, done);
        else
          controller.repairDisk(disk, /*remountAfter=*/true, done);
      });
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), Kind::SystemDiskError);
    }
  }
  EXPECT_EQ(helper->connectionsMade(), 0u);
  EXPECT_TRUE(helper->calls().empty());
}

// A bundle that lacks one of the keys fails once, with one event, and never
// reaches the helper.
TEST_F(PrivilegedOperationsTest, MissingBundleKeysFailOnce) {
  struct Case {
    std::string_view key;
    bool erase;
    Kind kind;
  };
  // Without the driver path the result is DriverNotInstalled. Without the formatter or checker
  // path it is CommandFaileWithError, and its output names the missing key.
  const Case cases[] = {
      {settings::kFsInstallPath, true, Kind::DriverNotInstalled},
      {settings::kNewNtfsExecutablePath, true, Kind::CommandFaileWithError},
      {settings::kNtfsCheckerExecutablePath, false, Kind::CommandFaileWithError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    Capture local;
    // A copy of the full settings minus one key, installed as a fresh bundle for this case.
    auto dict = info();
    dict.erase(std::string(c.key));
    useBundle(dict);
    const auto result = runAndWait([&](auto done) {
      if (c.erase)
        controller.eraseDisk(ntfsVolume, false, false, done);
      else
        controller.repairDisk(ntfsVolume, false, done);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), c.kind);
    if (c.kind == Kind::CommandFaileWithError) {
      ASSERT_TRUE(result.error().output());
      EXPECT_NE(result.error().output()->find(std::string(c.key)), std::string::npos);
    }
    auto events = local.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].properties.at("succeed"), "no");
    // The reason is the fixed driver text for DriverNotInstalled, and the error's own localized
    // description otherwise.
    EXPECT_EQ(events[0].properties.at("reason"), c.kind == Kind::DriverNotInstalled
                                                     ? "Driver Not Install"
                                                     : result.error().localizedDescription());
  }
  EXPECT_TRUE(helper->calls().empty());
}

// ---- Full Disk Access ----

TEST_F(PrivilegedOperationsTest, FullDiskAccessTestAsksCatAndKeepsTheConnection) {
  // Connecting once up front lets both tests use that connection. The checks below show it is
  // still there afterwards and that nothing invalidated it.
  controller.connectToHelperTool();
  for (bool granted : {true, false}) {
    helper->enqueue(kFda, H::reply(granted));
    Waiter<FullDiskAccessResult> done;
    controller.testFullDiskAccess([&](const FullDiskAccessResult& r) { done(r); });
    auto result = done.wait();
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), granted);
  }
  auto calls = helper->calls(kFda);
  ASSERT_EQ(calls.size(), 2u);
  // The access test runs /bin/cat on a single path, formed from the temporary directory and the
  // fixed suffix below.
  EXPECT_EQ(text(calls[0].arguments.at(0)), "/bin/cat");
  const auto params = std::get<StringArray>(calls[0].arguments.at(1));
  ASSERT_EQ(params.size(), 1u);
  const std::string suffix = "/../0/com.apple.nsurlsessiond";
  EXPECT_EQ(params[0], fs::temp_directory_path().string() + suffix);
  EXPECT_NE(controller.helperToolConnection(), nullptr);
  EXPECT_EQ(helper->invalidations(), 0u);
}

TEST_F(PrivilegedOperationsTest, FullDiskAccessFailuresStopTheOperation) {
  struct Case {
    const char* name;
    bool refuseConnection;
    std::optional<H::Outcome> fda;
    Kind kind;
    std::string reason;
  };
  // There are three ways for the access test to stop an operation: a refusal, a failure on the
  // connection, and no connection at all. The last two share a kind and a reason.
  const Case cases[] = {
      {"not granted", false, H::Outcome(H::reply(false)), Kind::NOFullDiskAccess, "Has no FDA"},
      {"test failed on the connection", false, H::Outcome(H::connectionFailure()),
       Kind::XPCConnectionError, "FDA check failed"},
      {"no connection after connecting", true, std::nullopt, Kind::XPCConnectionError,
       "FDA check failed"},
  };
  for (bool erase : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (erase ? " (erase)" : " (repair)"));
      Capture local;
      // Refusing connections is switched off again at the end of every case, so the next case
      // connects normally.
      helper->setRefusesConnections(c.refuseConnection);
      if (c.fda) helper->enqueue(kFda, *c.fda);
      const auto result = runAndWait([&](auto done) {
        if (erase)
          controller.eraseDisk(ntfsVolume, true, true, done);
        else
          controller.repairDisk(ntfsVolume, true, done);
      });
      // The operations asked to remount, yet the mount list stays empty below: a stop at the
      // access test does not remount.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), c.kind);
      EXPECT_EQ(local.events(), failureEvent(erase ? "Erase_Result" : "Repair_Result", c.reason));
      if (c.kind == Kind::XPCConnectionError) {
        EXPECT_TRUE(local.hasLineStartingWith("XPC Received error: "));
      }
      helper->setRefusesConnections(false);
    }
  }
  EXPECT_TRUE(helper->calls(kFormatNtfs).empty());
  EXPECT_TRUE(helper->calls(kCheck).empty());
  EXPECT_TRUE(controller.mounts().empty());
}

// ---- the requests the helper gets ----

TEST_F(PrivilegedOperationsTest, EraseAndRepairArguments) {
  // An unnamed partition sends "N/A" as its name, and a whole disk that is not a leaf sends
  // hasLeaf 0.
  const auto unnamedPartition = makeDisk(volume("sdb1", std::nullopt, true));
  const auto wholeDisk = makeDisk(volume("sdc", "USB", false));
  const auto ok = H::reply(OptionalString("done"), std::int32_t{0});
  // By default the diskutil the build installs; the owner may point elsewhere.
  const std::string installedDiskUtil = controller.diskUtilPath();
  EXPECT_TRUE(installedDiskUtil.starts_with("/") && installedDiskUtil.ends_with("/diskutil"));
  // ... which is the program the installed helper binds to the erase.
  const auto configuration = plist::readFile(QUELLON_TEST_INSTALLED_HELPER_CONFIG);
  ASSERT_TRUE(configuration.ok()) << configuration.error().message;
  const plist::Value* programs = configuration->find("Programs");
  ASSERT_TRUE(programs != nullptr && programs->dictionary() != nullptr);
  const plist::Value* erase = programs->find(kFormat);
  ASSERT_TRUE(erase != nullptr && erase->array() != nullptr) << "no programs bound to the erase";
  EXPECT_NE(
      std::find(erase->array()->begin(), erase->array()->end(), plist::Value(installedDiskUtil)),
      erase->array()->end())
      << installedDiskUtil << " is not bound to the erase in the helper's configuration";

  // eraseDisk's second argument picks the request: true sends the NTFS format with kFormatter, and
  // false sends the general format with the diskutil path.
  grantFullDiskAccess();
  helper->enqueue(kFormatNtfs, ok);
  EXPECT_TRUE(
      runAndWait([&](auto done) { controller.eraseDisk(ntfsVolume, true, false, done); }).ok());
  grantFullDiskAccess();
  helper->enqueue(kFormatNtfs, ok);
  EXPECT_TRUE(runAndWait([&](auto done) {
                controller.eraseDisk(unnamedPartition, true, false, done);
              }).ok());
  grantFullDiskAccess();
  helper->enqueue(kFormat, ok);
  EXPECT_TRUE(runAndWait([&](auto done) {
                controller.eraseDisk(unnamedPartition, false, false, done);
              }).ok());
  grantFullDiskAccess();
  helper->enqueue(kFormat, ok);
  // Changing the diskutil path affects only the requests made after it, so the two general formats
  // carry different programs.
  controller.setDiskUtilPath("/opt/test/diskutil");
  EXPECT_TRUE(
      runAndWait([&](auto done) { controller.eraseDisk(wholeDisk, false, false, done); }).ok());
  grantFullDiskAccess();
  helper->enqueue(kCheck, ok);
  EXPECT_TRUE(runAndWait([&](auto done) { controller.repairDisk(ntfsVolume, false, done); }).ok());

  auto ntfs = helper->calls(kFormatNtfs);
  ASSERT_EQ(ntfs.size(), 2u);
  // The NTFS format sends the formatter path, "/dev/" followed by the BSD name, and the volume
  // name.
  EXPECT_EQ(text(ntfs[0].arguments[0]), kFormatter);
  EXPECT_EQ(text(ntfs[0].arguments[1]), "/dev/loop7");
  EXPECT_EQ(text(ntfs[0].arguments[2]), "DATA");
  EXPECT_EQ(text(ntfs[1].arguments[2]), "N/A") << "a volume without name";

  auto exfat = helper->calls(kFormat);
  ASSERT_EQ(exfat.size(), 2u);
  EXPECT_EQ(text(exfat[0].arguments[0]), installedDiskUtil);
  EXPECT_EQ(text(exfat[1].arguments[0]), "/opt/test/diskutil");
  EXPECT_EQ(text(exfat[0].arguments[1]), "/dev/sdb1");
  EXPECT_EQ(std::get<std::int32_t>(exfat[0].arguments[2]), 0);
  EXPECT_EQ(text(exfat[0].arguments[3]), "N/A");
  // hasLeaf is taken from the description's leaf flag.
  EXPECT_EQ(std::get<BOOL>(exfat[0].arguments[4]), 1) << "a partition is a media leaf";
  EXPECT_EQ(text(exfat[1].arguments[1]), "/dev/sdc");
  EXPECT_EQ(std::get<BOOL>(exfat[1].arguments[4]), 0) << "a whole disk with partitions";

  auto check = helper->calls(kCheck);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(text(check[0].arguments[0]), kChecker);
  EXPECT_EQ(text(check[0].arguments[1]), "/dev/loop7");

  // The test and the tool request share one connection, which the tool's
  // reply ends: five operations, five connections.
  EXPECT_EQ(helper->connectionsMade(), 5u);
  // The ten calls come in pairs: each access test is followed by its tool request on the same
  // connection.
  const auto all = helper->calls();
  ASSERT_EQ(all.size(), 10u);
  for (std::size_t i = 0; i < all.size(); i += 2) {
    EXPECT_EQ(all[i].selector, kFda);
    EXPECT_EQ(all[i + 1].connection, all[i].connection);
  }
}

// ---- replies, events and remounting ----

TEST_F(PrivilegedOperationsTest, RepliesBecomeResultsAndEvents) {
  const std::string denied = "Error opening '/dev/loop7': Operation Not Permitted";
  struct Case {
    const char* name;
    bool erase;
    H::Outcome reply;
    // success none means the case must fail with kind. output is compared only for
    // CommandFaileWithError, where none means the error has no output.
    std::optional<std::string> success;
    Kind kind = Kind::CommandFaileWithError;
    std::optional<std::string> output = std::nullopt;
  };
  // The same "Operation Not Permitted" output maps to NOFullDiskAccess for the check with status 1
  // and for the format with status 71, but the check with status 71 is a tool failure that keeps
  // the output. An erase with no output succeeds as "NA". An AccessDenied error becomes
  // NotAuthorized.
  const Case cases[] = {
      {"repair succeeds", false, H::reply(OptionalString("clean"), std::int32_t{0}), "clean"},
      {"erase without output gives NA", true, H::reply(OptionalString(), std::int32_t{0}), "NA"},
      {"check 1 not permitted", false, H::reply(OptionalString(denied), std::int32_t{1}),
       std::nullopt, Kind::NOFullDiskAccess},
      {"format 71 not permitted", true, H::reply(OptionalString(denied), std::int32_t{71}),
       std::nullopt, Kind::NOFullDiskAccess},
      {"check 71 is a tool failure", false, H::reply(OptionalString(denied), std::int32_t{71}),
       std::nullopt, Kind::CommandFaileWithError, denied},
      {"format fails without output", true, H::reply(OptionalString(), std::int32_t{1}),
       std::nullopt, Kind::CommandFaileWithError, std::nullopt},
      {"request fails on the connection", true, H::connectionFailure(), std::nullopt,
       Kind::XPCConnectionError},
      {"helper went away during the check", false, H::connectionFailure(4097), std::nullopt,
       Kind::XPCConnectionError},
      // polkit said no, or its prompt was dismissed: nothing to reinstall.
      {"repair refused by polkit", false,
       platform::Error("org.freedesktop.DBus.Error.AccessDenied: Not authorised", 4099),
       std::nullopt, Kind::NotAuthorized},
      {"erase refused by polkit", true,
       platform::Error("org.freedesktop.DBus.Error.AccessDenied: Not authorised", 4099),
       std::nullopt, Kind::NotAuthorized},
  };
  std::size_t mounts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Capture local;
    grantFullDiskAccess();
    helper->enqueue(c.erase ? kFormatNtfs : kCheck, c.reply);
    std::vector<std::string> mountsAtCompletion;
    const auto result = runAndWait([&](auto done) {
      // done is captured by value, since the outer lambda's parameter is gone once that lambda
      // returns. The mount list is copied before the test's completion runs.
      auto recordThenDone = [&, done](const PrivilegedDiskOperationResult& r) {
        mountsAtCompletion = controller.mounts();
        done(r);
      };
      if (c.erase)
        controller.eraseDisk(ntfsVolume, true, /*remountAfter=*/true, recordThenDone);
      else
        controller.repairDisk(ntfsVolume, /*remountAfter=*/true, recordThenDone);
    });
    const std::string event = c.erase ? "Erase_Result" : "Repair_Result";
    if (c.success) {
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.value(), *c.success);
      EXPECT_EQ(local.events(), successEvent(event));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), c.kind);
      if (c.kind == Kind::CommandFaileWithError) {
        EXPECT_EQ(result.error().output(), c.output);
      }
      EXPECT_EQ(local.events(), failureEvent(event, result.error().localizedDescription()));
    }
    if (c.kind == Kind::XPCConnectionError && !c.success) {
      EXPECT_TRUE(local.hasLineStartingWith("XPC Received error: "));
    }
    // The disk is mounted again after the completion, success or failure.
    EXPECT_EQ(mountsAtCompletion.size(), mounts);
    // One more mount per case, whatever the outcome, and always of loop7.
    EXPECT_EQ(controller.mounts().size(), ++mounts);
    EXPECT_EQ(controller.mounts().back(), "loop7");
    // The tool's reply ends the connection.
    if (std::holds_alternative<platform::xpc::WireValues>(c.reply)) {
      // Only an actual reply ends the connection. Connection failures and bare errors are left
      // unchecked.
      EXPECT_EQ(controller.helperToolConnection(), nullptr);
    }
  }
}

TEST_F(PrivilegedOperationsTest, ContinuationsAfterUnmount) {
  // A refused unmount: UnmountFailed, no event, no helper.
  for (bool erase : {true, false}) {
    Capture local;
    // An unmount that a dissenter refused, with a status the operations treat only as failure.
    const auto refused = DiskResult::failure(DiskDisenterError::daDissenter(-119930872));
    const auto result = runAndWait([&](auto done) {
      if (erase)
        controller.eraseAfterUnmount(refused, ntfsVolume, true, done);
      else
        controller.repairAfterUnmount(refused, ntfsVolume, done);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), Kind::UnmountFailed);
    EXPECT_TRUE(local.events().empty());
    // A refused unmount produces no event and no remount; it only logs the unmount error.
    EXPECT_TRUE(local.hasLineStartingWith("\"unmount Error:"));
  }
  EXPECT_TRUE(helper->calls().empty());
  EXPECT_TRUE(controller.mounts().empty());

  // A successful unmount: the operation runs and mounts the disk again.
  Capture local;
  grantFullDiskAccess();
  helper->enqueue(kFormat, H::reply(OptionalString("formatted"), std::int32_t{0}));
  const auto result = runAndWait([&](auto done) {
    // eraseAfterUnmount's third argument picks the format like eraseDisk's second, so false sends
    // the general format.
    controller.eraseAfterUnmount(DiskResult::success(), ntfsVolume, false, done);
  });
  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(local.hasLine("\"unmount success\""));
  EXPECT_EQ(controller.mounts(), std::vector<std::string>{"loop7"});
}

// Two repairs at once on the shared connection: the first reply ends the
// connection only after the second request has its reply too.
TEST_F(PrivilegedOperationsTest, ConcurrentRepairsDoNotCutEachOther) {
  const auto other = makeDisk(volume("loop8", "OTHER", true));
  // Each repair consumes one access answer and one check reply, so two of each are queued.
  for (int i = 0; i < 2; ++i) {
    grantFullDiskAccess();
    helper->enqueue(kCheck, H::reply(OptionalString("clean"), std::int32_t{0}));
  }
  // Holding replies back makes both repairs send their requests on the shared connection before
  // either gets an answer.
  helper->suspendReplies();
  Waiter<PrivilegedDiskOperationResult> first;
  Waiter<PrivilegedDiskOperationResult> second;
  controller.repairDisk(ntfsVolume, false,
                        [&](const PrivilegedDiskOperationResult& r) { first(r); });
  controller.repairDisk(other, false, [&](const PrivilegedDiskOperationResult& r) { second(r); });
  helper->resumeReplies();
  auto a = first.wait();
  auto b = second.wait();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->ok());
  EXPECT_TRUE(b->ok()) << b->error().localizedDescription();
  helper->drain();
  // Both repairs used a single connection, which was invalidated once, after the second reply.
  EXPECT_EQ(helper->connectionsMade(), 1u);
  EXPECT_EQ(helper->invalidations(), 1u);
  EXPECT_EQ(controller.helperToolConnection(), nullptr);
}

// The application shows files itself, as its user: nothing goes to the
// root helper, and the connection ends as after any reveal.
TEST_F(PrivilegedOperationsTest, RevealShowsThePathsItselfAndEndsTheConnection) {
  Waiter<std::vector<std::string>> shown;
  // The revealer replaces the default way of showing files, so the test sees the paths instead.
  controller.setFileRevealer([&](const std::vector<std::string>& paths) { shown(paths); });
  controller.connectToHelperTool();
  controller.revealPathsViaHelper({"/media/root/DATA", "/usr/bin/ntfs-3g"});
  // The connection is gone as soon as revealPathsViaHelper returns, while the paths may reach the
  // revealer afterwards.
  EXPECT_EQ(controller.helperToolConnection(), nullptr);
  auto paths = shown.wait();
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"/media/root/DATA", "/usr/bin/ntfs-3g"}));
  helper->drain();
  // Nothing went to the helper's reveal selector, yet the connection was still invalidated once.
  EXPECT_TRUE(helper->calls(kReveal).empty());
  EXPECT_EQ(helper->invalidations(), 1u);

  // Without a connection the paths are shown all the same.
  Waiter<std::vector<std::string>> again;
  controller.setFileRevealer([&](const std::vector<std::string>& p) { again(p); });
  // No connection exists at this point, and the revealer still gets the paths.
  controller.revealPathsViaHelper({"/x"});
  auto second = again.wait();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::vector<std::string>{"/x"});
  EXPECT_TRUE(helper->calls(kReveal).empty());
}

}  // namespace
