// Mount, unmount, eject and rename on the scripted backend: one completion
// per request, on the session's queue, with the backend's status and text.
#include <gtest/gtest.h>

#include "Recorder.hpp"
#include "platform/diskarb/DiskArbitration.hpp"
#include "platform/diskarb/scripted/ScriptedBackend.hpp"

namespace platform::diskarb {
namespace {

using diskarb_test::Event;
using diskarb_test::Recorder;
using scripted::Operation;
using scripted::Outcome;
using scripted::ScriptedBackend;

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the scripted disk loop5 with an NTFS partition loop5p1 and an exFAT partition
    // loop5p2. The session runs on this backend, and its callbacks run on the global queue.
    backend = ScriptedBackend::create();
    whole = ScriptedBackend::loopDisk("loop5", "/tmp/r.img");
    backend->put(whole);
    backend->put(ScriptedBackend::volume("loop5p1", whole, 1, "ntfs", "ONE"));
    backend->put(ScriptedBackend::volume("loop5p2", whole, 2, "exfat", "TWO"));
    session = DASessionCreate(backend);
    DASessionSetDispatchQueue(session, dispatch::globalQueue());
  }

  DADiskRef disk(const char* name) { return DADiskCreateFromBSDName(session, name); }

  // Waits for the one completion of a request and checks no second one comes.
  Event only(Recorder& recorder) {
    EXPECT_TRUE(recorder.waitFor(1));
    // The 30 ms pause gives a second completion time to arrive, so the size check below can catch
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto events = recorder.events();
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Event{} : events.front();
  }

  std::shared_ptr<ScriptedBackend> backend;
  DiskFacts whole;
  DASessionRef session;
};

TEST_F(RequestTest, MountCompletesOnceOnTheQueueAndTheDescriptionFollows) {
  Recorder changes;
  DARegisterDiskDescriptionChangedCallback(
      session, [&](const DADiskRef& d, const std::vector<std::string>& keys) {
        changes.add({"changed", d->bsdName(), keys});
      });
  Recorder recorder;
  DADiskMount(disk("loop5p1"), std::nullopt, kDADiskMountOptionDefault, recorder.completion());
  Event done = only(recorder);
  EXPECT_EQ(done.bsdName, "loop5p1");
  EXPECT_EQ(done.status, kDAReturnSuccess);
  // The completion ran on the global queue and not on the test's own thread.
  EXPECT_TRUE(done.onGlobalQueue);
  EXPECT_NE(done.thread, std::this_thread::get_id());

  auto description = DADiskCopyDescription(disk("loop5p1"));
  ASSERT_TRUE(description);
  ASSERT_NE(description->at(kDADiskDescriptionVolumePathKey).url(), nullptr);
  ASSERT_TRUE(changes.waitFor(1));
  // A mount changes only DAVolumePath.
  EXPECT_EQ(changes.events()[0].keys, (std::vector<std::string>{"DAVolumePath"}));

  // "Open" of the volume and of its whole disk follow the mount.
  auto openOf = [&](const char* name) {
    auto d = DADiskCopyDescription(disk(name));
    // Reads the registry's "Open" property for a disk's media path. Mounting loop5p1 opens it and
    // its whole disk, but not its sibling loop5p2.
    return backend->registry()
        ->properties(*d->at(kDADiskDescriptionMediaPathKey).string())
        ->at("Open");
  };
  EXPECT_EQ(openOf("loop5p1"), plist::Value(true));
  EXPECT_EQ(openOf("loop5"), plist::Value(true));
  EXPECT_EQ(openOf("loop5p2"), plist::Value(false));
}

TEST_F(RequestTest, FailuresCarryTheBackendStatusAndMessage) {
  struct Case {
    Operation operation;
    DAReturn status;
    const char* message;
  };
  const Case cases[] = {
      {Operation::Mount, kDAReturnNotPrivileged, "Not authorized to perform operation"},
      {Operation::Mount, kDAReturnError, "wrong fs type, bad option, bad superblock"},
      {Operation::Rename, kDAReturnBusy, "Device or resource busy"},
  };
  for (const auto& c : cases) {
    // Scripts the next outcome of this operation on loop5p1. The status and message must reach the
    // completion unchanged.
    backend->script(c.operation, "loop5p1", Outcome::failure(c.status, c.message));
    Recorder recorder;
    if (c.operation == Operation::Mount) {
      DADiskMount(disk("loop5p1"), std::nullopt, 0, recorder.completion());
    } else {
      DADiskRename(disk("loop5p1"), "X", 0, recorder.completion());
    }
    Event done = only(recorder);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.message, c.message);
  }
  // Nothing changed on the disk.
  auto description = DADiskCopyDescription(disk("loop5p1"));
  EXPECT_EQ(description->count(kDADiskDescriptionVolumePathKey), 0u);
  EXPECT_EQ(description->at(kDADiskDescriptionVolumeNameKey), plist::Value("ONE"));
}

