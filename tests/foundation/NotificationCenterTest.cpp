/*
 * Exercises the in-process notification center: observers registered with a name and an optional
 * object filter, posts that carry an optional object and a userInfo dictionary, and observers that
 * change the observer list from inside a running post. Each test records delivery through
 * callbacks that append or assign, so the center must call matching observers synchronously and in
 * registration order.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <thread>

using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::foundation::ObserverToken;
namespace plist = platform::plist;

// Post by post: disk4 reaches all three observers. disk5 skips the first, whose object filter is
// disk4. A post without an object also skips it and gives any:none. "other" reaches only the
// empty-name observer, so an empty name matches every name.
TEST(NotificationCenter, ObserversAreFilteredByNameAndObject) {
  NotificationCenter center;
  std::vector<std::string> calls;
  center.addObserver("diskEjectNotification", plist::Value("disk4"),
                     [&](const Notification& n) { calls.push_back("disk4:" + n.name); });
  center.addObserver("diskEjectNotification", std::nullopt, [&](const Notification& n) {
    calls.push_back("any:" + (n.object ? *n.object->string() : std::string("none")));
  });
  center.addObserver("", std::nullopt,
                     [&](const Notification& n) { calls.push_back("all:" + n.name); });

  center.post("diskEjectNotification", plist::Value("disk4"));
  center.post("diskEjectNotification", plist::Value("disk5"));
  center.post("diskEjectNotification");
  center.post("other", plist::Value("disk4"), {{"k", plist::Value(1)}});
  const std::vector<std::string> expected{
      "disk4:diskEjectNotification", "any:disk4", "all:diskEjectNotification", "any:disk5",
      "all:diskEjectNotification",   "any:none",  "all:diskEjectNotification", "all:other"};
  EXPECT_EQ(calls, expected);
}

// The observer runs on the posting thread before post returns, so the id it records must equal the
// poster's.
TEST(NotificationCenter, UserInfoAndThreadOfPoster) {
  NotificationCenter center;
  std::thread::id seen;
  plist::Dictionary info;
  center.addObserver("n", std::nullopt, [&](const Notification& n) {
    seen = std::this_thread::get_id();
    info = n.userInfo;
  });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    center.post("n", std::nullopt, {{"bsdName", plist::Value("disk2s1")}});
  });
  t.join();
  EXPECT_EQ(seen, poster);
  EXPECT_EQ(info.at("bsdName"), plist::Value("disk2s1"));
}

// A removal made during a post takes effect at once, so second never runs. An observer added
// during the post first runs on the next post, after third.
TEST(NotificationCenter, ObserversChangedDuringAPost) {
  NotificationCenter center;
  std::vector<std::string> calls;
  ObserverToken second{};
  ObserverToken self{};
  self = center.addObserver("n", std::nullopt, [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(self);    // removes itself
    center.removeObserver(second);  // and one that has not run yet
    center.addObserver("n", std::nullopt, [&](const Notification&) { calls.push_back("added"); });
  });
  second = center.addObserver("n", std::nullopt,
                              [&](const Notification&) { calls.push_back("second"); });
  center.addObserver("n", std::nullopt, [&](const Notification&) { calls.push_back("third"); });

  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  calls.clear();
  center.post("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"third", "added"}));
  center.removeObserver(ObserverToken{});  // unknown tokens are ignored
}

// Posting from inside an observer nests: depth 1 posts again, depth 2 posts again, and depth 3
// stops. The center must therefore allow reentrant posts on one thread.
TEST(NotificationCenter, ObserverMayPostAgain) {
  NotificationCenter center;
  int depth = 0;
  center.addObserver("n", std::nullopt, [&](const Notification&) {
    if (++depth < 3) center.post("n");
  });
  center.post("n");
  EXPECT_EQ(depth, 3);
}
