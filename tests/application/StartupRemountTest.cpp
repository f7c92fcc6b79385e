// The application delegate at start-up: its reaction to the driver's state
// and the remount of every NTFS volume the disk controller learns of, one at
// a time, with the failure paths (other-driver alert, mount-failed window).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <cstring>

#include "app/disks/Diagnostics.hpp"
#include "app/disks/DiskController.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/guidance/GuidanceScreens.hpp"
#include "app/ui/main/DiskRequestGate.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/mountfailed/MountFailedViewController.hpp"
#include "platform/diskarb/Keys.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using app::helperclient::ScriptedHelperTool;
using apptest::AppTest;
using apptest::Event;
using H = ScriptedHelperTool;
using shared::KernelInstallState;
namespace scripted = platform::diskarb::scripted;
namespace da = platform::diskarb;
using app::disks::DiskController;
using app::disks::DiskPtr;

// The helper selectors these tests script replies for and count calls to.
constexpr const char* kLoad = "loadInstalledKernelExtensionAtPath:reply:";
constexpr const char* kInfos = "getLoadedKernelExtensionInfosWithBundleIdentifier:reply:";
constexpr const char* kMountLog = "getLatestDiskMountLogsWithReply:";

// Reads the current main bundle, so the expected texts follow whatever useBundle installed.
std::string loc(const char* key) {
  return platform::foundation::Bundle::mainBundle()->localizedString(key);
}

// Builds a fake uname: it zeroes the struct, copies the name into machine (truncated so the last
// byte stays zero), and returns 0 for success.
std::function<int(struct utsname*)> machine(const char* name) {
  return [name](struct utsname* u) {
    std::memset(u, 0, sizeof(*u));
    std::strncpy(u->machine, name, sizeof(u->machine) - 1);
    return 0;
  };
}

// What the diagnostic log gained since `before`.
std::string logSince(const std::string& before) {
  // Relies on the log only growing between the two reads. The text after the earlier size is what
  // was appended.
  auto now = app::disks::diagnostics::diagnosticLog();
  return now.substr(before.size());
}

// Fixture: the controller is made before any delegate and uses the scripted helper. Each test
// launches the delegate itself, or builds it by hand.
class StartupTest : public AppTest {
 protected:
  StartupTest() {
    useBundle({{"KEXT_INSTALL_PATH", "fuse"}});
    controller = DiskController::create();
    controller->setHelperConnectionFactory(helper->factory());
  }
  // The delegate goes first. Then the test waits until no queued work still holds the controller.
  ~StartupTest() override {
    delegate.reset();
    std::weak_ptr<DiskController> gone = controller;
    controller.reset();
    uitest::runUntil([&] { return gone.expired(); });
  }

  // A launched delegate (the helper says: loaded, no other modules).
  void launch(double wait = 10.0, const char* machineName = "x86_64") {
    // The info-call count before launch lets the wait below find this launch's query, even after
    // earlier launches in the same test.
    const auto infos = helper->calls(kInfos).size();
    // Reply 2 with no error becomes KernelInstallState::loaded, as the refusal test checks after
    // its relaunch. The info reply is an empty optional dictionary.
    helper->enqueue(kLoad, H::reply(std::uint64_t{2}, std::int32_t{0}));
    helper->enqueue(kInfos, H::reply(platform::xpc::OptionalDictionary()));
    AppDelegate::Options options;
    options.statusHost = appkit::StatusItem::Host::Window;
    options.helperConnections = helper->factory();
    options.mainScreen = &QWViewController::make;
    // Exit statuses are recorded instead of ending the process.
    options.terminator = [this](int status) { exits.push_back(status); };
    // How long a volume may wait for its remount turn. The skip test launches with 0.3 s.
    options.remountWait = std::chrono::duration<double>(wait);
    options.uname = machine(machineName);
    // A weak capture: the delegate does not keep the controller alive, so the destructor's expiry
    // wait can finish.
    options.diskController = [c = std::weak_ptr<DiskController>(controller)] { return c.lock(); };
    delegate = std::make_unique<AppDelegate>(std::move(options));
    delegate->applicationDidFinishLaunching();
    // Launch counts as done once the state has arrived and the info query that follows it has been
    // sent.
    ASSERT_TRUE(uitest::runUntil([&] { return delegate->kernelInstallState().has_value(); }));
    ASSERT_TRUE(uitest::runUntil([&] { return helper->calls(kInfos).size() == infos + 1; }));
  }

