// polkit checks against a stand-in authority on a private bus that never
// answers (an authentication agent that never comes back) unless told to:
// each check ends at its deadline or when its caller leaves, and is then
// cancelled in polkit; all checks share one bus connection; a caller has one
// check pending at most, a user a few and all users together a share of what
// the bus keeps for the connection, beyond which checks are refused as busy,
// not as unauthorised.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "platform/xpc/Polkit.hpp"
#include "tests/support/BusCaller.hpp"
#include "tests/support/PrivateSessionBus.hpp"
#include "tests/support/StandInPolkit.hpp"

namespace platform::xpc::test {
namespace {

using namespace std::chrono_literals;
using quellon::testsupport::BusCaller;
using quellon::testsupport::PrivateSessionBus;
using quellon::testsupport::StandInPolkit;
using Clock = std::chrono::steady_clock;

// The action id sent with every check, which the tests also compare against the action
// StandInPolkit records, so that what was sent and what was seen match.
constexpr const char* kAction = "org.example.test.manage";

// Polls the condition every 10ms and returns true as soon as it holds. It returns false only when
// the condition is still false after the deadline has passed. The condition is tested before the
// clock, so it gets one last try after the final sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = 5s) {
  const auto until = Clock::now() + within;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A check that runs on a thread of its own, as a peer's worker runs it.
struct RunningCheck {
  // The check's outcome. get() may be called only once, so each test reads it after endsWithin has
  // reported the check ended.
  std::future<Result<PolkitAnswer>> result;
  // std::launch::async gives each check its own thread, so a blocking check runs alongside the
  // test. The authority is captured by reference and must outlive this object. A future from
  // std::async blocks in its destructor until the thread ends, so every test makes its callers
  // leave before its RunningChecks go out of scope.
  RunningCheck(PolkitAuthority& authority, std::string name, bool interactive = true,
               PolkitPurpose purpose = PolkitPurpose::Change)
      : result(std::async(std::launch::async, [&authority, name, interactive, purpose] {
          return authority.check(name, kAction, interactive, purpose);
        })) {}
  // Reports whether the check has ended within the time, without taking the result.
  bool endsWithin(std::chrono::milliseconds time) {
    return result.wait_for(time) == std::future_status::ready;
  }
};

class PolkitAuthorityTest : public ::testing::Test {
 protected:
  // bus is already built as a member when this runs, and an empty address means its daemon failed.
  // An ASSERT here stops the test before its body runs.
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    auto started = StandInPolkit::start(bus.address());
    ASSERT_TRUE(started.ok()) << started.error().message;
    polkit = std::move(started).value();
  }

  // Each call connects a new peer with its own unique name. On failure it records a non-fatal
  // failure and returns nullptr, which is why callers ASSERT on the pointer.
  std::unique_ptr<BusCaller> caller() {
    auto connected = BusCaller::connect(bus.address());
    EXPECT_TRUE(connected.ok()) << connected.error().message;
    return connected.ok() ? std::move(connected).value() : nullptr;
  }

  // Scans the cancellations StandInPolkit has recorded for this id.
  bool cancelled(const std::string& cancellationId) const {
    for (const auto& cancel : polkit->cancels())
      if (cancel.cancellationId == cancellationId) return true;
    return false;
  }

