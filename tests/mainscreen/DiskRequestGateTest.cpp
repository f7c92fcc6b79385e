// One disk request per kind at a time: a second one waits its turn, and a
// request that never answers (its disk has gone) does not block the kind.
#include "app/ui/main/DiskRequestGate.hpp"

#include <gtest/gtest.h>

#include "tests/ui_support/UiTest.hpp"

namespace {

using Gate = ui::DiskRequestGate;
using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::string> started;
  std::map<std::string, Gate::Release> releases;
  Gate::Start start(const std::string& name) {
    return [this, name](Gate::Release release) {
      started.push_back(name);
      releases[name] = std::move(release);
    };
  }
};

void settle() {
  uitest::runUntil([] { return false; }, 30ms);
}

TEST(DiskRequestGate, ASecondRequestOfAKindWaitsForTheFirstsAnswer) {
  Gate gate;
  Recorder r;
  gate.run(Gate::Kind::Unmount, "sdb1", r.start("first"));
  gate.run(Gate::Kind::Unmount, "sdc1", r.start("second"));
  gate.run(Gate::Kind::Mount, "sdc1", r.start("mount"));  // another kind: not held up
  EXPECT_EQ(r.started, (std::vector<std::string>{"first", "mount"}));
  EXPECT_EQ(gate.waiting(Gate::Kind::Unmount), 1u);

  r.releases["first"]();
  r.releases["first"]();  // a second release of the same request changes nothing
  ASSERT_TRUE(uitest::runUntil([&] { return r.started.size() == 3; }));
  settle();
  EXPECT_EQ(r.started, (std::vector<std::string>{"first", "mount", "second"}));
  EXPECT_TRUE(gate.isPending(Gate::Kind::Unmount));
  r.releases["second"]();
  EXPECT_TRUE(uitest::runUntil([&] { return !gate.isPending(Gate::Kind::Unmount); }));
}

TEST(DiskRequestGate, ARequestForAGoneDiskOrOneThatNeverAnswersIsGivenUp) {
  Gate gate;
  Recorder r;
  gate.run(Gate::Kind::Mount, "sdb1", r.start("gone"));
  gate.run(Gate::Kind::Mount, "sdb1", r.start("gone too"));
  gate.run(Gate::Kind::Mount, "sdc1", r.start("next"));
  gate.forget("sdb1");
  EXPECT_EQ(r.started, (std::vector<std::string>{"gone", "next"}));
  // The late answer of the given-up request does not end the next one.
  r.releases["gone"]();
  settle();
  EXPECT_TRUE(gate.isPending(Gate::Kind::Mount));

  gate.setTimeout(50ms);
  gate.run(Gate::Kind::Rename, "sdd1", r.start("silent"));
  gate.run(Gate::Kind::Rename, "sde1", r.start("after silence"));
  ASSERT_TRUE(uitest::runUntil([&] { return r.started.back() == "after silence"; }, 2s));
}

}  // namespace