  // A USB disk `whole` with NTFS volumes, mounted, as udisks2 would show it.
  void addVolumes(const std::string& whole, const std::vector<std::string>& labels,
                  const std::string& fsType = "ntfs") {
    auto disk = scripted::ScriptedBackend::wholeDisk(whole);
    disks->put(disk);
    // Volumes are numbered from 1 after the whole disk's name: sdb with two labels gives sdb1 and
    // sdb2, mounted at /media/test/sdb1 and /media/test/sdb2.
    unsigned n = 1;
    for (const auto& label : labels) {
      auto volume =
          scripted::ScriptedBackend::volume(whole + std::to_string(n), disk, n, fsType, label);
      volume.mountPoints = {"/media/test/" + whole + std::to_string(n)};
      disks->put(volume);
      ++n;
    }
  }

  // Flattens the backend's recorded calls into strings such as "mount sdb1". Any other operation
  // becomes "other".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& call : disks->calls()) {
      const char* op = call.operation == scripted::Operation::Mount     ? "mount "
                       : call.operation == scripted::Operation::Unmount ? "unmount "
                                                                        : "other ";
      out.push_back(op + call.bsdName);
    }
    return out;
  }

  std::size_t countEvents(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : trackedEvents()) n += e.name == name ? 1 : 0;
    return n;
  }

  std::shared_ptr<ScriptedHelperTool> helper = ScriptedHelperTool::create();
  std::shared_ptr<DiskController> controller;
  std::unique_ptr<AppDelegate> delegate;
  std::vector<int> exits;
};

// ---- the driver's state ----

TEST_F(StartupTest, EachDriverStateLeadsToItsScreenOrAlert) {
  // Approve, Recovery and Restart name guidance screens. Nothing shows no screen, and AlertAndExit
  // shows an alert and then ends the application.
  enum class Shows { Approve, Recovery, Restart, Nothing, AlertAndExit };
  struct Case {
    std::uint64_t state;
    const char* machine;
    Shows shows;
  };
  // States 0 and 1 ask for approval on x86_64 but lead to recovery mode on arm64 or aarch64. State
  // 3 asks for a restart on any machine, and 2 shows nothing. States 4, 5 and 255 show the
  // broken-driver alert and exit.
  const Case cases[] = {
      {0, "x86_64", Shows::Approve},       {1, "x86_64", Shows::Approve},
      {0, "arm64", Shows::Recovery},       {1, "arm64", Shows::Recovery},
      {1, "aarch64", Shows::Recovery},     {3, "x86_64", Shows::Restart},
      {3, "arm64", Shows::Restart},        {2, "x86_64", Shows::Nothing},
      {4, "x86_64", Shows::AlertAndExit},  {5, "x86_64", Shows::AlertAndExit},
      {255, "arm64", Shows::AlertAndExit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " on " + c.machine);
    // A fresh launch for each case. exits is cleared so only this case's status counts.
    delegate.reset();
    exits.clear();
    launch(10.0, c.machine);
    const auto infosBefore = helper->calls(kInfos).size();
    // The alert has to be scripted before handleKextInstallState shows it.
    if (c.shows == Shows::AlertAndExit) alerts->expect(loc("Alert.Driver.Broken.Title"));
    delegate->handleKextInstallState(static_cast<KernelInstallState>(c.state));
    // Every state is logged with its number, whatever it leads to.
    EXPECT_TRUE(hasLine("\"Kext State is: " + std::to_string(c.state) + "\""));

    auto* content = delegate->popover().contentWidget();
    switch (c.shows) {
      case Shows::Approve:
      case Shows::Recovery:
      case Shows::Restart: {
        // Not at once: 0.3 s later.
        EXPECT_FALSE(delegate->popover().isShown());
        ASSERT_TRUE(uitest::runUntil([&] { return delegate->popover().isShown(); }));
        if (c.shows == Shows::Approve) {
          auto* screen = qobject_cast<TApproveKextViewController*>(content);
          ASSERT_TRUE(screen);
          // The approval screen starts with openned() false.
          EXPECT_FALSE(screen->openned());
        }
        if (c.shows == Shows::Recovery) {
          EXPECT_TRUE(qobject_cast<TRecoveryModeViewController*>(content));
        }
        if (c.shows == Shows::Restart) {
          EXPECT_TRUE(qobject_cast<TRestartViewController*>(content));
        }
        EXPECT_TRUE(exits.empty());
        break;
      }
      case Shows::Nothing:
        // With nothing to show, the follow-up info query is what marks the handling as finished.
        ASSERT_TRUE(uitest::runUntil([&] { return helper->calls(kInfos).size() > infosBefore; }));
        EXPECT_EQ(content, nullptr);
        EXPECT_TRUE(exits.empty());
        break;
      case Shows::AlertAndExit: {
        // Exactly one exit, with status 72, for each broken state in the table.
        EXPECT_EQ(exits, std::vector<int>{72});
        ASSERT_FALSE(alerts->shown().empty());
        const auto alert = alerts->shown().back();
        EXPECT_EQ(alert.informativeText, loc("Alert.Driver.Broken.Msg"));
        EXPECT_EQ(alert.buttons, std::vector<std::string>{loc("DiskOperation.Failed.OK")});
        EXPECT_EQ(alert.style, appkit::AlertStyle::Informational);
        EXPECT_EQ(content, nullptr);
        break;
      }
    }
  }
}

