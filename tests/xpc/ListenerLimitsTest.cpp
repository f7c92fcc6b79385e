// What a listener lets its peers make it hold, on a private unprivileged
// bus: a thread only while a peer has work, bounded waiting messages and
// arguments, the work of a peer that leaves given back, one-way methods that
// nobody waits for, the exit after an idle period with everything that
// reached the listener answered, and a caller's identification asked again. The callers are bare
// sockets (tests/helper/RawBusClient), so that they add no thread and no
// library state to this process, whose threads and descriptors are the
// listener's.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/BusNames.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/helper/RawBusClient.hpp"
#include "tests/support/BusRelay.hpp"
#include "tests/support/EnvironmentGuard.hpp"
#include "tests/support/LoopImage.hpp"
#include "tests/support/PrivateSessionBus.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using helper::systemtest::connectAndAuthenticate;
using helper::systemtest::encodeMethodCall;
using helper::systemtest::RawCall;
using helper::systemtest::RawMessage;
using helper::systemtest::readReplyTo;
using helper::systemtest::writeAll;
using shared::HelperToolProtocol;

constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

std::size_t countEntries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}
std::size_t threads() { return countEntries("/proc/self/task"); }
std::size_t descriptors() { return countEntries("/proc/self/fd"); }

// Whether `condition` holds within `limit`, looking every 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The exported object: answers at once, except the disk check, which holds
// until the test opens the gate or its caller has left (as a program run for
// a caller that leaves is ended).
class GatedHelper final : public HelperToolProtocol {
 public:
  std::atomic<int> started{0};
  std::atomic<int> sawCallerLeave{0};
  std::atomic<int> links{0};

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  void getVersionWithReply(VersionReply reply) override { reply(std::string("7.0")); }
  void checkDiskWithExecutablePath(std::string, std::string, OutputReply reply) override {
    ++started;
    auto* connection = platform::xpc::Connection::current();
    std::unique_lock lock(mutex_);
    while (!open_) {
      if (connection != nullptr && connection->peerHasLeft()) {
        ++sawCallerLeave;
        return;  // nobody takes the reply
      }
      changed_.wait_for(lock, 20ms);
    }
    lock.unlock();
    reply(std::string("checked"), 0);
  }
  void addLinkPath(std::string, std::string) override { ++links; }