  // Returns a copy of the first recorded check for the subject, so the copy stays valid after the
  // recording grows.
  std::optional<StandInPolkit::CheckCall> checkOf(const std::string& subject) const {
    for (const auto& check : polkit->checks())
      if (check.subject == subject) return check;
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so polkit stops while its bus is still running.
  PrivateSessionBus bus;
  std::unique_ptr<StandInPolkit> polkit;
};

// StandInPolkit does not answer here, so only the deadline chosen for interactive or
// non-interactive checks can end each check.
TEST_F(PolkitAuthorityTest, AnUnansweredCheckEndsAtItsDeadlineAndIsCancelled) {
  PolkitLimits limits;
  limits.interactiveTimeout = 900ms;
  limits.nonInteractiveTimeout = 300ms;
  PolkitAuthority authority(bus.address(), limits);
  struct Case {
    bool interactive;
    std::chrono::milliseconds deadline;
    // The flags polkit should receive: 1, polkit's allow-user-interaction bit, for an interactive
    // check, and 0 otherwise.
    std::uint32_t flags;
  };
  for (const Case& c : {Case{true, 900ms, 1}, Case{false, 300ms, 0}}) {
    SCOPED_TRACE(c.interactive ? "interactive" : "not interactive");
    auto peer = caller();
    ASSERT_TRUE(peer);
    const auto started = Clock::now();
    auto answer = authority.check(peer->uniqueName(), kAction, c.interactive);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_FALSE(answer->authorized);
    EXPECT_EQ(answer->reason, kPolkitTimedOut);
    // The bounds bracket the deadline. For the interactive case a check must take at least 900ms
    // and under 3900ms, so one that returns early or waits on a longer timeout fails.
    EXPECT_GE(took, c.deadline);
    EXPECT_LT(took, c.deadline + 3s);

    auto asked = checkOf(peer->uniqueName());
    ASSERT_TRUE(asked) << "polkit was never asked";
    EXPECT_EQ(asked->action, kAction);
    EXPECT_EQ(asked->flags, c.flags);
    EXPECT_FALSE(asked->cancellationId.empty());
    // The cancellation may reach polkit after the answer has returned, so it is polled rather than
    // checked once.
    EXPECT_TRUE(eventually([&] { return cancelled(asked->cancellationId); }))
        << "the check was not cancelled in polkit";
  }
}

TEST_F(PolkitAuthorityTest, ACallerThatLeavesHasItsCheckCancelled) {
  PolkitLimits limits;
  // A 60s deadline means only the caller leaving can end the check inside the 5s wait below.
  limits.interactiveTimeout = 60s;
  PolkitAuthority authority(bus.address(), limits);
  auto peer = caller();
  ASSERT_TRUE(peer);
  const std::string name = peer->uniqueName();
  RunningCheck running(authority, name);
  // Waiting until polkit has seen the check makes the caller leave while the check is pending, not
  // before it is sent.
  ASSERT_TRUE(eventually([&] { return checkOf(name).has_value(); })) << "polkit was never asked";

  peer.reset();  // the caller leaves the bus
  ASSERT_TRUE(running.endsWithin(5s)) << "the check waits on for a caller that has gone";
  auto answer = running.result.get();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_FALSE(answer->authorized);
  EXPECT_EQ(answer->reason, kPolkitCallerLeft);
  // Dereferencing checkOf is sound here, because the wait above proved the check was recorded.
  const std::string id = checkOf(name)->cancellationId;
  EXPECT_TRUE(eventually([&] { return cancelled(id); })) << "the check was not cancelled in polkit";

  // A caller that has already gone is not asked about at all.
  auto gone = authority.check(name, kAction, true);
  // The answer comes without asking polkit again, which the unchanged count of one recorded check
  // confirms.
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_FALSE(gone->authorized);
  EXPECT_EQ(gone->reason, kPolkitCallerLeft);
  EXPECT_EQ(polkit->checks().size(), 1u);
}

// With default limits, two rounds of eight sequential checks run, alternating interactive and not.
// An authorised answer carries an empty reason.
TEST_F(PolkitAuthorityTest, AllChecksShareOneBusConnectionAndCarryPolkitsAnswer) {
  PolkitAuthority authority(bus.address());
  struct Case {
    bool authorised;
    std::string reason;
  };
  for (const Case& c : {Case{true, ""}, Case{false, "polkit refused"}}) {
    polkit->answerWith(c.authorised);
    for (int i = 0; i < 8; ++i) {
      auto peer = caller();
      ASSERT_TRUE(peer);
      auto answer = authority.check(peer->uniqueName(), kAction, i % 2 == 0);
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      EXPECT_EQ(answer->authorized, c.authorised);
      EXPECT_EQ(answer->reason, c.reason);
    }
  }
  // Some at once, from callers that stay.
  std::vector<std::unique_ptr<BusCaller>> peers;
  // Four concurrent checks from callers that stay on the bus. polkit still answers false from the
  // last answerWith.
  std::vector<std::unique_ptr<RunningCheck>> running;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(caller());
    ASSERT_TRUE(peers.back());
    running.push_back(std::make_unique<RunningCheck>(authority, peers.back()->uniqueName()));
  }
  for (auto& r : running) {
    ASSERT_TRUE(r->endsWithin(5s));
    auto answer = r->result.get();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_FALSE(answer->authorized);
  }
  // 2 rounds of 8 plus 4 concurrent checks make 20 recorded checks. A single sender means every
  // request came from one bus name.
  EXPECT_EQ(polkit->checks().size(), 20u);
  EXPECT_EQ(polkit->senders().size(), 1u) << "the checks came over more than one connection";
}

TEST_F(PolkitAuthorityTest, OneCheckPerCallerAndAFewPerUserBeyondWhichItIsBusy) {
  PolkitLimits limits;
  limits.interactiveTimeout = 60s;
  limits.pendingPerUser = 3;
  // Every peer connects from this process, so all four belong to the same user. With
  // pendingPerUser at 3, a fourth pending check from any of them is over the bound.
  PolkitAuthority authority(bus.address(), limits);
  std::vector<std::unique_ptr<BusCaller>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(caller());
    ASSERT_TRUE(peers.back());
  }
  RunningCheck first(authority, peers[0]->uniqueName());
  // The first check must be pending before the repeat, or the repeat would not meet it.
  ASSERT_TRUE(eventually([&] { return polkit->checks().size() == 1; }));