TEST_F(RequestTest, RequestsTheLayerRefusesNeverReachTheBackend) {
  struct Case {
    const char* what;
    std::function<void(Recorder&)> start;
    DAReturn status;
  };
  // The layer refuses each of these itself, always with a non-empty message. An unmount of an
  // unmounted volume gives NotMounted, while a mount at a chosen path, a mount of a whole disk
  // without a file system, and a rename of the whole disk give Unsupported.
  const Case cases[] = {
      {"unmount of an unmounted volume",
       [&](Recorder& r) { DADiskUnmount(disk("loop5p1"), 0, r.completion()); },
       kDAReturnNotMounted},
      {"mount at a chosen path",
       [&](Recorder& r) {
         DADiskMount(disk("loop5p1"), plist::Url::fileUrl("/mnt/x", true), 0, r.completion());
       },
       kDAReturnUnsupported},
      {"mount of a disk without a file system",
       [&](Recorder& r) { DADiskMount(disk("loop5"), std::nullopt, 0, r.completion()); },
       kDAReturnUnsupported},
      {"rename of a partition table",
       [&](Recorder& r) { DADiskRename(disk("loop5"), "X", 0, r.completion()); },
       kDAReturnUnsupported},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    c.start(recorder);
    Event done = only(recorder);
    EXPECT_EQ(done.status, c.status) << c.what;
    EXPECT_FALSE(done.message.empty()) << c.what;
  }
  EXPECT_TRUE(backend->calls().empty());
}

TEST_F(RequestTest, ADiskThatVanishedBeforeTheRequestIsNotFound) {
  // The disk reference is made before the backend drops the disk, so the request itself finds it
  // gone and names it in the message.
  auto gone = disk("loop5p2");
  backend->remove("loop5p2");
  Recorder recorder;
  DADiskMount(gone, std::nullopt, 0, recorder.completion());
  Event done = only(recorder);
  EXPECT_EQ(done.status, kDAReturnNotFound);
  EXPECT_NE(done.message.find("loop5p2"), std::string::npos);
}

TEST_F(RequestTest, ADiskThatVanishesWhileTheBackendWorksIsNotFound) {
  // While held, the backend queues requests until `release` is called.
  backend->hold(true);
  Recorder recorder;
  DADiskMount(disk("loop5p2"), std::nullopt, 0, recorder.completion());
  // Polls for up to 200 × 5 ms = 1 s until the request reaches the backend, so that the removal
  // happens while the request is pending.
  for (int i = 0; i < 200 && backend->pending() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  backend->remove("loop5p2");
  // `release()` answers every held request and returns how many there were: one here.
  EXPECT_EQ(backend->release(), 1u);
  EXPECT_EQ(only(recorder).status, kDAReturnNotFound);
}

TEST_F(RequestTest, MountArgumentsBecomeOptions) {
  Recorder recorder;
  // Arguments become options by skipping "-o", splitting the comma list, and dropping the empty
  // string, giving ro, noatime, uid=0.
  DADiskMountWithArguments(disk("loop5p1"), std::nullopt, 0, recorder.completion(),
                           {"-o", "ro,noatime", "uid=0", ""});
  EXPECT_EQ(only(recorder).status, kDAReturnSuccess);
  auto calls = backend->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].options, (std::vector<std::string>{"ro", "noatime", "uid=0"}));
}

TEST_F(RequestTest, WholeDiskOptionsMountAndUnmountEveryVolume) {
  Recorder mounted;
  // The whole option on the whole disk mounts both of its volumes.
  DADiskMount(disk("loop5"), std::nullopt, kDADiskMountOptionWhole, mounted.completion());
  EXPECT_EQ(only(mounted).status, kDAReturnSuccess);
  EXPECT_FALSE(backend->facts("loop5p1")->mountPoints.empty());
  EXPECT_FALSE(backend->facts("loop5p2")->mountPoints.empty());

  Recorder unmounted;
  // An unmount with the whole option, given one partition, unmounts every volume of that disk. The
  // calls are two mounts then two unmounts, so indexes 2 and 3 are the forced unmounts.
  DADiskUnmount(disk("loop5p2"), kDADiskUnmountOptionWhole | kDADiskUnmountOptionForce,
                unmounted.completion());
  EXPECT_EQ(only(unmounted).status, kDAReturnSuccess);
  EXPECT_TRUE(backend->facts("loop5p1")->mountPoints.empty());
  EXPECT_TRUE(backend->facts("loop5p2")->mountPoints.empty());
  auto calls = backend->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[2].force && calls[3].force);
}