  void loadInstalledKernelExtensionAtPath(std::string, KextLoadReply r) override { r(0, 0); }
  void getLoadedKernelExtensionInfosWithBundleIdentifier(OptionalString,
                                                         KextInfosReply r) override {
    r(std::nullopt);
  }
  void loadInstalledKernelExtensionWithBundleId(std::string, KextLoadReply r) override { r(0, 0); }
  void formatNTFSDiskWithExecutablePath(std::string, std::string, std::string,
                                        OutputReply r) override {
    r(std::nullopt, 0);
  }
  void formatDiskWithExecutablePath(std::string, std::string, std::int32_t, std::string, BOOL,
                                    OutputReply r) override {
    r(std::nullopt, 0);
  }
  void uninstallKextAndFileSystem(std::string, std::string, StatusReply r) override { r(0); }
  void empiricalTestForFullDiskAccessWithCommand(std::string, StringArray,
                                                 GrantedReply r) override {
    r(false);
  }
  void mountDiskWithMountNTFSExecutablePath(std::string, std::string, std::string, std::string,
                                            OutputReply r) override {
    r(std::nullopt, 0);
  }
  void unmountDiskWithDiskUtilExecutablePath(std::string, std::string, OutputReply r) override {
    r(std::nullopt, 0);
  }
  void mountDiskWithDiskUtilExecutablePath(std::string, std::string, OutputReply r) override {
    r(std::nullopt, 0);
  }
  void renameUnmountedVolumeWithDiskUtilExecutablePath(std::string, std::string, std::string,
                                                       OutputReply r) override {
    r(std::nullopt, 0);
  }
  void sysctlConfigureKextHibernateCheckWithValue(BOOL, SysctlReply r) override {
    r(std::nullopt, 0);
  }
  void getLatestDiskMountLogsWithReply(MountLogReply r) override { r(std::nullopt, -1); }
  void checkFilterInstalledFSDriversWithList(StringArray, PathsReply r) override { r({}); }
  void revealFSDir(StringArray) override {}

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class AcceptEveryone final : public platform::xpc::ListenerDelegate {
 public:
  explicit AcceptEveryone(std::shared_ptr<GatedHelper> object) : object_(std::move(object)) {}
  bool shouldAcceptNewConnection(platform::xpc::Listener&,
                                 const platform::xpc::ConnectionPtr& connection) override {
    connection->setExportedInterface(shared::helperToolInterface());
    connection->setExportedObject<HelperToolProtocol>(object_);
    if (messageCheck) connection->setMessageAuthorization(messageCheck);
    connection->resume();
    return true;
  }

  // Each message's check, when set (before the first caller connects).
  platform::xpc::Connection::MessageAuthorization messageCheck;

 private:
  std::shared_ptr<GatedHelper> object_;
};

// A caller on its own socket, with the bus name the bus gave it.
class RawCaller {
 public:
  static std::unique_ptr<RawCaller> connect(const std::string& address) {
    auto fd = connectAndAuthenticate(address);
    if (!fd.ok()) return nullptr;
    std::unique_ptr<RawCaller> caller(new RawCaller(*fd));
    const auto hello = caller->call(
        {0, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}});
    if (!hello || hello->type != 2) return nullptr;
    caller->name_ = hello->firstString;
    return caller;
  }
  ~RawCaller() { close(); }
  RawCaller(const RawCaller&) = delete;
  RawCaller& operator=(const RawCaller&) = delete;

  // Sends without waiting; the serial to wait for.
  std::uint32_t send(RawCall message) {
    message.serial = next_++;
    return writeAll(fd_, encodeMethodCall(message)) ? message.serial : 0;
  }
  std::optional<RawMessage> replyTo(std::uint32_t serial, std::chrono::milliseconds timeout) {
    return readReplyTo(fd_, serial, static_cast<int>(timeout.count()));
  }
  // The next message that comes, whatever it is.
  std::optional<RawMessage> next(std::chrono::milliseconds timeout) {
    return helper::systemtest::readMessage(fd_, static_cast<int>(timeout.count()));
  }
  std::optional<RawMessage> call(RawCall message, std::chrono::milliseconds timeout = 10s) {
    const auto serial = send(std::move(message));
    if (serial == 0) return std::nullopt;
    return replyTo(serial, timeout);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  explicit RawCaller(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint32_t next_ = 1;
  std::string name_;
};

class ListenerOnPrivateBus : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    environment.set(platform::xpc::kBusAddressVariable, address);
    environment.set("DBUS_STARTER_ADDRESS", nullptr);
    environment.set("DBUS_STARTER_BUS_TYPE", nullptr);
    object = std::make_shared<GatedHelper>();
    delegate = std::make_unique<AcceptEveryone>(object);
    listener = std::make_unique<platform::xpc::Listener>(shared::kHelperToolMachServiceName,
                                                         shared::helperToolInterface());
    listener->setDelegate(delegate.get());
  }

  void TearDown() override {
    if (object) object->open();
    callers.clear();
    if (listener) listener->invalidate();
    if (serving.joinable()) serving.join();
    listener.reset();
  }

  // Serves on a thread of its own; the threads and descriptors the test
  // compares with are counted once it serves.
  void serve(bool probeFirst = true) {
    ASSERT_TRUE(listener->resume().ok());
    std::promise<void> started;
    auto ready = started.get_future();
    serving = std::thread([this, &started] {
      started.set_value();
      served = listener->run();
      returned = true;
    });
    ready.wait();
    // The loop's thread and no worker yet.
    baselineThreads = threads();
    if (!probeFirst) return;
    // The listener answers before anything is compared with the baseline,
    // and the worker of that answer has ended.
    auto probe = RawCaller::connect(address);
    ASSERT_TRUE(probe);
    auto version = probe->call(helperCall("GetVersionWithReply", {}));
    ASSERT_TRUE(version && version->type == 2);
    probe.reset();
    ASSERT_TRUE(eventually([&] { return threads() <= baselineThreads; }, 5s));
    // What the bus library opens on its first use stays open.
    baselineDescriptors = descriptors();
  }