  // The same caller again, while its first check is pending.
  auto again = authority.check(peers[0]->uniqueName(), kAction, true);
  // A repeat is refused at once as busy rather than answered, and its message names the caller.
  ASSERT_FALSE(again.ok()) << "a second check of the caller was answered";
  EXPECT_EQ(again.error().code, kPolkitBusy);
  EXPECT_NE(again.error().message.find("busy"), std::string::npos) << again.error().message;
  EXPECT_NE(again.error().message.find(peers[0]->uniqueName()), std::string::npos)
      << again.error().message;

  RunningCheck second(authority, peers[1]->uniqueName());
  RunningCheck third(authority, peers[2]->uniqueName());
  // Three pending checks fill the user's bound of 3.
  ASSERT_TRUE(eventually([&] { return polkit->checks().size() == 3; }));

  // A fourth caller of the same user.
  auto fourth = authority.check(peers[3]->uniqueName(), kAction, true);
  ASSERT_FALSE(fourth.ok()) << "a check beyond the user's bound was answered";
  EXPECT_EQ(fourth.error().code, kPolkitBusy);
  // The user appears in the message as "uid" and the process's numeric uid.
  const std::string uid = "uid " + std::to_string(::getuid());
  EXPECT_NE(fourth.error().message.find("busy: " + uid), std::string::npos)
      << fourth.error().message;
  // The count stays at 3, so the bound is enforced before polkit is asked.
  EXPECT_EQ(polkit->checks().size(), 3u) << "polkit was asked beyond the bound";

  // One leaves: its place is free again.
  peers[2].reset();
  ASSERT_TRUE(third.endsWithin(5s));
  // peers[3] was refused before and now gets through, becoming the fourth recorded check.
  RunningCheck now(authority, peers[3]->uniqueName());
  EXPECT_TRUE(eventually([&] { return polkit->checks().size() == 4; }))
      << "the freed place was not given to the next check";

  // Clearing peers ends first, second and now. Together with third, that makes the four
  // cancellations awaited below.
  peers.clear();
  for (RunningCheck* r : {&first, &second, &now}) {
    ASSERT_TRUE(r->endsWithin(5s));
    auto answer = r->result.get();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->reason, kPolkitCallerLeft);
  }
  EXPECT_TRUE(eventually([&] { return polkit->cancels().size() == 4; }));
}