TEST_F(RequestTest, EjectRefusesWhileMountedThenRemovesTheWholeDisk) {
  backend->change("loop5p1", [](DiskFacts& f) { f.mountPoints = {"/media/root/ONE"}; });
  Recorder busy;
  // Ejecting while a volume is mounted is refused as busy, and the message names the mounted
  // volume.
  DADiskEject(disk("loop5p1"), 0, busy.completion());
  Event refused = only(busy);
  EXPECT_EQ(refused.status, kDAReturnBusy);
  EXPECT_NE(refused.message.find("loop5p1"), std::string::npos);

  backend->change("loop5p1", [](DiskFacts& f) { f.mountPoints.clear(); });
  Recorder gone;
  DARegisterDiskDisappearedCallback(session, [&](const DADiskRef& d) {
    gone.add({"disappeared", d->bsdName()});
  });
  Recorder ejected;
  // After the volume is unmounted, ejecting the whole disk succeeds. Disappearances arrive on the
  // queue as partitions first, then the whole disk, so the test waits for all three.
  DADiskEject(disk("loop5"), 0, ejected.completion());
  EXPECT_EQ(only(ejected).status, kDAReturnSuccess);
  ASSERT_TRUE(gone.waitFor(3));
  EXPECT_EQ(gone.lines(), (std::vector<std::string>{"disappeared loop5p1", "disappeared loop5p2",
                                                    "disappeared loop5"}));
  EXPECT_EQ(disk("loop5"), nullptr);
}

// A backend that answers twice: the layer must still complete once.
class DoubleAnsweringBackend : public Backend {
 public:
  // Answers twice on purpose; only the first answer may reach the request's completion.
  void mount(const std::string&, const std::vector<std::string>&, Completion done) override {
    done(Result<void>());
    done(Error("late second answer", kDAReturnError));
  }
  void unmount(const std::string&, bool, Completion done) override { done(Result<void>()); }
  void eject(const std::string&, Completion done) override { done(Result<void>()); }
  void rename(const std::string&, const std::string&, Completion done) override {
    done(Result<void>());
  }
};

TEST_F(RequestTest, ABackendAnsweringTwiceStillCompletesOnce) {
  auto twice = std::make_shared<DoubleAnsweringBackend>();
  // The volume is put straight into the backend's store; no whole disk is needed for this request.
  twice->store().put(ScriptedBackend::volume("loop5p1", whole, 1, "ntfs", "ONE"));
  auto s = DASessionCreate(twice);
  DASessionSetDispatchQueue(s, dispatch::globalQueue());
  Recorder recorder;
  DADiskMount(DADiskCreateFromBSDName(s, "loop5p1"), std::nullopt, 0, recorder.completion());
  EXPECT_EQ(only(recorder).status, kDAReturnSuccess);
}

// A backend whose service is away.
class UnreachableBackend : public DoubleAnsweringBackend {
 public:
  Result<void> ready() override {
    return Error("udisks2 cannot be reached: The name is not activatable", kDAReturnNotReady);
  }
};

TEST_F(RequestTest, AnUnreachableServiceGivesNotReadyWithTheReason) {
  auto away = std::make_shared<UnreachableBackend>();
  away->store().put(ScriptedBackend::volume("loop5p1", whole, 1, "ntfs", "ONE"));
  auto s = DASessionCreate(away);
  DASessionSetDispatchQueue(s, dispatch::globalQueue());
  Recorder recorder;
  DADiskUnmount(DADiskCreateFromBSDName(s, "loop5p1"), 0, recorder.completion());
  Event done = only(recorder);
  EXPECT_EQ(done.status, kDAReturnNotReady);
  EXPECT_NE(done.message.find("cannot be reached"), std::string::npos);
}

TEST_F(RequestTest, HeldRequestsCompleteWhenReleasedInOrder) {
  backend->hold(true);
  Recorder recorder;
  DADiskMount(disk("loop5p1"), std::nullopt, 0, recorder.completion());
  DADiskMount(disk("loop5p2"), std::nullopt, 0, recorder.completion());
  for (int i = 0; i < 200 && backend->pending() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Nothing completes while the requests are held.
  EXPECT_TRUE(recorder.events().empty());
  // `release(1)` answers one held request. Its completion must arrive before the remaining one is
  // released.
  EXPECT_EQ(backend->release(1), 1u);
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(backend->release(), 1u);
  ASSERT_TRUE(recorder.waitFor(2));
  EXPECT_EQ(recorder.events().size(), 2u);
}

}  // namespace
}  // namespace platform::diskarb
