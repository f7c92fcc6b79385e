// Which callers the helper serves without asking polkit, and which action
// each operation needs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "helper/CallerAuthorization.hpp"
#include "helper/OperationRisk.hpp"
#include "shared/HelperToolProtocol.hpp"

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
