// The kernel-extension stand-ins: load results and their state mapping, the
// loaded list, the hibernation setting and the latest mount log.
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "helper/HibernateSetting.hpp"
#include "helper/KextReturn.hpp"
#include "helper/MountLog.hpp"
#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

// Each row pairs a raw load result with the install state it must map to; 0x12345678 and
// 0xffffffff stand for codes not otherwise listed, and both land in state 4 alongside 0xdc008006u.
TEST(KextReturn, LoadResultsMapToTheInstallStates) {
  struct Row {
    std::uint32_t osReturn;
    std::uint64_t state;
  };
  for (auto row : {Row{0xdc008001u, 0}, Row{0xdc00801bu, 1}, Row{0, 2}, Row{0xdc008013u, 3},
                   Row{0xdc008006u, 4}, Row{0x12345678u, 4}, Row{0xffffffffu, 4}}) {
    auto reply = kext::mapLoadResult(row.osReturn);
    EXPECT_EQ(reply.state, row.state) << std::hex << row.osReturn;
    // The raw code must come back unchanged in the reply; the cast compares bit patterns, so codes
    // above 0x7fffffff, such as 0xffffffff, still match whatever type kextReturn has.
    EXPECT_EQ(static_cast<std::uint32_t>(reply.kextReturn), row.osReturn);
  }
}

// EEXIST maps to 0 just like no error, so an already loaded module counts as loaded. EPERM and
// EKEYREJECTED share one code, and so do ENOEXEC and EINVAL.
TEST(KextReturn, ModuleErrnosMapToKextCodes) {
  struct Row {
    int error;
    std::uint32_t osReturn;
  };
  for (auto row : {Row{0, 0}, Row{EEXIST, 0}, Row{EPERM, kext::kSystemPolicy},
                   Row{EKEYREJECTED, kext::kSystemPolicy}, Row{ENOEXEC, kext::kNotLoadable},
                   Row{EINVAL, kext::kNotLoadable}, Row{ENOENT, kext::kNotFound},
                   Row{ENOMEM, kext::kNoMemory}, Row{EIO, kext::kInternalError}})
    EXPECT_EQ(kext::osReturnForErrno(row.error), row.osReturn) << "errno " << row.error;
}

// Only the exact name fuse and the driver's bundle identifier get state 2. The path to that same
// module, another module, the name with a trailing space and the empty name all get state 1 with
// the system-policy code.
TEST_F(HelperFixture, OnlyTheDriversModuleIsLoadedAnythingElseIsRefusedBySystemPolicy) {
  struct Row {
    std::string name;
    std::uint64_t state;
    std::uint32_t kextReturn;
  };
  // A module file the caller made, and other modules by name or by path:
  // none of them may reach the kernel.
  fs::create_directories(dir / "ntfs-support.kext");
  // A real file sits at this path, so its existence cannot decide the answer; only the name may.
  writeFile(dir / "evil.ko", "not really a module");
  const std::vector<Row> rows = {
      {"fuse", 2, 0},
      {"com.velto.ntfs-support.kext", 2, 0},
      {(dir / "evil.ko").string(), 1, kext::kSystemPolicy},
      {(dir / "ntfs-support.kext").string(), 1, kext::kSystemPolicy},
      {"/lib/modules/fuse.ko", 1, kext::kSystemPolicy},
      {"ext4", 1, kext::kSystemPolicy},
      {"fuse ", 1, kext::kSystemPolicy},
      {"", 1, kext::kSystemPolicy},
  };
  for (const auto& row : rows) {
    // Every name goes through both entry points, by path and by identifier, and both must give the
    // same state and code.
    for (bool byIdentifier : {false, true}) {
      std::optional<std::pair<std::uint64_t, std::int32_t>> reply;
      auto capture = [&](std::uint64_t s, std::int32_t r) { reply = {s, r}; };
      if (byIdentifier)
        tool->loadInstalledKernelExtensionWithBundleId(row.name, capture);
      else
        tool->loadInstalledKernelExtensionAtPath(row.name, capture);
      // The reply must arrive before the call returns, because capture writes into a local that is
      // read straight away.
      ASSERT_TRUE(reply) << row.name;
      EXPECT_EQ(reply->first, row.state) << row.name << " by identifier " << byIdentifier;
      EXPECT_EQ(static_cast<std::uint32_t>(reply->second), row.kextReturn) << row.name;
    }
    // Each refused name must appear in a log line, quoted exactly, so a trailing space or an empty
    // name stays visible.
    if (row.state == 1) {
      EXPECT_TRUE(logger->contains("loadInstalledKernelExtensionAtPath: refused \"" + row.name +
                                   "\": only the driver's module fuse is loaded"))
          << row.name;
    }
  }
  // No program ran for any row, the accepted ones included.
  EXPECT_TRUE(runner->calls().empty());
}