// polkit said no to the driver's state (or its prompt was dismissed): the
// user hears that it was not authorised and what holds then (the module may
// be missing, and then NTFS volumes cannot be mounted), with the driver's
// help page a button away; the application keeps running with its list,
// and the next launch asks again.
TEST_F(StartupTest, ARefusedDriverStateIsNotABrokenDriver) {
  // The load call fails with a D-Bus AccessDenied error instead of returning a state.
  helper->enqueue(kLoad, platform::Error("org.freedesktop.DBus.Error.AccessDenied: Not "
                                         "authorised for the action of this operation",
                                         4099));
  // The second button is the scripted answer, so the help page is opened.
  alerts->expect(loc("Alert.Helper.NotAuthorized.Title"), appkit::kAlertSecondButtonReturn);
  AppDelegate::Options options;
  options.statusHost = appkit::StatusItem::Host::Window;
  options.helperConnections = helper->factory();
  options.mainScreen = &QWViewController::make;
  options.terminator = [this](int status) { exits.push_back(status); };
  options.uname = machine("x86_64");
  options.diskController = [c = std::weak_ptr<DiskController>(controller)] { return c.lock(); };
  delegate = std::make_unique<AppDelegate>(std::move(options));
  delegate->applicationDidFinishLaunching();
  ASSERT_TRUE(uitest::runUntil([&] { return !alerts->shown().empty(); }));
  const auto alert = alerts->shown().back();
  EXPECT_EQ(alert.messageText, loc("Alert.Helper.NotAuthorized.Title"));
  EXPECT_EQ(alert.informativeText, loc("Alert.Driver.NotAuthorized.Msg"));
  EXPECT_NE(alert.informativeText, "Alert.Driver.NotAuthorized.Msg") << "no text in the bundle";
  // The text says "cannot be mounted" and never "can be mounted": without the module, no NTFS
  // volume mounts.
  EXPECT_EQ(alert.informativeText.find("can be mounted"), std::string::npos)
      << "a missing module lets no NTFS volume be mounted";
  EXPECT_NE(alert.informativeText.find("cannot be mounted"), std::string::npos);
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{loc("DiskOperation.Failed.OK"),
                                                     loc("MountFailed.CheckInstructions")}));
  // The second button opened the bundled fuse-module help page.
  EXPECT_EQ(urls.urls(),
            std::vector<std::string>{apptest::bundledPageUrl("help/fuse-module.html")});
  // Past the guidance delay: nothing else comes.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_TRUE(exits.empty()) << "the application ended after a refusal";
  // A refusal stores no state, which is why the next launch asks the helper again.
  EXPECT_FALSE(delegate->kernelInstallState().has_value());
  EXPECT_EQ(delegate->popover().contentWidget(), nullptr) << "a guidance screen for a refusal";
  EXPECT_EQ(alerts->shown().size(), 1u);
  // The list is there.
  delegate->togglePopover(appkit::StatusMouseEvent::LeftMouseUp);
  ASSERT_TRUE(uitest::runUntil([&] { return delegate->popover().isShown(); }));
  EXPECT_TRUE(qobject_cast<QWViewController*>(delegate->popover().contentWidget()));

  // Nothing was remembered: the next launch asks the helper again.
  delegate.reset();
  launch();
  // Two load calls in all: the refused one and the one in this launch.
  EXPECT_EQ(helper->calls(kLoad).size(), 2u);
  EXPECT_EQ(delegate->kernelInstallState(), KernelInstallState::loaded);
  EXPECT_TRUE(exits.empty());
}