  RawCall helperCall(const std::string& member, std::vector<std::string> arguments,
                     bool noReply = false) const {
    const std::string service = shared::kHelperToolMachServiceName;
    return {0,
            service,
            platform::xpc::objectPathForService(service),
            platform::xpc::interfaceNameFor(service, shared::helperToolInterface()->protocolName()),
            member,
            std::move(arguments),
            noReply};
  }
  RawCall stuckCall(std::string path = "/tools/check") const {
    return helperCall("CheckDiskWithExecutablePathForDiskIdentifierReply",
                      {std::move(path), "/dev/loop0"});
  }
  // The bus daemon asked who owns the listener's name.
  static RawCall nameOwnerCall() {
    return {0,
            "org.freedesktop.DBus",
            "/org/freedesktop/DBus",
            "org.freedesktop.DBus",
            "GetNameOwner",
            {shared::kHelperToolMachServiceName}};
  }

  RawCaller& newCaller() {
    auto caller = RawCaller::connect(address);
    EXPECT_TRUE(caller) << "cannot connect to " << address;
    callers.push_back(std::move(caller));
    return *callers.back();
  }

  quellon::testsupport::EnvironmentGuard environment;
  quellon::testsupport::PrivateSessionBus daemon;  // stopped after the listener has gone
  const std::string address = daemon.address();
  std::shared_ptr<GatedHelper> object;
  std::unique_ptr<AcceptEveryone> delegate;
  std::unique_ptr<platform::xpc::Listener> listener;
  std::thread serving;
  platform::Result<void> served;
  std::atomic<bool> returned{false};
  std::vector<std::unique_ptr<RawCaller>> callers;
  std::size_t baselineThreads = 0;
  std::size_t baselineDescriptors = 0;
};

TEST_F(ListenerOnPrivateBus, CallersThatStayConnectedButHaveNoWorkKeepNoThread) {
  serve();
  for (int i = 0; i < 30; ++i) {
    auto reply = newCaller().call(helperCall("GetVersionWithReply", {}));
    ASSERT_TRUE(reply && reply->type == 2) << "caller " << i;
  }
  EXPECT_TRUE(eventually([&] { return threads() <= baselineThreads; }, 3s))
      << threads() << " threads for 30 idle callers; " << baselineThreads << " before";
}

