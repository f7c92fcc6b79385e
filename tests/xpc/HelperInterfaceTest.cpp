// The helper's interface table and the proxy/exported-object machinery,
// carried through a loopback sender that checks every message against the
// table (no bus involved).
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "platform/xpc/Interface.hpp"
#include "platform/xpc/RemoteProxy.hpp"
#include "shared/HelperToolProtocol.hpp"

namespace {

using platform::xpc::MethodDescriptor;
using platform::xpc::WireValues;
using shared::HelperToolProtocol;

// Each colon-ended piece of the selector is capitalised and the pieces are joined with the colons
// dropped: checkDisk:forDiskIdentifier:reply: gives CheckDisk + ForDiskIdentifier + Reply; inner
// capitals such as FS are kept, and a selector without a colon is just capitalised.
TEST(MemberNames, ComeFromTheSelectorsPieces) {
  EXPECT_EQ(platform::xpc::memberNameForSelector("getVersionWithReply:"), "GetVersionWithReply");
  EXPECT_EQ(platform::xpc::memberNameForSelector("checkDisk:forDiskIdentifier:reply:"),
            "CheckDiskForDiskIdentifierReply");
  EXPECT_EQ(platform::xpc::memberNameForSelector("revealFSDir:"), "RevealFSDir");
  EXPECT_EQ(platform::xpc::memberNameForSelector("run"), "Run");
}

TEST(HelperInterface, HasTheEighteenOperationsInOrderWithTheirWireShapes) {
  struct Row {
    const char* selector;
    const char* arguments;
    const char* reply;  // nullptr: no reply block
  };
  // The signature letters follow the kinds: s is a string, i a 32-bit integer, t a 64-bit unsigned
  // integer, y a byte (the BOOL arguments), as a list of strings, and (bs) appears wherever the
  // protocol takes or replies with an optional string. Row order must be the table's order.
  const std::vector<Row> rows = {
      {"getVersionWithReply:", "", "(bs)"},
      {"loadInstalledKernelExtensionAtPath:reply:", "s", "ti"},
      {"getLoadedKernelExtensionInfosWithBundleIdentifier:reply:", "(bs)", "(bay)"},
      {"loadInstalledKernelExtensionWithBundleId:reply:", "s", "ti"},
      {"checkDiskWithExecutablePath:forDiskIdentifier:reply:", "ss", "(bs)i"},
      {"formatNTFSDiskWithExecutablePath:forDiskIdentifier:newName:reply:", "sss", "(bs)i"},
      {"formatDiskWithExecutablePath:forDiskIdentifier:fileSystem:newName:hasLeaf:reply:", "ssisy",
       "(bs)i"},
      {"uninstallKextAndFileSystem:andFileSytemBundlePath:reply:", "ss", "i"},
      {"empiricalTestForFullDiskAccessWithCommand:withParams:reply:", "sas", "b"},
      {"mountDiskWithMountNTFSExecutablePath:forDiskIdentifier:withMountOptions:atMountPoint:"
       "reply:",
       "ssss", "(bs)i"},
      {"unmountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:", "ss", "(bs)i"},
      {"mountDiskWithDiskUtilExecutablePath:forDiskIdentifier:reply:", "ss", "(bs)i"},
      {"renameUnmountedVolumeWithDiskUtilExecutablePath:forDiskIdentifier:toNewName:reply:", "sss",
       "(bs)i"},
      {"sysctlConfigureKextHibernateCheckWithValue:reply:", "y", "(bs)i"},
      {"getLatestDiskMountLogsWithReply:", "", "(bs)i"},
      {"checkFilterInstalledFSDriversWithList:reply:", "as", "as"},
      {"revealFSDir:", "as", nullptr},
      {"addLinkPath:forDiskPath:", "ss", nullptr},
  };
  const auto& methods = shared::helperToolInterface()->methods();
  // The sizes are asserted first so the indexed loop below never reads past the table; an added or
  // removed operation fails here.
  ASSERT_EQ(methods.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names the selector in every failure reported during this iteration.
    SCOPED_TRACE(rows[i].selector);
    EXPECT_EQ(methods[i].selector, rows[i].selector);
    EXPECT_EQ(platform::xpc::signatureOf(methods[i].arguments), rows[i].arguments);
    if (rows[i].reply == nullptr) {
      EXPECT_FALSE(methods[i].reply.has_value());
    } else {
      // ASSERT stops the test before an empty reply optional is dereferenced.
      ASSERT_TRUE(methods[i].reply.has_value());
      EXPECT_EQ(platform::xpc::signatureOf(*methods[i].reply), rows[i].reply);
    }
  }
}

// Every text and list argument of the helper is bounded by what its
// operation can use; none is left at the general default.
TEST(HelperInterface, EveryArgumentIsBoundedByWhatItsOperationCanUse) {
  using platform::xpc::WireKind;
  for (const auto& m : shared::helperToolInterface()->methods()) {
    SCOPED_TRACE(m.selector);
    // One bound per argument, indexed like the arguments, so bounds[i] belongs to arguments[i].
    ASSERT_EQ(m.bounds.size(), m.arguments.size());
    for (std::size_t i = 0; i < m.arguments.size(); ++i) {
      SCOPED_TRACE(i);
      const WireKind kind = m.arguments[i];
      // Only text, optional-text and list kinds are checked; integer and byte arguments are
      // skipped.
      if (kind != WireKind::String && kind != WireKind::MaybeString && kind != WireKind::Strings)
        continue;
      // Every text bound lies in 1..PATH_MAX bytes, and a list must also allow 1..32 items.
      EXPECT_GT(m.bounds[i].bytes, 0u);
      EXPECT_LE(m.bounds[i].bytes, static_cast<std::size_t>(PATH_MAX));
      if (kind == WireKind::Strings) {
        EXPECT_GT(m.bounds[i].items, 0u);
        EXPECT_LE(m.bounds[i].items, 32u);
      }
    }
  }
}

// An exported object that records what arrives and replies with set values.
class RecordingHelper final : public HelperToolProtocol {
 public:
  // One entry per delivered call, in arrival order, compared as a whole at the end of the proxy
  // test.
  std::vector<std::string> calls;

