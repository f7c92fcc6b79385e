// The driver requests over a scripted helper: mount log, hibernation check,
// install state and loaded extensions, with the connection each leaves.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "Capture.hpp"
#include "app/helperclient/KextCommunicable.hpp"
#include "app/helperclient/KextInstallStateDetectable.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "platform/diskarb/HibernateCheck.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/plist/File.hpp"
#include "platform/xpc/Error.hpp"
#include "quellon/BundleLayout.hpp"

using namespace app::helperclient;

namespace {

using namespace std::chrono_literals;
using platform::foundation::Bundle;
using platform::xpc::OptionalDictionary;
using platform::xpc::OptionalString;
using privops_test::Capture;
using privops_test::Waiter;
using shared::KernelInstallState;
using H = ScriptedHelperTool;

// The selector strings under which replies are queued in the scripted helper and under which its
// recorded calls are looked up.
constexpr const char* kMountLog = "getLatestDiskMountLogsWithReply:";
constexpr const char* kSysctl = "sysctlConfigureKextHibernateCheckWithValue:reply:";
constexpr const char* kLoad = "loadInstalledKernelExtensionAtPath:reply:";
constexpr const char* kInfos = "getLoadedKernelExtensionInfosWithBundleIdentifier:reply:";

// A KextCommunicable whose connections come from the factory passed in, here the scripted
// helper's.
class Controller : public KextCommunicable {
 public:
  explicit Controller(HelperConnectionFactory f) { setHelperConnectionFactory(std::move(f)); }
};
// The same arrangement for KextInstallStateDetectable, the side that loads the driver and reads
// its install state.
class Delegate : public KextInstallStateDetectable {
 public:
  explicit Delegate(HelperConnectionFactory f) { setHelperConnectionFactory(std::move(f)); }
};

class KextRequestsTest : public ::testing::Test {
 protected:
  // Installs the built bundle as the main bundle, because the requests read their settings from it
  // (see BundleWithoutKextPathGivesFailedWithoutSending). It also points the hibernation check
  // file at a fresh path, so every test starts with nothing published.
  void SetUp() override {
    auto bundle = Bundle::open(QUELLON_APP_BUNDLE_DIR);
    ASSERT_TRUE(bundle.ok()) << bundle.error().message;
    Bundle::setMainBundle(bundle.value());
    // The process id in the file name keeps test processes that run at the same time apart.
    published = std::filesystem::temp_directory_path() /
                ("kext-requests-hibernate." + std::to_string(::getpid()));
    std::filesystem::remove(published);
    platform::diskarb::setHibernateCheckFile(published);
  }
  void TearDown() override {
    // Both overrides are global, so they are reset here; otherwise a later test would inherit this
    // bundle and file.
    Bundle::setMainBundle(nullptr);
    platform::diskarb::setHibernateCheckFile(std::nullopt);
    std::filesystem::remove(published);
  }

  // The hibernation check as the helper publishes it; none: not published.
  void publish(std::optional<const char*> text) {
    // A value writes the file and none deletes it; an unchanged write and a missing file both
    // reach the code through the same path.
    if (text)
      std::ofstream(published) << *text;
    else
      std::filesystem::remove(published);
  }

  // The install state a result holds; none for a refusal.
  static std::optional<KernelInstallState> stateOf(const InstallStateResult& result) {
    // Flattens the result so that a refusal compares as none and any KernelInstallState compares
    // by value.
    if (!result.ok()) return std::nullopt;
    return result.value();
  }

  std::filesystem::path published;