TEST(LoadedKernelExtensions, OnlyOthersModulesAreListedInOrder) {
  using platform::plist::Dictionary;
  // The input mixes two com.apple identifiers in different letter cases, a version given as a
  // number, an entry without a version, and an entry that is not a dictionary.
  const Dictionary infos{
      {"org.example.zeta", Dictionary{{"CFBundleVersion", "2.1"}}},
      {"com.apple.driver.Thing", Dictionary{{"CFBundleVersion", "1"}}},
      {"COM.APPLE.Shouting", Dictionary{{"CFBundleVersion", "1"}}},
      {"org.example.alpha", Dictionary{{"CFBundleVersion", 7}}},
      {"org.example.noversion", Dictionary{{"OSBundleStarted", true}}},
      {"org.example.notadictionary", "1.0"},
  };
  struct Case {
    const char* name;
    std::optional<Dictionary> infos;
    std::string appended;
  };
  // As the expected text shows, Apple's identifiers are left out in any letter case, and the rest
  // appear sorted by identifier. A numeric version is written as text, a missing version leaves an
  // empty field, and a non-dictionary entry is dropped. An empty dictionary or no reply still
  // writes the header.
  const Case cases[] = {
      {"a fixture", infos,
       "\n\nKernel Extensions: \norg.example.alpha , 7 \norg.example.noversion ,  \n"
       "org.example.zeta , 2.1 \n"},
      {"empty", Dictionary{}, "\n\nKernel Extensions: \n"},
      {"no reply", std::nullopt, "\n\nKernel Extensions: \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = app::disks::diagnostics::diagnosticLog();
    AppDelegate::appendLoadedKernelExtensions(c.infos);
    EXPECT_EQ(logSince(before), c.appended);
  }
}

// ---- the start-up remount ----

TEST_F(StartupTest, OnlyVisibleNtfsVolumesAreRemounted) {
  launch();
  // Once the main screen has loaded, the delegate receives the controller's app-launch disks and
  // remounts the volumes that qualify.
  delegate->mainScreenDidLoad();
  struct Case {
    const char* name;
    const char* fsType;
    bool internal;
    bool remounted;
  };
  // Only the external NTFS volume is remounted. The exFAT one is not, and the volume on the
  // internal disk does not appear in the list.
  const Case cases[] = {
      {"external NTFS", "ntfs", false, true},
      {"external exFAT", "exfat", false, false},
      {"internal NTFS (not listed)", "ntfs", true, false},
  };
  // Each case gets its own whole disk: sdb, sdc, sdd.
  char letter = 'b';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = std::string("sd") + letter++;
    const auto detected = countEvents("Disk_Detected");
    auto disk = scripted::ScriptedBackend::wholeDisk(whole);
    // Clearing both removable flags and the connection bus makes the disk count as internal.
    if (c.internal) {
      disk.drive->removable = false;
      disk.drive->mediaRemovable = false;
      disk.drive->connectionBus = "";
    }
    disks->put(disk);
    auto volume = scripted::ScriptedBackend::volume(whole + "1", disk, 1, c.fsType, "V");
    volume.mountPoints = {"/media/" + whole};
    disks->put(volume);
    ASSERT_TRUE(
        uitest::runUntil([&] { return hasLine("\"diskAppearedAtAppLoad:" + whole + "1\""); }));
    if (c.remounted) {
      ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") > 0; }));
      EXPECT_EQ(countEvents("Disk_Detected"), detected + 1);
    } else {
      // A skipped volume produces no event to wait for, so the test gives it 200 ms and then
      // checks that no detection was added.
      uitest::runUntil([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_EQ(countEvents("Disk_Detected"), detected);
    }
    bool sawUnmount = false;
    // A remount starts with the unmount, so its presence tells a remounted volume from a skipped
    // one.
    for (const auto& r : requests()) sawUnmount |= r == "unmount " + whole + "1";
    EXPECT_EQ(sawUnmount, c.remounted);
  }
}

TEST_F(StartupTest, VolumesAreRemountedOneAfterTheOther) {
  launch();
  delegate->mainScreenDidLoad();
  // While held, each disk request stays pending until it is released, so the test can step through
  // the requests one by one.
  disks->hold(true);
  addVolumes("sdb", {"ONE", "TWO"});
  // Only one request is out: the unmount of whichever volume goes first.
  ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));
  // The second volume waits for the whole first remount.
  for (const char* next : {"mount", "unmount", "mount"}) {
    uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(disks->pending(), 1u);
    disks->release(1);
    ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; })) << next;
  }
  disks->release();
  disks->hold(false);
  // Both remounts report a result.
  ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == 2; }));
  const auto order = requests();
  ASSERT_EQ(order.size(), 4u);
  // Which volume goes first is up to the queue; each is unmounted, then mounted.
  EXPECT_EQ(order[0].substr(0, 8), "unmount ");
  EXPECT_EQ(order[1], "mount " + order[0].substr(8));
  EXPECT_EQ(order[2].substr(0, 8), "unmount ");
  EXPECT_EQ(order[3], "mount " + order[2].substr(8));
  EXPECT_NE(order[0], order[2]);
  EXPECT_EQ(countEvents("Disk_Detected"), 2u);
  // The popover still opens once the remounts are done.
  ASSERT_TRUE(uitest::runUntil([&] { return delegate->popover().isShown(); }));
  for (const auto& e : trackedEvents()) {
    if (e.name == "Startup_Mount_Result") {
      EXPECT_EQ(e.properties.at("succeed"), "yes");
    }
  }
}