  void getVersionWithReply(VersionReply r) override {
    calls.push_back("version");
    // Replying with no version checks that an absent optional string crosses the wire as absent.
    r(std::nullopt);
  }
  void loadInstalledKernelExtensionAtPath(std::string p, KextLoadReply r) override {
    calls.push_back("loadAt " + p);
    // UINT64_MAX and a 32-bit pattern with its top bit set, which is negative as int32_t, check
    // that neither value is truncated or sign-mangled on the way back.
    r(UINT64_MAX, static_cast<std::int32_t>(0xdc008013u));
  }
  void getLoadedKernelExtensionInfosWithBundleIdentifier(OptionalString id,
                                                         KextInfosReply r) override {
    // The absent bundle identifier is recorded as (nil), which the expected call list relies on.
    calls.push_back("infos " + id.value_or("(nil)"));
    platform::plist::Dictionary inner{{"OSBundleStarted", platform::plist::Value(true)},
                                      {"Size", platform::plist::Value(42)}};
    // A nested dictionary reply; the test reads Size back as 42 through both levels.
    r(platform::plist::Dictionary{{"a.b", platform::plist::Value(inner)}});
  }
  void loadInstalledKernelExtensionWithBundleId(std::string id, KextLoadReply r) override {
    calls.push_back("loadId " + id);
    r(2, 0);
  }
  void checkDiskWithExecutablePath(std::string t, std::string d, OutputReply r) override {
    calls.push_back("check " + t + " " + d);
    r(std::string("out"), -5);
  }
  void formatNTFSDiskWithExecutablePath(std::string t, std::string d, std::string n,
                                        OutputReply r) override {
    calls.push_back("ntfs " + t + " " + d + " " + n);
    // An absent output with a nonzero status, set against the empty but present output of the
    // erase reply, keeps nullopt and the empty string apart.
    r(std::nullopt, 71);
  }
  void formatDiskWithExecutablePath(std::string t, std::string d, std::int32_t fs, std::string n,
                                    BOOL leaf, OutputReply r) override {
    // leaf is printed as its raw number, so the expected call list shows whether the BOOL arrived
    // exactly as sent.
    calls.push_back("erase " + t + " " + d + " " + std::to_string(fs) + " " + n + " " +
                    std::to_string(leaf));
    r(std::string(""), 0);
  }
  void uninstallKextAndFileSystem(std::string k, std::string b, StatusReply r) override {
    calls.push_back("uninstall " + k + " " + b);
    r(1);
  }
  void empiricalTestForFullDiskAccessWithCommand(std::string c, StringArray p,
                                                 GrantedReply r) override {
    calls.push_back("fda " + c + " " + std::to_string(p.size()));
    r(true);
  }
  void mountDiskWithMountNTFSExecutablePath(std::string t, std::string d, std::string o,
                                            std::string m, OutputReply r) override {
    calls.push_back("mountNtfs " + t + " " + d + " " + o + " " + m);
    r(std::string("m"), 0);
  }
  void unmountDiskWithDiskUtilExecutablePath(std::string t, std::string d, OutputReply r) override {
    calls.push_back("unmount " + t + " " + d);
    r(std::string("u"), 0);
  }
  void mountDiskWithDiskUtilExecutablePath(std::string t, std::string d, OutputReply r) override {
    calls.push_back("mount " + t + " " + d);
    r(std::string("m"), 0);
  }
  void renameUnmountedVolumeWithDiskUtilExecutablePath(std::string t, std::string d, std::string n,
                                                       OutputReply r) override {
    calls.push_back("rename " + t + " " + d + " " + n);
    r(std::string("r"), 0);
  }
  void sysctlConfigureKextHibernateCheckWithValue(BOOL v, SysctlReply r) override {
    calls.push_back("sysctl " + std::to_string(v));
    r(std::string("failed"), 2);
  }
  void getLatestDiskMountLogsWithReply(MountLogReply r) override {
    calls.push_back("log");
    r(std::nullopt, -1);
  }
  void checkFilterInstalledFSDriversWithList(StringArray p, PathsReply r) override {
    calls.push_back("filter " + std::to_string(p.size()));
    // The list is sent back reversed, so the caller's check proves that element order survives
    // both directions.
    r(StringArray{p.rbegin(), p.rend()});
  }
  // at(0) throws on an empty list; the test always sends one path.
  void revealFSDir(StringArray p) override { calls.push_back("reveal " + p.at(0)); }
  void addLinkPath(std::string l, std::string d) override {
    calls.push_back("link " + l + " " + d);
  }
};

// Delivers each message to the object at once, as the bus would, after
// checking the values against the method's kinds both ways.
class LoopbackSender final : public platform::xpc::MessageSender {
 public:
  explicit LoopbackSender(RecordingHelper& object) : object_(object) {}
  void send(const MethodDescriptor& method, WireValues arguments,
            std::function<void(WireValues)> reply) override {
    // Pointer equality proves the proxy passes the very descriptor from the shared table, found
    // again here by its member name.
    const auto* known = shared::helperToolInterface()->findByMember(method.member);
    ASSERT_EQ(known, &method);
    // Argument count and each argument's kind are checked before the object sees them.
    ASSERT_EQ(arguments.size(), method.arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i)
      EXPECT_EQ(platform::xpc::kindOf(arguments[i]), method.arguments[i]) << method.selector;
    // A reply callback must be present exactly when the method declares a reply.
    EXPECT_EQ(static_cast<bool>(reply), method.reply.has_value()) << method.selector;
    // The lambda checks the reply's count and each value's kind against the declaration before
    // handing the values to the proxy's callback.
    method.invoke(&object_, std::move(arguments), [&method, reply](WireValues values) {
      // Reaching this lambda for a one-way method fails the test, since the object must not reply
      // to one.
      ASSERT_TRUE(method.reply.has_value());
      ASSERT_EQ(values.size(), method.reply->size());
      for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(platform::xpc::kindOf(values[i]), (*method.reply)[i]) << method.selector;
      if (reply) reply(std::move(values));
    });
  }