  // Collects the lines the code logs while the fixture lives; the hasLine and hasLineStartingWith
  // checks read it.
  Capture capture;
  // A new scripted helper for every test. Every Controller and Delegate built in a test shares its
  // factory, so queued outcomes and recorded calls are counted across all of them.
  std::shared_ptr<H> helper = H::create();
};

// ---- mount log ----

TEST_F(KextRequestsTest, MountLogReplies) {
  struct Case {
    const char* name;
    H::Outcome outcome;
    std::optional<std::string> log;  // none: XPCConnectionError
  };
  // Whether there is text decides the result, not the status. Text with status -1 still succeeds,
  // and only a reply with no text (or a broken connection) gives XPCConnectionError.
  const Case cases[] = {
      {"text", H::reply(OptionalString("ntfs: mount failed: dirty volume"), std::int32_t{0}),
       "ntfs: mount failed: dirty volume"},
      {"text with a failing status", H::reply(OptionalString("last"), std::int32_t{-1}), "last"},
      {"no text, -1", H::reply(OptionalString(), std::int32_t{-1}), std::nullopt},
      {"connection failure", H::connectionFailure(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome is queued before the request is made, so the scripted helper has it ready when
    // the call arrives.
    helper->enqueue(kMountLog, c.outcome);
    Controller controller(helper->factory());
    // Callers connect first and then ask; the request uses the connection made here.
    controller.connectToHelperTool();
    Waiter<MountLogResult> done;
    controller.getLatestDiskMountLogs([&](const MountLogResult& r) { done(r); });
    auto result = done.wait();
    ASSERT_TRUE(result);
    if (c.log) {
      ASSERT_TRUE(result->ok());
      EXPECT_EQ(result->value(), *c.log);
      // The request leaves the connection open.
      EXPECT_NE(controller.helperToolConnection(), nullptr);
    } else {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error(), KextConfigurationError::XPCConnectionError());
    }
    // Draining lets outstanding replies and invalidations finish before the count is checked, so a
    // second run of the completion would be caught.
    helper->drain();
    EXPECT_EQ(done.count(), 1u);
  }
  // The capture spans every case, so the check only shows that at least one failing case logged
  // the received error.
  EXPECT_TRUE(capture.hasLineStartingWith("XPC Received error: "));
}

TEST_F(KextRequestsTest, MountLogWithoutConnectionFailsOnce) {
  helper->setRefusesConnections(true);
  Controller controller(helper->factory());
  controller.connectToHelperTool();
  Waiter<MountLogResult> done;
  controller.getLatestDiskMountLogs([&](const MountLogResult& r) { done(r); });
  // Waiting zero milliseconds requires the completion to have already run when
  // getLatestDiskMountLogs returned, since there was no connection to wait for.
  auto result = done.wait(0ms);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->error(), KextConfigurationError::XPCConnectionError());
  EXPECT_EQ(done.count(), 1u);
  // The helper recorded no call at all, so the failure came before anything was sent.
  EXPECT_TRUE(helper->calls().empty());
}

// ---- hibernation check ----

TEST_F(KextRequestsTest, HibernateCheckReplies) {
  struct Case {
    const char* name;
    bool value;
    H::Outcome outcome;
    std::optional<KextConfigurationError> error;
  };
  // Any reply carrying a message is a failure, whatever its status: 13 with a message fails, and 0
  // with a message fails too. Only no message with status 0 is success. A broken connection gives
  // XPCConnectionError.
  const Case cases[] = {
      {"off, accepted", false, H::reply(OptionalString(), std::int32_t{0}), std::nullopt},
      {"on, accepted", true, H::reply(OptionalString(), std::int32_t{0}), std::nullopt},
      {"refused with message and errno", false,
       H::reply(OptionalString("sysctlConfigureKextHibernateCheckWithValue failed"),
                std::int32_t{13}),
       KextConfigurationError::CommandFaileWithError(
           "sysctlConfigureKextHibernateCheckWithValue failed")},
      {"message with errno 0 still fails", true, H::reply(OptionalString("x"), std::int32_t{0}),
       KextConfigurationError::CommandFaileWithError("x")},
      {"connection failure", true, H::connectionFailure(),
       KextConfigurationError::XPCConnectionError()},
  };
  // Every case here publishes the opposite value, so each one sends a call, and the recorded count
  // grows by exactly one per case.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper publishes the other value: the new one must be sent.
    publish(c.value ? "0\n" : "1\n");
    helper->enqueue(kSysctl, c.outcome);
    Controller controller(helper->factory());
    controller.connectToHelperTool();
    Waiter<KextConfigurationResult> done;
    controller.sysctlConfigureKextHibernateCheck(
        c.value, [&](const KextConfigurationResult& r) { done(r); });
    auto result = done.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(result->error(), *c.error);
    }
    auto calls = helper->calls(kSysctl);
    ASSERT_EQ(calls.size(), ++sent);
    // The flag arrives as a BOOL argument, 1 for on and 0 for off.
    EXPECT_EQ(std::get<platform::xpc::BOOL>(calls.back().arguments.at(0)), c.value ? 1 : 0);
    // After a successful change the connection is kept open. The failure cases leave the
    // connection unchecked.
    if (!c.error) {
      EXPECT_NE(controller.helperToolConnection(), nullptr);
    }
  }
}