// The controller answers one unmount at a time: an unmount from the
// popover while the start-up remount's own is pending waits for its turn,
// and both are answered.
TEST_F(StartupTest, AnUnmountFromTheScreenWaitsForTheStartupRemountsTurn) {
  using Gate = ui::DiskRequestGate;
  launch();
  delegate->mainScreenDidLoad();
  disks->hold(true);
  // exFAT, so the camera volume is listed but not remounted. Its unmount can come only from the
  // gate call below.
  addVolumes("sdc", {"CAMERA"}, "exfat");  // not remounted
  addVolumes("sdb", {"ONE"});
  ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));
  ASSERT_EQ(requests(), std::vector<std::string>{"unmount sdb1"});
  // The start-up remount's unmount holds the gate's unmount slot.
  EXPECT_TRUE(Gate::shared().isPending(Gate::Kind::Unmount));

  DiskPtr camera;
  for (const auto& disk : controller->knownDisks())
    if (disk->bsdName() == "sdc1") camera = disk;
  ASSERT_TRUE(camera);
  bool answered = false;
  // The test's request goes through the same gate. Its release is called from the controller's
  // answer, which frees the slot for the next request.
  Gate::shared().run(Gate::Kind::Unmount, camera->identityKey(), [&](Gate::Release release) {
    controller->unmountDisk(camera, [&answered, release](const app::disks::DiskResult&) {
      answered = true;
      release();
    });
  });
  // Queued behind the start-up unmount rather than sent.
  EXPECT_EQ(Gate::shared().waiting(Gate::Kind::Unmount), 1u);
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(disks->pending(), 1u) << "sent beside the start-up remount's unmount";

  // Releasing lets everything proceed. The start-up unmount comes first; the camera's unmount and
  // the remount's mount may follow in either order.
  disks->hold(false);
  disks->release();
  ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == 1; }));
  ASSERT_TRUE(uitest::runUntil([&] { return answered; }));
  const auto order = requests();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], "unmount sdb1");
  EXPECT_NE(std::find(order.begin(), order.end(), "unmount sdc1"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "mount sdb1"), order.end());
  // Both gate kinds end up free, so the next test starts with an empty gate.
  EXPECT_TRUE(uitest::runUntil([&] {
    return !Gate::shared().isPending(Gate::Kind::Unmount) &&
           !Gate::shared().isPending(Gate::Kind::Mount);
  }));
}