TEST_F(ListenerOnPrivateBus, WhileOneCallIsStuckAnotherCallerIsAnsweredAtOnce) {
  serve();
  RawCaller& stuck = newCaller();
  ASSERT_NE(stuck.send(stuckCall()), 0u);
  ASSERT_TRUE(eventually([&] { return object->started == 1; }, 5s));
  RawCaller& other = newCaller();
  const auto asked = std::chrono::steady_clock::now();
  auto version = other.call(helperCall("GetVersionWithReply", {}), 2s);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->type, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

TEST_F(ListenerOnPrivateBus, APeersWaitingMessagesAreBoundedInNumberAndInBytes) {
  struct Case {
    const char* name;
    platform::xpc::PeerLimits limits;
    std::size_t pathBytes;
    int sent;
    int taken;  // the one being served and those that may wait
  };
  const Case cases[] = {
      {"by number", {4, 1024 * 1024}, 100, 12, 1 + 4},
      // Each message costs its arguments and about half a kibibyte.
      {"by bytes", {100, 3 * 4096 + 3 * 1024}, 4000, 12, 1 + 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    listener->setPeerLimits(c.limits);
    serve();
    RawCaller& caller = newCaller();
    ASSERT_NE(caller.send(stuckCall()), 0u);
    ASSERT_TRUE(eventually([&] { return object->started == 1; }, 5s));
    std::vector<std::uint32_t> serials;
    for (int i = 1; i < c.sent; ++i)
      serials.push_back(caller.send(stuckCall(std::string(c.pathBytes, 'p'))));
    // Those beyond the bound are refused at once, while the first is stuck.
    int refused = 0;
    for (std::size_t i = c.taken - 1; i < serials.size(); ++i) {
      auto reply = caller.replyTo(serials[i], 2s);
      ASSERT_TRUE(reply) << "message " << i + 2 << " got no answer while the first was stuck";
      EXPECT_EQ(reply->type, 3);
      EXPECT_EQ(reply->errorName, kLimitsExceeded);
      EXPECT_NE(reply->firstString.find("busy"), std::string::npos) << reply->firstString;
      ++refused;
    }
    EXPECT_EQ(refused, c.sent - c.taken);
    // Those within it are served once the first is done.
    object->open();
    for (int i = 0; i < c.taken - 1; ++i) {
      auto reply = caller.replyTo(serials[i], 5s);
      ASSERT_TRUE(reply) << "message " << i + 2;
      EXPECT_EQ(reply->type, 2) << reply->errorName << " " << reply->firstString;
    }
  }
}

TEST_F(ListenerOnPrivateBus, AnArgumentBeyondItsBoundIsRefusedAtOnceWithoutWaitingItsTurn) {
  serve();
  RawCaller& caller = newCaller();
  ASSERT_NE(caller.send(stuckCall()), 0u);
  ASSERT_TRUE(eventually([&] { return object->started == 1; }, 5s));
  struct Case {
    std::size_t bytes;
    bool refused;
  };
  // A path is bounded by PATH_MAX (4096 bytes).
  const Case cases[] = {{4096, false}, {4097, true}, {1024 * 1024, true}, {4 * 1024 * 1024, true}};
  std::vector<std::uint32_t> waiting;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto serial = caller.send(stuckCall(std::string(c.bytes, 'x')));
    ASSERT_NE(serial, 0u);
    if (!c.refused) {
      waiting.push_back(serial);
      continue;
    }
    auto reply = caller.replyTo(serial, 2s);
    ASSERT_TRUE(reply) << "no answer while the first call was stuck";
    EXPECT_EQ(reply->type, 3);
    EXPECT_EQ(reply->errorName, kInvalidArgs);
    EXPECT_NE(reply->firstString.find("argument 1"), std::string::npos) << reply->firstString;
    EXPECT_NE(reply->firstString.find("4096"), std::string::npos) << reply->firstString;
  }
  object->open();
  for (auto serial : waiting) {
    auto reply = caller.replyTo(serial, 5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 2) << reply->errorName << " " << reply->firstString;
  }
}

TEST_F(ListenerOnPrivateBus, AListBeyondItsBoundIsRefusedAndOneWithinItIsServed) {
  serve();
  auto connection = platform::xpc::Connection::create(shared::kHelperToolMachServiceName, 0);
  connection->setRemoteObjectInterface(shared::helperToolInterface());
  connection->resume();
  struct Case {
    std::size_t items;
    std::size_t bytes;
    const char* refusal;  // nullptr: served
  };
  // A list of paths takes at most 32 items of PATH_MAX bytes each.
  const Case cases[] = {{32, 4096, nullptr},
                        {33, 10, "33 items or more"},
                        {1, 4097, "4097 bytes or more"},
                        {100000, 1, "33 items or more"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items of " + std::to_string(c.bytes) + " bytes");
    std::promise<std::string> outcome;
    auto proxy = connection->remoteObjectProxyWithErrorHandler<HelperToolProtocol>(
        [&](const platform::Error& e) { outcome.set_value(e.message); });
    proxy->checkFilterInstalledFSDriversWithList(
        HelperToolProtocol::StringArray(c.items, std::string(c.bytes, 'd')),
        [&](HelperToolProtocol::StringArray) { outcome.set_value("served"); });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const std::string said = future.get();
    if (c.refusal == nullptr) {
      EXPECT_EQ(said, "served");
    } else {
      EXPECT_NE(said.find(kInvalidArgs), std::string::npos) << said;
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
      // A refused message ends the connection, as every error does.
      connection = platform::xpc::Connection::create(shared::kHelperToolMachServiceName, 0);
      connection->setRemoteObjectInterface(shared::helperToolInterface());
      connection->resume();
    }
  }
  connection->invalidate();
}

TEST_F(ListenerOnPrivateBus, StalledCallersThatLeaveGiveBackTheirThreadsAndDescriptors) {
  serve();
  constexpr int kCallers = 100;
  for (int i = 0; i < kCallers; ++i) {
    RawCaller& caller = newCaller();
    ASSERT_NE(caller.send(stuckCall()), 0u);
    ASSERT_NE(caller.send(stuckCall()), 0u);  // waits behind the first
  }
  ASSERT_TRUE(eventually([&] { return object->started == kCallers; }, 10s)) << object->started;
  EXPECT_GE(threads(), baselineThreads + kCallers);
  callers.clear();  // they all leave
  EXPECT_TRUE(eventually([&] { return threads() <= baselineThreads; }, 10s))
      << threads() << " threads; " << baselineThreads << " before";
  EXPECT_TRUE(eventually([&] { return descriptors() <= baselineDescriptors; }, 5s))
      << descriptors() << " descriptors; " << baselineDescriptors << " before";
  // Each running call learnt that its caller had left; none that waited ran.
  EXPECT_EQ(object->sawCallerLeave, kCallers);
  EXPECT_EQ(object->started, kCallers);
}

TEST_F(ListenerOnPrivateBus, AFloodOfLargeArgumentsHoldsUpNobodyAndLeavesNoThreads) {
  serve();
  RawCaller& root = newCaller();
  // Four flooders, five connections each, three calls of 1 to 4 MiB each
  // (about 150 MiB; the system test floods the helper with more).
  constexpr int kFlooders = 4, kConnections = 5, kCalls = 3;
  std::atomic<bool> flooding{true};
  std::atomic<int> refusedAsTooLarge{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < kFlooders; ++t)
    flood.emplace_back([&, t] {
      for (int c = 0; c < kConnections; ++c) {
        auto caller = RawCaller::connect(address);
        if (!caller) continue;
        std::vector<std::uint32_t> serials;
        for (int m = 0; m < kCalls; ++m) {
          const std::size_t mib = 1 + static_cast<std::size_t>((t + c + m) % 4);
          serials.push_back(caller->send(stuckCall(std::string(mib * 1024 * 1024, 'f'))));
        }
        for (auto serial : serials)
          if (auto reply = caller->replyTo(serial, 60s); reply && reply->errorName == kInvalidArgs)
            ++refusedAsTooLarge;
      }
    });
  std::thread done([&] {
    for (auto& t : flood) t.join();
    flooding = false;
  });
  // The bus daemon passes messages on to the listener in order, so a call
  // waits for the part of the flood that reached the daemon before it (long
  // in the sanitiser builds); it must still be answered, not refused or lost.
  int asked = 0, unanswered = 0, refused = 0;
  std::chrono::steady_clock::duration longest{};
  while (flooding) {
    const auto start = std::chrono::steady_clock::now();
    auto version = root.call(helperCall("GetVersionWithReply", {}), 60s);
    ++asked;
    if (!version) {
      ++unanswered;
      break;  // the socket's stream is out of step now
    }
    if (version->type != 2) ++refused;
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(50ms);
  }
  done.join();
  EXPECT_EQ(unanswered, 0) << "of " << asked << " calls during the flood";
  EXPECT_EQ(refused, 0) << "of " << asked << " calls during the flood";
  EXPECT_EQ(refusedAsTooLarge, kFlooders * kConnections * kCalls);
  std::printf("%d calls during the flood, the longest answered in %lld ms\n", asked,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  callers.clear();
  EXPECT_TRUE(eventually([&] { return threads() <= baselineThreads; }, 3s))
      << threads() << " threads; " << baselineThreads << " before";
}

TEST_F(ListenerOnPrivateBus, OneWayMethodsAreDeclaredSoAndNobodyWaitsForThem) {
  serve();
  RawCaller& caller = newCaller();
  const std::string service = shared::kHelperToolMachServiceName;
  auto xml = caller.call({0,
                          service,
                          platform::xpc::objectPathForService(service),
                          "org.freedesktop.DBus.Introspectable",
                          "Introspect",
                          {}});
  ASSERT_TRUE(xml && xml->type == 2);
  for (const char* member : {"AddLinkPathForDiskPath", "RevealFSDir"}) {
    const auto at = xml->firstString.find(std::string("<method name=\"") + member + "\"");
    ASSERT_NE(at, std::string::npos) << member;
    const auto end = xml->firstString.find("</method>", at);
    EXPECT_NE(xml->firstString.substr(at, end - at).find("org.freedesktop.DBus.Method.NoReply"),
              std::string::npos)
        << xml->firstString.substr(at, end - at);
  }
  // A caller that asks for a reply anyway gets an empty one at once.
  const auto asked = std::chrono::steady_clock::now();
  auto reply = caller.call(helperCall("AddLinkPathForDiskPath", {"/links/a", "/dev/null"}), 5s);
  ASSERT_TRUE(reply) << "a one-way call left its caller waiting";
  EXPECT_EQ(reply->type, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  // Sent as one-way, it is served and nothing comes back: the next message
  // to arrive is the answer to the call sent after it.
  ASSERT_NE(caller.send(helperCall("AddLinkPathForDiskPath", {"/links/b", "/dev/null"}, true)), 0u);
  EXPECT_TRUE(eventually([&] { return object->links == 2; }, 5s)) << object->links;
  const auto serial = caller.send(helperCall("GetVersionWithReply", {}));
  auto next = caller.next(5s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->type, 2);
  EXPECT_EQ(next->replySerial, serial);
}

TEST_F(ListenerOnPrivateBus, AnIdleListenerGivesUpItsNameAndReturnsOnlyOnceItsPeersHaveLeft) {
  listener->setIdleExit(1s);
  // Connected before the listener serves, so that it has a peer at once.
  RawCaller& caller = newCaller();
  serve(/*probeFirst=*/false);
  ASSERT_NE(caller.send(stuckCall()), 0u);
  ASSERT_TRUE(eventually([&] { return object->started == 1; }, 5s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(returned) << "left while a call was being served";
  object->open();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(returned) << "left while a caller was connected";
  callers.clear();
  ASSERT_TRUE(eventually([&] { return returned.load(); }, 5s));
  EXPECT_TRUE(served.ok()) << served.error().message;
  RawCaller& observer = newCaller();
  auto owner = observer.call(nameOwnerCall());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->errorName, "org.freedesktop.DBus.Error.NameHasNoOwner") << owner->firstString;
  // The loop's thread has ended too.
  EXPECT_TRUE(eventually([&] { return threads() < baselineThreads; }, 3s));
}

// The bus daemon slow to say who a caller is (the question dropped on its
// way, as under a flood): asked once more, and only then the caller is told
// it could not be identified.
TEST_F(ListenerOnPrivateBus, AnIdentificationThatTimesOutIsAskedOnceMore) {
  struct Case {
    int dropped;
    bool served;
  };
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(std::to_string(c.dropped) + " questions dropped");
    TearDown();
    SetUp();
    auto relay = quellon::testsupport::BusRelay::start(address);
    ASSERT_TRUE(relay.ok()) << relay.error().message;
    environment.set(platform::xpc::kBusAddressVariable, (*relay)->address());
    platform::xpc::PeerLimits limits;
    limits.identifyTimeout = 300ms;
    listener->setPeerLimits(limits);
    (*relay)->holdBack("GetConnectionCredentials", c.dropped, -1ms);
    serve(/*probeFirst=*/false);

    auto reply = newCaller().call(helperCall("GetVersionWithReply", {}), 5s);
    ASSERT_TRUE(reply) << "the caller got no answer";
    if (c.served) {
      EXPECT_EQ(reply->type, 2) << reply->errorName << " " << reply->firstString;
    } else {
      EXPECT_EQ(reply->errorName, "org.freedesktop.DBus.Error.Failed");
      EXPECT_NE(reply->firstString.find("could not identify the caller"), std::string::npos)
          << reply->firstString;
    }
    EXPECT_EQ((*relay)->seen("GetConnectionCredentials"), 2);
    TearDown();
  }
}

// The bus slow to take the name back: the listener serves on meanwhile, and
// every message that reached it before the name went is answered before it
// returns; callers that stay connected without work do not keep it.
TEST_F(ListenerOnPrivateBus, AtIdleExitEverythingThatReachedTheListenerIsAnswered) {
  auto relay = quellon::testsupport::BusRelay::start(address);
  ASSERT_TRUE(relay.ok()) << relay.error().message;
  environment.set(platform::xpc::kBusAddressVariable, (*relay)->address());
  (*relay)->holdBack("ReleaseName", 1, 2s);
  listener->setIdleExit(300ms);
  serve(/*probeFirst=*/false);
  ASSERT_TRUE(eventually([&] { return (*relay)->seen("ReleaseName") == 1; }, 5s))
      << "the listener did not give up its name when idle";

  // The name is still the listener's until the bus has taken the request.
  RawCaller& stuck = newCaller();
  std::vector<std::uint32_t> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(stuck.send(stuckCall()));
  ASSERT_TRUE(eventually([&] { return object->started == 1; }, 5s));
  const auto asked = std::chrono::steady_clock::now();
  auto version = newCaller().call(helperCall("GetVersionWithReply", {}), 1500ms);
  ASSERT_TRUE(version) << "not served while the name was being given up";
  EXPECT_EQ(version->type, 2) << version->errorName << " " << version->firstString;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

  // The name goes; the work that reached the listener is still done.
  RawCaller& observer = newCaller();
  ASSERT_TRUE(eventually(
      [&] {
        auto owner = observer.call(nameOwnerCall());
        return owner && owner->errorName == "org.freedesktop.DBus.Error.NameHasNoOwner";
      },
      5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(returned) << "returned with work still queued";
  object->open();
  for (std::size_t i = 0; i < queued.size(); ++i) {
    auto reply = stuck.replyTo(queued[i], 5s);
    ASSERT_TRUE(reply) << "message " << i + 1 << " got no answer";
    EXPECT_EQ(reply->type, 2) << "message " << i + 1 << ": " << reply->errorName << " "
                              << reply->firstString;
  }
  EXPECT_TRUE(eventually([&] { return returned.load(); }, 5s))
      << "did not return once its work was done (its callers are still connected)";
  EXPECT_TRUE(served.ok()) << served.error().message;
}

}  // namespace

// A message whose check could not be made is not refused: a busy check
// (EBUSY) is answered LimitsExceeded, one that could not be asked (EIO)
// Failed; anything else is the caller being refused.
TEST_F(ListenerOnPrivateBus, AMessageCheckThatWasNotMadeIsNoRefusal) {
  struct Case {
    int code;
    const char* errorName;
  };
  const Case cases[] = {
      {EBUSY, kLimitsExceeded},
      {EIO, "org.freedesktop.DBus.Error.Failed"},
      {EACCES, "org.freedesktop.DBus.Error.AccessDenied"},
  };
  std::atomic<int> code{0};
  delegate->messageCheck = [&code](const std::string&) -> platform::Result<void> {
    return platform::Error("checked", code.load());
  };
  serve(/*probeFirst=*/false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorName);
    code = c.code;
    auto reply = newCaller().call(helperCall("GetVersionWithReply", {}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 3);
    EXPECT_EQ(reply->errorName, c.errorName);
    EXPECT_EQ(reply->firstString, "checked");
  }
}
