// Sessions on the scripted backend: disk objects, notifications, their order
// and their queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb {
namespace {

using diskarb_test::Recorder;
using scripted::ScriptedBackend;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = ScriptedBackend::create();
    whole = ScriptedBackend::loopDisk("loop2", "/tmp/disk.img");
    part = ScriptedBackend::volume("loop2p1", whole, 1, "ntfs", "DATA");
    // Facts for the whole disk and its first partition are only built here and not put, so each
    // test chooses when the disks appear to the backend.
    session = DASessionCreate(backend);
    // The fixture session runs its callbacks on the global queue; a test that needs an unscheduled
    // session creates its own.
    DASessionSetDispatchQueue(session, dispatch::globalQueue());
  }

  std::shared_ptr<ScriptedBackend> backend;
  DiskFacts whole;
  DiskFacts part;
  DASessionRef session;
};

// Two lookups of one disk, by its bare name and by its /dev/ path, give two separate objects that
// still compare equal, hash equally and describe themselves by the /dev/ form.
TEST_F(SessionTest, DiskObjectsAreIdentifiedByTheirBsdName) {
  backend->put(whole);
  backend->put(part);
  auto a = DADiskCreateFromBSDName(session, "loop2p1");
  auto b = DADiskCreateFromBSDName(session, "/dev/loop2p1");
  ASSERT_TRUE(a && b);
  // The lookups give distinct objects, so the equality below must come from the disk's identity
  // and not from pointer identity.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_EQ(DADiskGetHash(a), DADiskGetHash(b));
  EXPECT_TRUE(DADiskRefEqual{}(a, b));
  EXPECT_NE(a->description().find("{id = /dev/loop2p1}"), std::string::npos);

  // Each of these must give null: an unknown disk, an empty name, names that climb out of /dev
  // with "..", and the bare /dev/ prefix with no name after it.
  for (const char* bad : {"loop9", "", "../loop2p1", "/dev/", "loop2p1/..", ".."}) {
    EXPECT_EQ(DADiskCreateFromBSDName(session, bad), nullptr) << bad;
  }
}

TEST_F(SessionTest, WholeDiskAndVolumePathLookups) {
  part.mountPoints = {"/media/root/DATA"};
  backend->put(whole);
  backend->put(part);
  auto disk = DADiskCreateFromBSDName(session, "loop2p1");
  // Asking a partition for its whole disk gives the disk it was built on; asking a whole disk for
  // its whole disk gives back the same name.
  auto wholeDisk = DADiskCopyWholeDisk(disk);
  ASSERT_TRUE(wholeDisk);
  EXPECT_EQ(wholeDisk->bsdName(), "loop2");
  EXPECT_EQ(DADiskCopyWholeDisk(wholeDisk)->bsdName(), "loop2");

  auto byPath = DADiskCreateFromVolumePath(session, plist::Url::fileUrl("/media/root/DATA", true));
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->bsdName(), "loop2p1");
  // Only file URLs name a volume path, so an https URL finds no disk.
  EXPECT_EQ(DADiskCreateFromVolumePath(session, plist::Url{"https://example.com/"}), nullptr);

  // Once the whole disk is removed, its partition's whole-disk lookup fails even though the
  // partition's facts are still present.
  backend->remove("loop2");
  EXPECT_EQ(DADiskCopyWholeDisk(disk), nullptr);
  backend->remove("loop2p1");
  // A disk object held by the test does not keep the disk's facts alive: once the backend drops
  // the partition, its description is gone.
  EXPECT_EQ(DADiskCopyDescription(disk), std::nullopt);
}

// A path that is no mount point the backend reports (as "/" can be) gives
// the disk whose device number is the path's file-system device.
TEST_F(SessionTest, VolumePathFallsBackToTheDeviceHoldingIt) {
  const auto folder = std::filesystem::temp_directory_path();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The partition gets the device number that stat reports for the temporary folder. Neither disk
  // has a mount point, so a match can only come from that device number.
  part.deviceNumber = static_cast<std::uint64_t>(info.st_dev);
  // The whole disk is one device number higher, so the partition is the only disk that can match.
  whole.deviceNumber = part.deviceNumber + 1;
  backend->put(whole);
  backend->put(part);
  auto byDevice = DADiskCreateFromVolumePath(session, plist::Url::fileUrl(folder.string(), true));
  ASSERT_TRUE(byDevice);
  EXPECT_EQ(byDevice->bsdName(), "loop2p1");

  // With the partition removed, no disk holds the folder's device, and the lookup gives null.
  backend->remove("loop2p1");
  EXPECT_EQ(DADiskCreateFromVolumePath(session, plist::Url::fileUrl(folder.string(), true)),
            nullptr);
}