TEST_F(HelperFixture, AnotherConfiguredModuleIsTheOneLoaded) {
  // The module comes from the configuration, not from the caller: with the
  // driver's file system present nothing needs loading, and the old name is
  // refused.
  config.kernelModule = "ntfs3";
  config.kernelFileSystem = "ntfs3";
  // The tab-led line lists ntfs3 among the present file systems, so the configured driver counts
  // as there and nothing needs loading.
  writeFile(dir / "filesystems", "\tntfs3\n");
  // The tool is rebuilt so that it is made from the changed config and files.
  makeTool();
  std::optional<std::uint64_t> state;
  tool->loadInstalledKernelExtensionAtPath("ntfs3",
                                           [&](std::uint64_t s, std::int32_t) { state = s; });
  EXPECT_EQ(state, 2u);
  tool->loadInstalledKernelExtensionAtPath("fuse",
                                           [&](std::uint64_t s, std::int32_t) { state = s; });
  // Once ntfs3 is configured, fuse is no longer the allowed module and gets state 1.
  EXPECT_EQ(state, 1u);
}

TEST_F(HelperFixture, ACallerAllowedOnlyToReadTheStateNeverLoadsTheDriver) {
  // The driver is there: success, with or without the right to load it.
  KernelDriver present(config, {(dir / "filesystems").string(), (dir / "modules").string()});
  // With the file system present, the load succeeds whether or not mayLoad is set, so a caller
  // that may only read the state still sees success.
  EXPECT_EQ(present.load("fuse", /*mayLoad=*/false), kext::kSuccess);
  EXPECT_EQ(present.load("fuse", /*mayLoad=*/true), kext::kSuccess);
  // It went away: without the right to load it nothing reaches the kernel.
  writeFile(dir / "filesystems", "nodev\tproc\n");
  KernelDriver missing(config, {(dir / "filesystems").string(), (dir / "modules").string()});
  EXPECT_FALSE(missing.isAvailable());
  // The driver is missing and loading is not allowed, so the answer is kNotPrivileged, which the
  // next check maps to the failed install state. A name other than fuse still gets the
  // system-policy code, even without the right to load.
  EXPECT_EQ(missing.load("fuse", /*mayLoad=*/false), kext::kNotPrivileged);
  EXPECT_EQ(kext::mapLoadResult(kext::kNotPrivileged).state,
            static_cast<std::uint64_t>(shared::KernelInstallState::failed));
  // Another name stays refused by system policy.
  EXPECT_EQ(missing.load("ext4", /*mayLoad=*/false), kext::kSystemPolicy);
}

TEST_F(HelperFixture, LoadedExtensionsListModulesAndTheBuiltInDriver) {
  // These lines follow the /proc/modules layout (name, size, use count, dependencies, state,
  // address). Live must come out as OSBundleStarted true and Loading as false.
  writeFile(dir / "modules", "ext4 1000 2 - Live 0x0\nbtrfs 2000 0 - Loading 0x0\n");
  std::optional<platform::xpc::OptionalDictionary> all;
  tool->getLoadedKernelExtensionInfosWithBundleIdentifier(
      std::nullopt, [&](platform::xpc::OptionalDictionary d) { all = std::move(d); });
  ASSERT_TRUE(all && *all);
  // There are three entries: the two listed modules plus fuse, the built-in driver taken from the
  // file-system list rather than the module list.
  EXPECT_EQ((*all)->size(), 3u);
  const auto& ext4 = (*all)->at("ext4");
  EXPECT_EQ(*ext4.find("CFBundleIdentifier")->string(), "ext4");
  EXPECT_EQ(ext4.find("OSBundleStarted")->boolean(), true);
  EXPECT_EQ((*all)->at("btrfs").find("OSBundleStarted")->boolean(), false);
  EXPECT_TRUE((*all)->count("fuse"));

  std::optional<platform::xpc::OptionalDictionary> empty;
  tool->getLoadedKernelExtensionInfosWithBundleIdentifier(
      std::string(), [&](platform::xpc::OptionalDictionary d) { empty = std::move(d); });
  EXPECT_EQ(empty, all);  // the empty identifier asks for all, like nil

  std::optional<platform::xpc::OptionalDictionary> one;
  // A named identifier narrows the dictionary to that single key.
  tool->getLoadedKernelExtensionInfosWithBundleIdentifier(
      std::string("ext4"), [&](platform::xpc::OptionalDictionary d) { one = std::move(d); });
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->size(), 1u);
  EXPECT_TRUE((*one)->count("ext4"));
}