// Every pending check is a reply the bus keeps for the one shared
// connection, and the bus keeps only so many (the system bus 128; here 16).
// The callers are all of this test's user, so the bound per user is set high:
// they stand for many users.
TEST(PolkitAuthority, ChecksOfAllUsersAreBoundedWithRoomKeptForQuickChecksAndCancels) {
  // The bus keeps at most 16 pending replies per connection. pendingInAll of 7 leaves 9 of them
  // unused by checks, and askingInAll of 4 is a smaller bound inside those 7.
  PrivateSessionBus bus(PrivateSessionBus::Limits{{"max_replies_per_connection", 16}});
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto polkit = StandInPolkit::start(bus.address());
  ASSERT_TRUE(polkit.ok()) << polkit.error().message;
  PolkitLimits limits;
  limits.interactiveTimeout = 60s;
  limits.nonInteractiveTimeout = 60s;
  limits.pendingPerUser = 100;
  limits.pendingInAll = 7;
  limits.askingInAll = 4;
  PolkitAuthority authority(bus.address(), limits);

  std::vector<std::unique_ptr<BusCaller>> peers;
  std::vector<std::unique_ptr<RunningCheck>> running;
  // Connects a caller and keeps it in peers, so it stays on the bus while its check runs.
  auto start = [&](bool interactive, PolkitPurpose purpose) {
    auto peer = BusCaller::connect(bus.address());
    EXPECT_TRUE(peer.ok()) << peer.error().message;
    const std::string name = (*peer)->uniqueName();
    peers.push_back(std::move(peer).value());
    running.push_back(std::make_unique<RunningCheck>(authority, name, interactive, purpose));
  };
  // Waits until StandInPolkit has recorded exactly n checks.
  auto sent = [&](std::size_t n) {
    return eventually([&] { return (*polkit)->checks().size() == n; });
  };
  // The ASSERTs inside this lambda return only from the lambda, not from the test.
  auto busyNow = [&](bool interactive, PolkitPurpose purpose, const std::string& says) {
    auto peer = BusCaller::connect(bus.address());
    ASSERT_TRUE(peer.ok()) << peer.error().message;
    auto answer = authority.check((*peer)->uniqueName(), kAction, interactive, purpose);
    ASSERT_FALSE(answer.ok()) << "a check beyond the bound was answered";
    EXPECT_EQ(answer.error().code, kPolkitBusy);
    EXPECT_NE(answer.error().message.find(says), std::string::npos) << answer.error().message;
  };

  // Checks that may wait for a person fill only their share...
  for (int i = 0; i < 4; ++i) start(true, PolkitPurpose::Change);
  ASSERT_TRUE(sent(4));
  // Four interactive Change checks fill askingInAll, so a fifth of that kind is busy and its
  // message gives the count of 4.
  busyNow(true, PolkitPurpose::Change, "busy: 4 authorisations that may ask a user");
  // ...and the rest is kept for reading state and for checks that do not ask.
  start(true, PolkitPurpose::ReadState);
  start(false, PolkitPurpose::Change);
  start(false, PolkitPurpose::ReadState);
  ASSERT_TRUE(sent(7));
  // At 7 pending, even a ReadState check is busy, whether interactive or not.
  for (bool interactive : {true, false})
    busyNow(interactive, PolkitPurpose::ReadState, "busy: 7 authorisations are pending");
  EXPECT_EQ((*polkit)->checks().size(), 7u) << "polkit was asked beyond the bound";

  // Every caller leaves: every check is cancelled, none turned away by the bus.
  peers.clear();
  for (auto& r : running) {
    // Each check must end with the caller gone, not with an error from the shared connection.
    ASSERT_EQ(r->result.wait_for(5s), std::future_status::ready);
    auto answer = r->result.get();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->reason, kPolkitCallerLeft);
  }
  EXPECT_TRUE(eventually([&] { return (*polkit)->cancels().size() == 7; }))
      << (*polkit)->cancels().size() << " of 7 checks were cancelled";

  // polkit answered the cancelled checks: their places are free again.
  (*polkit)->answerWith(true);
  // Seven sequential checks from fresh callers must all be authorised, so none of them is turned
  // away as busy.
  for (int i = 0; i < 7; ++i) {
    auto peer = BusCaller::connect(bus.address());
    ASSERT_TRUE(peer.ok()) << peer.error().message;
    auto answer = authority.check((*peer)->uniqueName(), kAction, true);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_TRUE(answer->authorized);
  }
}