// Each put gives a peek and then an appeared notification, a change gives one changed
// notification, and a remove gives one disappeared notification: six in all, delivered in the
// order the backend saw them.
TEST_F(SessionTest, CallbacksRunInOrderOnTheGlobalQueue) {
  Recorder recorder;
  recorder.listen(session);
  backend->put(whole);
  backend->put(part);
  backend->change("loop2p1", [](DiskFacts& f) { f.idLabel = "RENAMED"; });
  backend->remove("loop2p1");
  ASSERT_TRUE(recorder.waitFor(6));
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"peek loop2", "appeared loop2",
                                                        "peek loop2p1", "appeared loop2p1",
                                                        "changed loop2p1", "disappeared loop2p1"}));
  auto events = recorder.events();
  // Index 4 is the changed event. A new idLabel is reported only under the DAVolumeName
  // description key.
  EXPECT_EQ(events[4].keys, (std::vector<std::string>{"DAVolumeName"}));
  // Every callback runs on the global queue, on a thread other than the test's own.
  for (const auto& e : events) {
    EXPECT_TRUE(e.onGlobalQueue) << e.kind;
    EXPECT_NE(e.thread, std::this_thread::get_id()) << e.kind;
  }
}

// Disks put before any registration still reach a new appeared callback; the disks are announced
// again to each new registration.
TEST_F(SessionTest, AFreshRegistrationAnnouncesEveryPresentDiskAgain) {
  backend->put(whole);
  backend->put(part);
  Recorder first;
  first.listen(session);
  // Present disks are announced to appeared callbacks (peek is for new arrivals).
  ASSERT_TRUE(first.waitFor(2));
  EXPECT_EQ(first.lines(), (std::vector<std::string>{"appeared loop2", "appeared loop2p1"}));
  // Every token the first recorder took is unregistered, so later notifications must not reach it.
  for (auto token : first.tokens) DAUnregisterCallback(session, token);

  Recorder second;
  // The second listener registers only an appeared callback, so the only lines it can ever record
  // are appeared lines.
  DARegisterDiskAppearedCallback(session, [&](const DADiskRef& d) {
    second.add({"appeared", d->bsdName()});
  });
  ASSERT_TRUE(second.waitFor(2));
  EXPECT_EQ(second.lines(), (std::vector<std::string>{"appeared loop2", "appeared loop2p1"}));

  // The first registrations are gone: later changes reach only the second.
  backend->remove("loop2p1");
  backend->put(part);
  // The re-put partition gives the second listener its third appeared line.
  ASSERT_TRUE(second.waitFor(3));
  // The pause gives any stray delivery to the first recorder time to arrive before its count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(first.events().size(), 2u);
}

// A session with no dispatch queue delivers nothing; its notifications wait until it is given a
// queue and then arrive in order.
TEST_F(SessionTest, AnUnscheduledSessionHoldsItsCallbacksUntilItHasAQueue) {
  auto quiet = DASessionCreate(backend);
  Recorder recorder;
  recorder.listen(quiet);
  backend->put(whole);
  // 50 ms with no queue: the recorder must still be empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(recorder.events().empty());
  // Scheduling on a fresh serial queue releases the held peek and appeared notifications for
  // loop2.
  DASessionSetDispatchQueue(quiet, dispatch::makeSerialQueue("test.diskarb"));
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.lines(), (std::vector<std::string>{"peek loop2", "appeared loop2"}));
}

// Peek callbacks run in ascending order value (-1 before 5), and all of them run before appeared,
// even though the appeared callback was registered first.
TEST_F(SessionTest, PeekCallbacksRunByOrderBeforeAppeared) {
  std::vector<std::string> order;
  std::mutex mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  };
  DARegisterDiskAppearedCallback(session, [&](const DADiskRef&) { note("appeared"); });
  DARegisterDiskPeekCallback(session, 5, [&](const DADiskRef&) { note("peek5"); });
  DARegisterDiskPeekCallback(session, -1, [&](const DADiskRef&) { note("peek-1"); });
  backend->put(whole);
  // Polls for the three notes, up to 100 times every 10 ms (about one second), reading under the
  // mutex because the callbacks run on queue threads.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(mutex);
      if (order.size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"peek-1", "peek5", "appeared"}));
}

TEST_F(SessionTest, InstalledScriptedBackendServesNewSessionsAndTheRegistry) {
  // After install, a session created with no backend argument, and the IORegistry lookups too, are
  // served by this scripted backend.
  backend->install();
  backend->put(whole);
  backend->put(part);
  auto s = DASessionCreate();
  auto disk = DADiskCreateFromBSDName(s, "loop2p1");
  ASSERT_TRUE(disk);
  auto description = DADiskCopyDescription(disk);
  ASSERT_TRUE(description);
  auto path = description->at(kDADiskDescriptionDevicePathKey).string();
  ASSERT_NE(path, nullptr);
  // Drops the last component of the device path; the registry entry at that parent carries the
  // image path as data bytes.
  std::string parent = path->substr(0, path->rfind('/'));
  auto image =
      iokit::IORegistryEntryCreateCFProperty(iokit::IORegistryEntryFromPath(parent), "image-path");
  // Uninstalling before the assertions means a failing ASSERT, which returns early, cannot leave
  // the scripted backend installed for later tests.
  ScriptedBackend::uninstall();
  ASSERT_TRUE(image.has_value());
  ASSERT_NE(image->data(), nullptr);
  EXPECT_EQ(std::string(image->data()->begin(), image->data()->end()), "/tmp/disk.img");
}

}  // namespace
}  // namespace platform::diskarb