TEST_F(HelperFixture, NoKernelListsGiveNoDictionary) {
  fs::remove(dir / "modules");
  fs::remove(dir / "filesystems");
  std::optional<platform::xpc::OptionalDictionary> reply;
  tool->getLoadedKernelExtensionInfosWithBundleIdentifier(
      std::nullopt, [&](platform::xpc::OptionalDictionary d) { reply = std::move(d); });
  // The outer optional shows that a reply came. The inner one is empty, which means no dictionary
  // at all rather than an empty one.
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->has_value());
}

TEST_F(HelperFixture, TheHibernationCheckWritesOneForAnyNonZeroValue) {
  const std::string file = HibernateSetting(config.settingsRoot).fileFor(kHibernateCheckName);
  // The full path is fixed, so this check catches a change in where the setting lives under
  // settingsRoot.
  EXPECT_EQ(file, config.settingsRoot + "/vfs/veltontfs/config/hibernate_check");
  // Both 2 and -1 write "1\n", so any non-zero BOOL counts as on. Every write ends with a newline.
  for (auto [value, text] : {std::pair<platform::xpc::BOOL, const char*>{2, "1\n"},
                             {0, "0\n"},
                             {1, "1\n"},
                             {-1, "1\n"}}) {
    std::optional<std::pair<std::optional<std::string>, std::int32_t>> reply;
    tool->sysctlConfigureKextHibernateCheckWithValue(
        value, [&](std::optional<std::string> e, std::int32_t n) {
          reply = {e, n};
        });
    ASSERT_TRUE(reply);
    // A successful write replies with no error text and a zero code.
    EXPECT_EQ(reply->first, std::nullopt);
    EXPECT_EQ(reply->second, 0);
    EXPECT_EQ(readFile(file), text) << int(value);
  }
}

TEST_F(HelperFixture, CallersSettingTheHibernationCheckAtTheSameTimeAllSucceed) {
  // Each connection is served on its own thread; no caller may see another
  // caller's write as its own failure, and no temporary file may be left.
  constexpr int kCallers = 8;
  constexpr int kCallsEach = 100;
  // Callbacks run on the caller threads, so both counters must be atomic.
  std::atomic<int> failures{0};
  std::atomic<int> replies{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i)
        tool->sysctlConfigureKextHibernateCheckWithValue(
            static_cast<platform::xpc::BOOL>(c % 2),
            [&](std::optional<std::string> e, std::int32_t n) {
              ++replies;
              if (e || n != 0) ++failures;
            });
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(replies, kCallers * kCallsEach);
  EXPECT_EQ(failures, 0);
  const fs::path file = HibernateSetting(config.settingsRoot).fileFor(kHibernateCheckName);
  const std::string text = readFile(file);
  // Whichever write came last wins, but the file must hold one whole value, never a mix.
  EXPECT_TRUE(text == "0\n" || text == "1\n") << text;
  std::vector<std::string> left;
  // Exactly one entry may remain in the folder, so any temporary file left over from a write shows
  // up here.
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"hibernate_check"});
}