// The controller registers (and records the present disks) on its first
// use, which can come before the main screen makes the delegate its
// app-launch delegate: those disks are remounted too, once each.
TEST_F(StartupTest, DisksRecordedBeforeTheMainScreenLoadedAreRemountedOnce) {
  launch();
  // Added before the main screen loads. The controller records the disk on its first use anyway.
  addVolumes("sdb", {"EARLY"});
  // The whole disk plus EARLY's volume.
  ASSERT_TRUE(uitest::runUntil([&] { return controller->knownDisks().size() == 2; }));
  delegate->mainScreenDidLoad();
  addVolumes("sdc", {"LATE"});
  // Both the early and the late volume are remounted.
  ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == 2; }));
  delegate->mainScreenDidLoad();  // a later load takes nothing again
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(200));
  auto order = requests();
  // Sorted, because the order between the two disks is not fixed here. Each operation appears
  // exactly once for each volume.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order,
            (std::vector<std::string>{"mount sdb1", "mount sdc1", "unmount sdb1", "unmount sdc1"}));
  EXPECT_EQ(countEvents("Disk_Detected"), 2u);
}

TEST_F(StartupTest, AVolumeThatWaitsTooLongIsSkipped) {
  // A remount wait of 0.3 s.
  launch(0.3);
  delegate->mainScreenDidLoad();
  disks->hold(true);
  addVolumes("sdb", {"ONE", "TWO"});
  ASSERT_TRUE(uitest::runUntil([&] { return disks->pending() == 1; }));
  // Both volumes are detected at once. The second then waits behind the first volume's held
  // unmount.
  EXPECT_TRUE(uitest::runUntil([&] { return countEvents("Disk_Detected") == 2; }));
  // Longer than the wait: the second volume gives up.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(900));
  disks->hold(false);
  disks->release();
  // Only the first volume reports a result.
  ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == 1; }));
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(300));
  // Two requests, the first volume's unmount and mount. The second volume was never touched.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(countEvents("Disk_Detected"), 2u);
}

TEST_F(StartupTest, AFailedUnmountStillMountsAndUnnamedVolumesAreAnnounced) {
  launch();
  // Collects the BSD name carried by each appStartDiskMountNotification, or nullopt when there is
  // no string object.
  std::vector<std::optional<std::string>> announced;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  auto token = center.addObserver("appStartDiskMountNotification", std::nullopt,
                                  [&](const platform::foundation::Notification& n) {
                                    announced.push_back(n.object && n.object->string()
                                                            ? std::optional(*n.object->string())
                                                            : std::nullopt);
                                  });
  delegate->mainScreenDidLoad();
  // The unmount fails as busy, yet the mount is still sent after it.
  disks->script(scripted::Operation::Unmount, "sdb1",
                scripted::Outcome::failure(da::kDAReturnBusy, "target is busy"));
  // An empty label makes the volume unnamed.
  addVolumes("sdb", {""});
  ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == 1; }));
  EXPECT_EQ(requests(), (std::vector<std::string>{"unmount sdb1", "mount sdb1"}));
  ASSERT_TRUE(uitest::runUntil([&] { return announced.size() == 1; }));
  // The unnamed volume is announced by its BSD name.
  EXPECT_EQ(announced.front(), std::optional<std::string>("sdb1"));

  // A named volume is not announced.
  addVolumes("sdc", {"NAMED"});
  ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == 2; }));
  // Gives a late notification time to arrive before checking that there is still only one.
  uitest::runUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(announced.size(), 1u);
  center.removeObserver(token);
}