TEST_F(KextRequestsTest, HibernateCheckIsSentOnlyWhenThePublishedValueDiffers) {
  struct Case {
    std::optional<const char*> published;  // none: the helper has not written it
    bool value;
    bool sent;
  };
  // No file counts as off, so asking for off sends nothing and asking for on sends. With a file,
  // the call goes out only when the asked value differs from the written 0 or 1. A garbled file
  // with off asked sends nothing.
  const Case cases[] = {
      {std::nullopt, false, false},  // not written since boot: off, as by default
      {std::nullopt, true, true},   {"0\n", false, false}, {"0\n", true, true},
      {"1\n", true, false},         {"1\n", false, true},  {"garbled", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.published.value_or("no file")) + " -> " + (c.value ? "on" : "off"));
    publish(c.published);
    const auto before = helper->calls(kSysctl).size();
    // An outcome is queued only for cases that must send, so the helper holds nothing for a call
    // that should not happen.
    if (c.sent) helper->enqueue(kSysctl, H::reply(OptionalString(), std::int32_t{0}));
    Controller controller(helper->factory());
    controller.connectToHelperTool();
    Waiter<KextConfigurationResult> done;
    controller.sysctlConfigureKextHibernateCheck(
        c.value, [&](const KextConfigurationResult& r) { done(r); });
    auto result = done.wait();
    ASSERT_TRUE(result);
    // Even when nothing is sent the completion runs, once, and reports success.
    EXPECT_TRUE(result->ok());
    helper->drain();
    // The expected count is measured from before this case, because calls(kSysctl) accumulates
    // over the whole test.
    EXPECT_EQ(helper->calls(kSysctl).size(), before + (c.sent ? 1 : 0));
    EXPECT_EQ(done.count(), 1u);
  }
}

// ---- install state ----

TEST_F(KextRequestsTest, InstallStateFromTheHelpersReply) {
  struct Case {
    std::uint64_t raw;
    std::int32_t kextReturn;
    KernelInstallState state;
  };
  // The state follows raw in table order. Raw 9, which is outside the table, gives failed. The
  // status in the second column only has to show up in the log line checked below.
  const Case cases[] = {
      {0, -603947007, KernelInstallState::internalError},
      {1, -603946989, KernelInstallState::systemPolicy},
      {2, 0, KernelInstallState::loaded},
      {3, -603946994, KernelInstallState::notLoadable},
      {4, -603947006, KernelInstallState::failed},
      {9, 5, KernelInstallState::failed},  // outside the table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    helper->enqueue(kLoad, H::reply(c.raw, c.kextReturn));
    Delegate delegate(helper->factory());
    delegate.connectToHelperTool();
    Waiter<std::optional<KernelInstallState>> done;
    // A refusal becomes none through stateOf, so it would fail the comparison with a concrete
    // state.
    delegate.detectKextInstallState([&](const InstallStateResult& r) { done(stateOf(r)); });
    auto state = done.wait();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, std::optional(c.state));
    // The reply invalidates the delegate's connection once the completion ran.
    helper->drain();
    EXPECT_EQ(delegate.helperToolConnection(), nullptr);
    // The status appears in the log as a decimal number inside quotes.
    EXPECT_TRUE(capture.hasLine(
        "\"OSStatus from KextManagerLoadKextWithURL was: " + std::to_string(c.kextReturn) + "\""));
    auto call = helper->calls(kLoad).back();
    // The first argument is the kext path from the main bundle's settings, which for the built
    // bundle is "fuse".
    EXPECT_EQ(std::get<std::string>(call.arguments.at(0)), "fuse");
  }
  // One invalidation per case shows that every reply ended its own connection.
  EXPECT_EQ(helper->invalidations(), std::size(cases));
}

TEST_F(KextRequestsTest, UnreachableHelperGivesFailed) {
  // A failure on the connection (the interrupted kind leaves the connection
  // usable), and no connection at all.
  helper->enqueue(kLoad, H::connectionFailure(4097));
  Delegate delegate(helper->factory());
  delegate.connectToHelperTool();
  Waiter<std::optional<KernelInstallState>> done;
  delegate.detectKextInstallState([&](const InstallStateResult& r) { done(stateOf(r)); });
  // The result is a nested optional: the outer level means the completion ran, and the inner means
  // it gave a state rather than a refusal. A connection failure therefore gives the state failed,
  // not a refusal.
  ASSERT_EQ(done.wait(), std::optional(std::optional(KernelInstallState::failed)));
  // After the interrupted kind of failure the delegate keeps its connection, as the case comment
  // says.
  EXPECT_NE(delegate.helperToolConnection(), nullptr);
  EXPECT_TRUE(capture.hasLineStartingWith("XPC Received error: "));

  helper->setRefusesConnections(true);
  Delegate unconnected(helper->factory());
  unconnected.connectToHelperTool();
  Waiter<std::optional<KernelInstallState>> none;
  unconnected.detectKextInstallState([&](const InstallStateResult& r) { none(stateOf(r)); });
  // With connections refused, the completion has already run once with failed before
  // detectKextInstallState returns.
  ASSERT_EQ(none.wait(0ms), std::optional(std::optional(KernelInstallState::failed)));
  EXPECT_EQ(none.count(), 1u);
}

