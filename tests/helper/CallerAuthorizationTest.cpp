// Which callers the helper serves without asking polkit, and which action
// each operation needs.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "helper/CallerAuthorization.hpp"
#include "helper/OperationRisk.hpp"
#include "shared/HelperToolProtocol.hpp"
#include "tests/support/BusCaller.hpp"
#include "tests/support/PrivateSessionBus.hpp"
#include "tests/support/StandInPolkit.hpp"

namespace helper::test {
namespace {

TEST(CallerAuthorization, RootIsServedAndOthersAreRefusedOffTheSystemBusWithoutPolkit) {
  // The actions are names polkit does not know: asking it would fail with
  // another message than the ones expected below.
  PolkitCallerAuthorization authorization({"test.unknown.read", "test.unknown.change"});
  struct Case {
    Caller caller;
    bool served;
  };
  const Case cases[] = {
      {{":1.7", 0, 100, /*onSystemBus=*/false}, true},
      {{":1.7", 0, 100, /*onSystemBus=*/true}, true},
      {{":1.8", 1000, 200, /*onSystemBus=*/false}, false},
      {{":1.9", 65534, 300, /*onSystemBus=*/false}, false},
  };
  for (const auto& c : cases) {
    for (OperationRisk risk : {OperationRisk::ReadState, OperationRisk::ChangeSystem}) {
      auto result = authorization.authorize(c.caller, risk);
      EXPECT_EQ(result.ok(), c.served) << "uid " << c.caller.uid;
      if (!result.ok()) {
        EXPECT_NE(result.error().message.find("uid " + std::to_string(c.caller.uid)),
                  std::string::npos)
            << result.error().message;
        EXPECT_NE(result.error().message.find("only root is served"), std::string::npos)
            << result.error().message;
      }
    }
  }
}

// On a private bus whose polkit is a stand-in (as if it were the system
// bus): what the helper makes of polkit's answers, of a check that times
// out, and of one that is not made because the caller already waits.
TEST(CallerAuthorization, TellsARefusalFromABusyOrUnansweredCheck) {
  using namespace std::chrono_literals;
  quellon::testsupport::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto polkit = quellon::testsupport::StandInPolkit::start(bus.address());
  ASSERT_TRUE(polkit.ok()) << polkit.error().message;
  platform::xpc::PolkitLimits limits;
  limits.interactiveTimeout = 500ms;
  auto authority = std::make_shared<platform::xpc::PolkitAuthority>(bus.address(), limits);
  PolkitCallerAuthorization authorization({"test.read", "test.change"}, authority);

  struct Case {
    std::optional<bool> polkitAnswers;
    bool served;
    std::string says;
  };
  const Case cases[] = {
      {true, true, ""},
      {false, false, "is not authorised for test.change: polkit refused"},
      {std::nullopt, false,
       "is not authorised for test.change: the authorisation request timed out"},
  };
  for (const auto& c : cases) {
    (*polkit)->answerWith(c.polkitAnswers);
    auto peer = quellon::testsupport::BusCaller::connect(bus.address());
    ASSERT_TRUE(peer.ok()) << peer.error().message;
    const Caller caller{(*peer)->uniqueName(), 1000, 200, /*onSystemBus=*/true};
    auto result = authorization.authorize(caller, OperationRisk::ChangeSystem);
    EXPECT_EQ(result.ok(), c.served) << c.says;
    if (result.ok()) continue;
    EXPECT_EQ(result.error().code, EACCES);
    EXPECT_NE(result.error().message.find("uid 1000 (" + caller.busName + ") " + c.says),
              std::string::npos)
        << result.error().message;
  }

  // While one check of a caller is pending, a second is not made: busy.
  limits.interactiveTimeout = 60s;
  authority = std::make_shared<platform::xpc::PolkitAuthority>(bus.address(), limits);
  PolkitCallerAuthorization patient({"test.read", "test.change"}, authority);
  (*polkit)->answerWith(std::nullopt);
  auto peer = quellon::testsupport::BusCaller::connect(bus.address());
  ASSERT_TRUE(peer.ok()) << peer.error().message;
  const Caller caller{(*peer)->uniqueName(), 1000, 200, /*onSystemBus=*/true};
  const std::size_t before = (*polkit)->checks().size();
  auto first = std::async(std::launch::async,
                          [&] { return patient.authorize(caller, OperationRisk::ReadState); });
  for (int i = 0; i < 500 && (*polkit)->checks().size() == before; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ((*polkit)->checks().size(), before + 1) << "polkit was never asked";
  auto second = patient.authorize(caller, OperationRisk::ReadState);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, EBUSY);
  EXPECT_NE(second.error().message.find("could not be authorised for test.read: busy"),
            std::string::npos)
      << second.error().message;
  peer->reset();  // the caller leaves: its pending check ends
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  auto ended = first.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().code, EACCES);
  EXPECT_NE(ended.error().message.find("the caller left the bus"), std::string::npos)
      << ended.error().message;
}

TEST(OperationRisk, OnlyOperationsThatChangeNothingNeedTheLowRiskAction) {
  const std::set<std::string> readState = {
      "getVersionWithReply:",
      "getLoadedKernelExtensionInfosWithBundleIdentifier:reply:",
      "getLatestDiskMountLogsWithReply:",
      "checkFilterInstalledFSDriversWithList:reply:",
      "revealFSDir:",
  };
  std::set<std::string> seen;
  for (const auto& method : shared::helperToolInterface()->methods()) {
    const bool low = readState.count(method.selector) != 0;
    EXPECT_EQ(riskOfOperation(method.selector),
              low ? OperationRisk::ReadState : OperationRisk::ChangeSystem)
        << method.selector;
    if (low) seen.insert(method.selector);
  }
  EXPECT_EQ(seen, readState) << "a low-risk selector is not an operation of the interface";
  // A selector the helper does not know needs the stronger action.
  EXPECT_EQ(riskOfOperation("getVersionWithReply"), OperationRisk::ChangeSystem);
  EXPECT_EQ(riskOfOperation(""), OperationRisk::ChangeSystem);
}

TEST(OperationRisk, AskingForTheDriverWhileItIsThereOnlyReadsItsState) {
  struct Case {
    const char* selector;
    bool driverAvailable;
    OperationRisk risk;
  };
  const Case cases[] = {
      {"loadInstalledKernelExtensionAtPath:reply:", true, OperationRisk::ReadState},
      {"loadInstalledKernelExtensionWithBundleId:reply:", true, OperationRisk::ReadState},
      {"loadInstalledKernelExtensionAtPath:reply:", false, OperationRisk::ChangeSystem},
      {"loadInstalledKernelExtensionWithBundleId:reply:", false, OperationRisk::ChangeSystem},
      // Whatever the driver's state, the others keep the risk of their selector.
      {"sysctlConfigureKextHibernateCheckWithValue:reply:", true, OperationRisk::ChangeSystem},
      {"formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:", true,
       OperationRisk::ChangeSystem},
      {"getVersionWithReply:", false, OperationRisk::ReadState},
      {"loadInstalledKernelExtensionAtPath:", true, OperationRisk::ChangeSystem},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto available = [&] {
      ++asked;
      return c.driverAvailable;
    };
    EXPECT_EQ(riskOfOperation(c.selector, available), c.risk)
        << c.selector << " with the driver " << (c.driverAvailable ? "there" : "missing");
    // The kernel's list is read only for the operations that load the driver.
    EXPECT_EQ(asked, loadsDriver(c.selector) ? 1 : 0) << c.selector;
  }
  EXPECT_EQ(riskOfOperation("loadInstalledKernelExtensionAtPath:reply:", nullptr),
            OperationRisk::ChangeSystem);
}

}  // namespace
}  // namespace helper::test