// A volume that a program is using: the start-up unmount is refused and the
// mount, tried anyway, answers that the volume is already mounted. When the
// disk service still has it where it was, it counts as mounted: no window,
// no failure. The same answer for a volume that the unmount did take away
// is a failure: the disk's state decides, not the answer's words.
TEST_F(StartupTest, AMountRefusedOnlyBecauseTheVolumeIsStillInPlaceCountsAsMounted) {
  launch();
  struct Case {
    const char* name;
    bool unmountRefused;
    bool countsAsMounted;
  };
  const Case cases[] = {
      {"unmount refused, the volume in place", true, true},
      {"unmount done, the volume gone from its place", false, false},
  };
  delegate->mainScreenDidLoad();
  // n picks each case's whole disk (sdb, then sdc) and is also the number of results to wait for.
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = std::string("sd") + static_cast<char>('b' + n);
    const std::string bsd = whole + "1";
    ++n;
    // Closing the window and the popover lets the checks below see only this case's outcome.
    MountFailedViewController::shared().close();
    delegate->closePopover();
    const auto logs = helper->calls(kMountLog).size();
    // Only a failure asks the helper for the mount log, so only the failing case gets a reply
    // enqueued.
    if (!c.countsAsMounted) {
      helper->enqueue(kMountLog, H::reply(platform::xpc::OptionalString("log"), std::int32_t{0}));
    }
    if (c.unmountRefused) {
      disks->script(scripted::Operation::Unmount, bsd,
                    scripted::Outcome::failure(da::kDAReturnBusy, "target is busy"));
    }
    // In both cases the mount answers that the volume is already mounted.
    disks->script(scripted::Operation::Mount, bsd,
                  scripted::Outcome::failure(
                      da::kDAReturnBusy,
                      "Device /dev/" + bsd + " is already mounted at `/media/test/" + bsd + "'."));
    // Added after the scripting, so the remount meets the scripted outcomes.
    addVolumes(whole, {"Busy Probe"});
    ASSERT_TRUE(uitest::runUntil([&] { return countEvents("Startup_Mount_Result") == n; }));
    // The last result event belongs to this case.
    std::string succeed;
    for (const auto& e : trackedEvents()) {
      if (e.name == "Startup_Mount_Result") succeed = e.properties.at("succeed");
    }
    EXPECT_EQ(succeed, c.countsAsMounted ? "yes" : "no");
    std::vector<std::string> expected = {"unmount " + bsd, "mount " + bsd};
    auto all = requests();
    // The last two requests are this case's, unmount before mount.
    EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()), expected) << "the order";
    if (c.countsAsMounted) {
      ASSERT_TRUE(uitest::runUntil([&] { return delegate->popover().isShown(); }));
      uitest::runUntil([] { return false; }, std::chrono::milliseconds(200));
      EXPECT_FALSE(MountFailedViewController::shared().isVisible());
      EXPECT_EQ(helper->calls(kMountLog).size(), logs);
      // The volume is still at its mount point. The disk's state, not the error's wording, made
      // this a success.
      EXPECT_EQ(disks->facts(bsd)->mountPoints, std::vector<std::string>{"/media/test/" + bsd});
    } else {
      EXPECT_TRUE(
          uitest::runUntil([&] { return MountFailedViewController::shared().isVisible(); }));
      // Exactly one mount-log call for the failure.
      EXPECT_EQ(helper->calls(kMountLog).size(), logs + 1);
    }
  }
  MountFailedViewController::shared().close();
}