TEST_F(HelperFixture, TheHibernationCheckFailsWithEnoentWithoutTheDriver) {
  // With only proc listed the driver is gone. The reply carries a fixed message plus ENOENT, and
  // the log records the errno as the number 2.
  writeFile(dir / "filesystems", "nodev\tproc\n");
  std::optional<std::pair<std::optional<std::string>, std::int32_t>> reply;
  tool->sysctlConfigureKextHibernateCheckWithValue(
      1, [&](std::optional<std::string> e, std::int32_t n) {
        reply = {e, n};
      });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->first, "sysctlConfigureKextHibernateCheckWithValue failed");
  EXPECT_EQ(reply->second, ENOENT);
  EXPECT_TRUE(logger->contains("sysctlConfigureKextHibernateCheckWithValue failed with error: 2"));
}

TEST_F(HelperFixture, TheMountLogHoldsTheDriversLatestKernelLines) {
  // The records use the kmsg layout "priority,sequence,time,flags;message", and the space-led line
  // continues the record before it. Only the ntfs-3g and FUSE messages are kept, joined by a
  // newline with none at the end.
  writeFile(dir / "kmsg",
            "6,1,100,-;ntfs-3g: Mounted /dev/loop0 (Read-Write, label \"A\")\n"
            "6,2,200,-;usb 1-1: new device\n"
            " SUBSYSTEM=usb\n"
            "3,3,300,-;FUSE: mount failed\n");
  std::optional<std::pair<std::optional<std::string>, std::int32_t>> reply;
  tool->getLatestDiskMountLogsWithReply([&](std::optional<std::string> l, std::int32_t s) {
    reply = {l, s};
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->first,
            "ntfs-3g: Mounted /dev/loop0 (Read-Write, label \"A\")\nFUSE: mount failed");
  EXPECT_EQ(reply->second, 0);
  // The logger prints the same text with a prefix and a trailing newline.
  EXPECT_EQ(logger->printed(), "kernel string is: " + *reply->first + "\n");
}

TEST_F(HelperFixture, TheMountLogFitsIntoTheControlBufferKeepingTheLatestLines) {
  std::string text;
  // There are 100 records; only their message parts count toward the reply's size.
  for (int i = 0; i < 100; ++i)
    text += "6," + std::to_string(i) + ",0,-;ntfs line " + std::to_string(i) + "\n";
  writeFile(dir / "kmsg", text);
  std::optional<std::string> log;
  tool->getLatestDiskMountLogsWithReply(
      [&](std::optional<std::string> l, std::int32_t) { log = l; });
  ASSERT_TRUE(log);
  EXPECT_LT(log->size(), kMountLogBufferSize);
  EXPECT_GT(log->size(), kMountLogBufferSize - 20);
  EXPECT_EQ(log->substr(log->size() - 12), "ntfs line 99");
}

TEST_F(HelperFixture, TheMountLogRepliesOnceWithMinusOneWhenItCannotBeRead) {
  // Without the driver's kernel side: the control lookup fails.
  writeFile(dir / "kmsg", "6,1,0,-;ntfs-3g: x\n");
  writeFile(dir / "filesystems", "nodev\tproc\n");
  int replies = 0;
  // The log starts non-empty, so the check below proves that the reply really set it to nullopt.
  std::optional<std::string> log = "unset";
  std::int32_t status = 0;
  tool->getLatestDiskMountLogsWithReply([&](std::optional<std::string> l, std::int32_t s) {
    ++replies;
    log = l;
    status = s;
  });
  // The counter shows that a failure gives exactly one reply, not an error reply followed by
  // another.
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(log, std::nullopt);
  EXPECT_EQ(status, -1);
  // The log line carries strerror's text for ENOENT and ends with a space before the newline.
  EXPECT_EQ(logger->printed(), "ioctl failed and returned errno: No such file or directory \n");

  // Without a readable log.
  fs::remove(dir / "kmsg");
  // fuseblk in the list lets the control lookup pass, so this failure comes only from the missing
  // log.
  writeFile(dir / "filesystems", "\tfuseblk\n");
  tool->getLatestDiskMountLogsWithReply([&](std::optional<std::string> l, std::int32_t s) {
    ++replies;
    log = l;
    status = s;
  });
  EXPECT_EQ(replies, 2);
  EXPECT_EQ(log, std::nullopt);
  EXPECT_EQ(status, -1);
}

}  // namespace
}  // namespace helper::test