 private:
  RecordingHelper& object_;
};

TEST(HelperInterface, EveryOperationCarriesItsArgumentsAndReplyThroughTheProxy) {
  RecordingHelper object;
  auto proxy = shared::helperToolInterface()->makeProxy(std::make_shared<LoopbackSender>(object));
  // Every reply callback increments this; the loopback and the recording object both answer at
  // once, so the count is final right after the calls.
  int replies = 0;

  proxy->getVersionWithReply([&](auto v) {
    ++replies;
    EXPECT_EQ(v, std::nullopt);
  });
  proxy->loadInstalledKernelExtensionAtPath("/k", [&](std::uint64_t s, std::int32_t k) {
    ++replies;
    EXPECT_EQ(s, UINT64_MAX);
    EXPECT_EQ(static_cast<std::uint32_t>(k), 0xdc008013u);
  });
  proxy->getLoadedKernelExtensionInfosWithBundleIdentifier(std::nullopt, [&](auto infos) {
    ++replies;
    ASSERT_TRUE(infos);
    EXPECT_EQ(infos->at("a.b").find("Size")->integer(), 42);
  });
  proxy->loadInstalledKernelExtensionWithBundleId("id", [&](auto s, auto) {
    ++replies;
    EXPECT_EQ(s, 2u);
  });
  proxy->checkDiskWithExecutablePath("/t", "/dev/d", [&](auto o, auto s) {
    ++replies;
    EXPECT_EQ(o, "out");
    EXPECT_EQ(s, -5);
  });
  proxy->formatNTFSDiskWithExecutablePath("/t", "/dev/d", "N", [&](auto o, auto s) {
    ++replies;
    EXPECT_EQ(o, std::nullopt);
    EXPECT_EQ(s, 71);
  });
  // fileSystem 0 and hasLeaf 2: the recorded "erase /t /dev/d 0 N 2" requires the BOOL to arrive
  // as 2, not folded to 1.
  proxy->formatDiskWithExecutablePath("/t", "/dev/d", 0, "N", 2, [&](auto o, auto) {
    ++replies;
    EXPECT_EQ(o, "");
  });
  proxy->uninstallKextAndFileSystem("/a", "/b", [&](auto s) {
    ++replies;
    EXPECT_EQ(s, 1);
  });
  proxy->empiricalTestForFullDiskAccessWithCommand("/bin/cat", {"x", "y"}, [&](bool g) {
    ++replies;
    EXPECT_TRUE(g);
  });
  proxy->mountDiskWithMountNTFSExecutablePath("/t", "/dev/d", "rw", "/V/x",
                                              [&](auto, auto) { ++replies; });
  proxy->unmountDiskWithDiskUtilExecutablePath("/t", "/dev/d", [&](auto, auto) { ++replies; });
  proxy->mountDiskWithDiskUtilExecutablePath("/t", "/dev/d", [&](auto, auto) { ++replies; });
  proxy->renameUnmountedVolumeWithDiskUtilExecutablePath("/t", "/dev/d", "M",
                                                         [&](auto, auto) { ++replies; });
  // The BOOL 2 here likewise must reach the object unchanged, as "sysctl 2".
  proxy->sysctlConfigureKextHibernateCheckWithValue(2, [&](auto e, auto n) {
    ++replies;
    EXPECT_EQ(e, "failed");
    EXPECT_EQ(n, 2);
  });
  proxy->getLatestDiskMountLogsWithReply([&](auto l, auto s) {
    ++replies;
    EXPECT_EQ(l, std::nullopt);
    EXPECT_EQ(s, -1);
  });
  proxy->checkFilterInstalledFSDriversWithList({"1", "2"}, [&](auto p) {
    ++replies;
    EXPECT_EQ(p, (std::vector<std::string>{"2", "1"}));
  });
  // Both one-way calls take no callback, so they add to calls but not to replies.
  proxy->revealFSDir({"/p"});
  proxy->addLinkPath("/l", "/d");

  // Sixteen: eighteen operations less the two one-way ones.
  EXPECT_EQ(replies, 16);
  // Calls arrive in issue order, one per operation, with their arguments intact.
  EXPECT_EQ(object.calls,
            (std::vector<std::string>{
                "version", "loadAt /k", "infos (nil)", "loadId id", "check /t /dev/d",
                "ntfs /t /dev/d N", "erase /t /dev/d 0 N 2", "uninstall /a /b", "fda /bin/cat 2",
                "mountNtfs /t /dev/d rw /V/x", "unmount /t /dev/d", "mount /t /dev/d",
                "rename /t /dev/d M", "sysctl 2", "log", "filter 2", "reveal /p", "link /l /d"}));
}

}  // namespace