TEST_F(KextRequestsTest, ARefusedRequestIsARefusalNotABrokenDriver) {
  struct Case {
    const char* name;
    platform::Error error;
    std::optional<HelperRefusal> refusal;  // none: the state `failed`
  };
  // Only an error named exactly AccessDenied, alone or followed by ": ", becomes a HelperRefusal.
  // The text after ": " becomes its reason, or an empty reason when nothing follows. A longer name
  // that merely begins the same way, a missing service, and a lost helper all give the state
  // failed.
  const Case cases[] = {
      {"polkit said no",
       platform::Error("org.freedesktop.DBus.Error.AccessDenied: Not authorised for "
                       "com.velto.mac.utility.website.ntfs.HelperTool.manage-disks",
                       platform::xpc::kConnectionInvalid),
       HelperRefusal{
           "Not authorised for com.velto.mac.utility.website.ntfs.HelperTool.manage-disks"}},
      {"no reason given", platform::Error("org.freedesktop.DBus.Error.AccessDenied", 4099),
       HelperRefusal{""}},
      {"another error whose name begins alike",
       platform::Error("org.freedesktop.DBus.Error.AccessDeniedElsewhere: x", 4099), std::nullopt},
      {"the helper is not there",
       platform::Error("org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable",
                       4099),
       std::nullopt},
      {"the helper went away", H::connectionFailure(4097), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Here the queued outcome is a bare error, which the scripted helper delivers in place of a
    // reply.
    helper->enqueue(kLoad, c.error);
    Delegate delegate(helper->factory());
    delegate.connectToHelperTool();
    Waiter<InstallStateResult> done;
    delegate.detectKextInstallState([&](const InstallStateResult& r) { done(r); });
    auto result = done.wait();
    ASSERT_TRUE(result);
    if (c.refusal) {
      ASSERT_FALSE(result->ok());
      EXPECT_EQ(result->error(), *c.refusal);
    } else {
      ASSERT_TRUE(result->ok());
      EXPECT_EQ(result->value(), KernelInstallState::failed);
    }
    helper->drain();
    EXPECT_EQ(done.count(), 1u);
  }
  // Nothing remembers a refusal: the next request asks the helper again.
  helper->enqueue(kLoad, H::reply(std::uint64_t{2}, std::int32_t{0}));
  // A new delegate with a fresh connection, to show that nothing about a refusal is kept between
  // requests.
  Delegate delegate(helper->factory());
  delegate.connectToHelperTool();
  Waiter<std::optional<KernelInstallState>> again;
  delegate.detectKextInstallState([&](const InstallStateResult& r) { again(stateOf(r)); });
  EXPECT_EQ(again.wait(), std::optional(std::optional(KernelInstallState::loaded)));
}

// An Info.plist that is an empty dictionary has no kext path setting. The request then completes
// with failed and nothing is sent to the helper.
TEST_F(KextRequestsTest, BundleWithoutKextPathGivesFailedWithoutSending) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "privops-nokext-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  std::filesystem::create_directories(dir / "T.app" / "Contents");
  ASSERT_TRUE(platform::plist::writeFile(dir / "T.app" / "Contents" / "Info.plist",
                                         platform::plist::Dictionary{})
                  .ok());
  // This replaces the main bundle that SetUp installed; TearDown clears it again.
  Bundle::setMainBundle(Bundle::open(dir / "T.app").value());

  Delegate delegate(helper->factory());
  delegate.connectToHelperTool();
  Waiter<std::optional<KernelInstallState>> done;
  delegate.detectKextInstallState([&](const InstallStateResult& r) { done(stateOf(r)); });
  EXPECT_EQ(done.wait(), std::optional(std::optional(KernelInstallState::failed)));
  helper->drain();
  EXPECT_EQ(done.count(), 1u);
  // No load call was recorded, so the missing setting stopped the request before the helper was
  // contacted.
  EXPECT_TRUE(helper->calls(kLoad).empty());
  std::filesystem::remove_all(dir);
}

// ---- loaded extensions ----