// A failed mount: the mount log into the diagnostic log, then by the
// volume's kind the other-driver alert or the mount-failed window.
TEST_F(StartupTest, AFailedMountShowsTheWindowOrTheOtherDriverAlert) {
  launch();
  struct Case {
    const char* name;
    std::optional<std::string> kind;  // the volume kind the failed disk carries
    bool logArrives;
    bool otherDriver;
  };
  // A kind of ntfs, in any letter case, or no kind at all leads to the window. ntfs3 and
  // kernel_ntfs lead to the other-driver alert. logArrives decides whether the mount-log fetch
  // succeeds.
  const Case cases[] = {
      {"ntfs-3g's volume", "ntfs", true, false},
      {"kind in capitals", "NTFS", true, false},
      {"the kernel's ntfs3", "ntfs3", true, true},
      {"the legacy kernel driver", "kernel_ntfs", false, true},
      {"no kind", std::nullopt, false, false},
  };
  addVolumes("sdb", {"DATA"});
  ASSERT_TRUE(uitest::runUntil([&] { return controller->knownDisks().size() == 2; }));
  DiskPtr known;
  for (const auto& d : controller->knownDisks()) {
    if (d->bsdName() == "sdb1") known = d;
  }
  ASSERT_TRUE(known);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, with the kind set or erased and wrapped in a new disk, so the known
    // disk is left as it was.
    auto description = *known->diskDescription();
    if (c.kind) {
      description[da::kDADiskDescriptionVolumeKindKey] = *c.kind;
    } else {
      description.erase(da::kDADiskDescriptionVolumeKindKey);
    }
    auto disk =
        app::disks::Disk::createWithSnapshots(known->diskRef(), false, description, std::nullopt);
    const auto before = app::disks::diagnostics::diagnosticLog();
    // A log that arrives is appended under the "Kernel Message: " header. A failed fetch appends
    // nothing.
    const auto log =
        c.logArrives ? app::helperclient::MountLogResult::success(std::string("fuse: mount failed"))
                     : app::helperclient::MountLogResult::failure(
                           app::helperclient::KextConfigurationError::XPCConnectionError());
    MountFailedViewController::shared().close();
    // The alert has to be scripted before showStartupMountFailure shows it.
    if (c.otherDriver) alerts->expect(loc("Alert.OtherNtfsKernal.Msg"));
    delegate->showStartupMountFailure(log, disk);
    EXPECT_EQ(logSince(before),
              c.logArrives ? "\n\nKernel Message: \nfuse: mount failed\n" : std::string());
    auto& window = MountFailedViewController::shared();
    EXPECT_EQ(window.isVisible(), !c.otherDriver);
    if (!c.otherDriver) {
      EXPECT_EQ(window.proDownloadTitle()->text().toStdString(),
                platform::foundation::formatLocalized(loc("DiskOperation.Mount.Failed.Title"),
                                                      {std::string("DATA")}));
      EXPECT_EQ(window.proDownloadMsg()->text().toStdString(), loc("DiskOperation.Mount.Failed"));
      // The window keeps the source and the BSD name that a later repair uses.
      EXPECT_EQ(window.source(), std::optional<std::string>("DAMount Error"));
      EXPECT_EQ(window.mediaBSDName(), std::optional<std::string>("sdb1"));
    }
  }
  MountFailedViewController::shared().close();
}

// The whole failure road from a refused mount: the event, the reason and the
// helper's mount log in the diagnostic log, the window.
TEST_F(StartupTest, ARefusedStartupMountEndsInTheMountFailedWindow) {
  launch();
  // The reply is queued before the volume appears, ready for the mount-log call that follows the
  // failure.
  helper->enqueue(kMountLog,
                  H::reply(platform::xpc::OptionalString("ntfs-3g: refused"), std::int32_t{0}));
  delegate->mainScreenDidLoad();
  // The mount is refused as not permitted, with a reason text.
  disks->script(scripted::Operation::Mount, "sdb1",
                scripted::Outcome::failure(da::kDAReturnNotPermitted, "Windows is hibernated"));
  const auto before = app::disks::diagnostics::diagnosticLog();
  addVolumes("sdb", {"DATA"});
  ASSERT_TRUE(uitest::runUntil([&] { return MountFailedViewController::shared().isVisible(); }));
  const auto appended = logSince(before);
  // The refusal's reason is logged, and the helper's mount log is logged as well.
  EXPECT_NE(appended.find("Windows is hibernated"), std::string::npos) << appended;
  EXPECT_NE(appended.find("\n\nKernel Message: \nntfs-3g: refused\n"), std::string::npos);
  EXPECT_EQ(helper->calls(kMountLog).size(), 1u);
  std::vector<Event> results;
  for (const auto& e : trackedEvents()) {
    if (e.name == "Startup_Mount_Result" || e.name == "Vantrel") results.push_back(e);
  }
  // The result event comes before the window's open event, and there are no other events with
  // these names.
  EXPECT_EQ(results,
            (std::vector<Event>{{"Startup_Mount_Result", {{"succeed", "no"}}},
                                {"Vantrel", {{"source", "DAMount Error"}, {"action", "open"}}}}));
  // The window shows; the popover does not.
  EXPECT_FALSE(delegate->popover().isShown());
  MountFailedViewController::shared().close();
}

}  // namespace