// When the bus itself turns a check away for one of its limits (pending
// replies, match rules), the check is busy, not refused or unanswerable, and
// the checks already pending on the shared connection carry on.
TEST(PolkitAuthority, TheBusTurningACheckAwayMakesItBusyAndSparesTheOthers) {
  struct Case {
    // Each case sets one bus limit to 3 on a fresh bus.
    const char* limit;
  };
  for (const Case& c :
       {Case{"max_replies_per_connection"}, Case{"max_match_rules_per_connection"}}) {
    SCOPED_TRACE(c.limit);
    PrivateSessionBus bus(PrivateSessionBus::Limits{{c.limit, 3}});
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    auto polkit = StandInPolkit::start(bus.address());
    ASSERT_TRUE(polkit.ok()) << polkit.error().message;
    PolkitLimits limits;
    limits.interactiveTimeout = 60s;
    // The authority's own bounds are set to 100, so only the bus limit can refuse the fourth
    // check.
    limits.pendingPerUser = 100;
    limits.pendingInAll = 100;
    limits.askingInAll = 100;
    PolkitAuthority authority(bus.address(), limits);

    std::vector<std::unique_ptr<BusCaller>> peers;
    std::vector<std::unique_ptr<RunningCheck>> running;
    for (int i = 0; i < 3; ++i) {
      auto peer = BusCaller::connect(bus.address());
      ASSERT_TRUE(peer.ok()) << peer.error().message;
      peers.push_back(std::move(peer).value());
      running.push_back(std::make_unique<RunningCheck>(authority, peers.back()->uniqueName()));
    }
    // Three pending checks reach the bus limit of 3.
    ASSERT_TRUE(eventually([&] { return (*polkit)->checks().size() == 3; }));

    auto fourth = BusCaller::connect(bus.address());
    ASSERT_TRUE(fourth.ok()) << fourth.error().message;
    // The bus turns this check away, and the authority reports kPolkitBusy rather than
    // unreachable.
    auto answer = authority.check((*fourth)->uniqueName(), kAction, true);
    ASSERT_FALSE(answer.ok()) << "a check beyond the bus's limit was answered";
    EXPECT_EQ(answer.error().code, kPolkitBusy) << answer.error().message;
    EXPECT_NE(answer.error().message.find("busy"), std::string::npos) << answer.error().message;

    peers.clear();
    for (auto& r : running) {
      ASSERT_TRUE(r->endsWithin(5s));
      auto left = r->result.get();
      // The pending checks still end with the caller gone, which shows the refusal did not break
      // their connection.
      ASSERT_TRUE(left.ok()) << "a pending check lost its connection: " << left.error().message;
      EXPECT_EQ(left->reason, kPolkitCallerLeft);
    }
    EXPECT_EQ((*polkit)->senders().size(), 1u) << "the shared connection was replaced";
  }
}

TEST(PolkitAuthority, ABrokenConnectionIsOpenedAgainForTheNextCheck) {
  // mkdtemp replaces the Xs and creates the folder. The socket path inside it is fixed, so each
  // restarted bus listens at the address the authority was built with.
  char folder[] = "/tmp/quellon-polkit-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string socket = std::string(folder) + "/bus";
  const std::string address = "unix:path=" + socket;
  PolkitAuthority authority(address);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("bus started " + std::to_string(round + 1) + " times");
    ::unlink(socket.c_str());
    auto bus = std::make_unique<PrivateSessionBus>(address);
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    auto polkit = StandInPolkit::start(address);
    ASSERT_TRUE(polkit.ok()) << polkit.error().message;
    (*polkit)->answerWith(true);
    auto peer = BusCaller::connect(address);
    ASSERT_TRUE(peer.ok()) << peer.error().message;
    // In the second round this succeeds only if the authority opened a new connection after the
    // first bus stopped.
    auto answer = authority.check((*peer)->uniqueName(), kAction, false);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_TRUE(answer->authorized);
    // The caller and StandInPolkit leave before the daemon stops.
    peer->reset();
    polkit->reset();
    bus.reset();  // the shared connection breaks
  }
  ::unlink(socket.c_str());
  ::rmdir(folder);
}

TEST(PolkitAuthority, ChecksThatCannotBeMadeAreErrorsNotRefusals) {
  // No StandInPolkit is started on this bus, so no one owns polkit's name.
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  auto peer = BusCaller::connect(bus.address());
  ASSERT_TRUE(peer.ok()) << peer.error().message;
  PolkitAuthority authority(bus.address());
  struct Case {
    std::string name;
    std::string says;
  };
  // The peer's own valid unique name fails because polkit cannot be reached. The other three are
  // rejected before asking: a well-known name, a unique-looking name followed by quotes and
  // match-rule text, and an empty name.
  const Case cases[] = {
      {(*peer)->uniqueName(), "polkit could not be asked"},  // nobody owns polkit's name
      {"org.example.NotUnique", "not a unique bus name"},
      {":1.2',arg0='x", "not a unique bus name"},
      {"", "not a unique bus name"},
  };
  for (const auto& c : cases) {
    auto answer = authority.check(c.name, kAction, false);
    ASSERT_FALSE(answer.ok()) << c.name;
    // Every case is reported as kPolkitUnreachable, never as an unauthorised answer.
    EXPECT_EQ(answer.error().code, kPolkitUnreachable) << c.name;
    EXPECT_NE(answer.error().message.find(c.says), std::string::npos) << answer.error().message;
  }
}

}  // namespace
}  // namespace platform::xpc::test