TEST_F(KextRequestsTest, LoadedExtensionInfos) {
  platform::plist::Dictionary infos{
      {"org.example.fuse", platform::plist::Dictionary{{"OSBundleStarted", true}}}};
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    H::Outcome outcome;
    std::optional<platform::plist::Dictionary> expected;
    bool invalidated;
  };
  // A reply, with or without a dictionary, ends the connection. A connection failure yields none
  // as well, but leaves the connection in place. An empty reply and a failure therefore give the
  // same value to the completion, and only the connection state tells them apart.
  const Case cases[] = {
      {"all", std::nullopt, H::reply(OptionalDictionary(infos)), infos, true},
      {"one", "org.example.fuse", H::reply(OptionalDictionary(infos)), infos, true},
      {"none in reply", std::nullopt, H::reply(OptionalDictionary()), std::nullopt, true},
      // An undecodable dictionary is a reply the connection rejects.
      {"invalid reply", std::nullopt, H::connectionFailure(4101), std::nullopt, false},
      {"interrupted", std::nullopt, H::connectionFailure(4097), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    helper->enqueue(kInfos, c.outcome);
    Delegate delegate(helper->factory());
    delegate.connectToHelperTool();
    Waiter<std::optional<platform::plist::Dictionary>> done;
    delegate.getLoadedKernelExtensionInfos(
        c.identifier, [&](std::optional<platform::plist::Dictionary> d) { done(std::move(d)); });
    auto got = done.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected);
    helper->drain();
    // The connection is null exactly in the cases marked invalidated.
    EXPECT_EQ(delegate.helperToolConnection() == nullptr, c.invalidated);
    auto call = helper->calls(kInfos).back();
    // The identifier is sent as an OptionalString, with none meaning all loaded extensions.
    EXPECT_EQ(std::get<OptionalString>(call.arguments.at(0)), c.identifier);
  }
}

// A request made in answer to a failure on an invalid connection goes on a
// fresh connection, not on the one that is closing (whose invalidation
// handler has not run yet when the failure is heard).
TEST_F(KextRequestsTest, ARequestAfterAnInvalidConnectionGoesOnAFreshOne) {
  platform::plist::Dictionary infos{{"org.example.fuse", platform::plist::Dictionary{}}};
  // The two outcomes are used in the order they were queued: the first request hears the
  // invalid-connection failure, and the retry gets the dictionary.
  helper->enqueue(kInfos, H::connectionFailure(platform::xpc::kConnectionInvalid));
  helper->enqueue(kInfos, H::reply(OptionalDictionary(infos)));
  Delegate delegate(helper->factory());
  delegate.connectToHelperTool();
  Waiter<std::optional<platform::plist::Dictionary>> first, second;
  delegate.getLoadedKernelExtensionInfos(
      std::nullopt, [&](std::optional<platform::plist::Dictionary> d) {
        first(std::move(d));
        // At once, as a retry would: connect (a no-op while a connection is
        // in use) and ask again.
        delegate.connectToHelperTool();
        // This retry is issued from inside the first completion, while the failed connection has
        // not yet run its invalidation handler.
        delegate.getLoadedKernelExtensionInfos(
            std::nullopt,
            [&](std::optional<platform::plist::Dictionary> d2) { second(std::move(d2)); });
      });
  ASSERT_TRUE(first.wait());
  auto got = second.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<platform::plist::Dictionary>(infos)) << "the retry failed";
  // Two connections show that the retry did not go out on the closing one.
  EXPECT_EQ(helper->connectionsMade(), 2u);
}

TEST_F(KextRequestsTest, ARequestWhoseConnectionAnotherReplyEndedMeanwhileGoesOnAFreshOne) {
  // Callers connect and then ask; the reply to an earlier request, on
  // another thread, may end that connection in between.
  platform::plist::Dictionary infos{{"org.example.fuse", platform::plist::Dictionary{}}};
  helper->enqueue(kInfos, H::reply(OptionalDictionary(infos)));
  Delegate delegate(helper->factory());
  delegate.connectToHelperTool();
  // Invalidating by hand between connecting and asking plays the part of another thread's reply
  // ending the connection.
  delegate.invalidateHelperToolConnection(delegate.helperToolConnection());
  Waiter<std::optional<platform::plist::Dictionary>> got;
  delegate.getLoadedKernelExtensionInfos(
      std::nullopt, [&](std::optional<platform::plist::Dictionary> d) { got(std::move(d)); });
  auto result = got.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::optional<platform::plist::Dictionary>(infos));
  // The second connection was opened by the request itself, since the caller did not reconnect.
  EXPECT_EQ(helper->connectionsMade(), 2u);
}

}  // namespace
