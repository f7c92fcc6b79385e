// What the interface tests on the real stack share: root with udisks2 and the
// system bus (no scripted disk backend), this build's helper on its private
// bus, and a bundle whose settings name this build's checker and formatter.
#pragma once

#include <memory>

#include "tests/application/AppTestEnvironment.hpp"
#include "tests/support/HelperTestBus.hpp"

namespace apptest {

class RealStackAppTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets the requests still on their way (a remount after a repair) finish
  // here, not in the next test: the request gate is the application's.
  static void waitForPendingRequests();

  std::unique_ptr<quellon::testsupport::HelperTestBus> helperBus;
};

}  // namespace apptest
