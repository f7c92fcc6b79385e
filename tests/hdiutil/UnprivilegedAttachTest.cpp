// hdiutil attach and detach through udisks2, the way a user who is not root
// attaches a disk image: polkit decides. Run as root (the test switches to
// the user "nobody" with setpriv for the tool); the polkit rule that lets
// "nobody" set up loop devices is installed by the test and removed again.
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "HdiutilRunner.hpp"
#include "ImageFixture.hpp"
#include "TempDir.hpp"
#include "platform/plist/Value.hpp"
#include "tests/support/StagedCopy.hpp"
#include "tests/support/SystemStack.hpp"
#include "tools/hdiutil/LoopDevice.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ToolRun = hdiutil_test::Run;
using platform::plist::Url;
using platform::plist::Value;

constexpr uid_t kNobody = 65534;
constexpr const char* kLoopSetupAction = "org.freedesktop.udisks2.loop-setup";
constexpr const char* kMountAction = "org.freedesktop.udisks2.filesystem-mount";

std::string readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A process of "nobody" for polkit to judge while the rules change.
class NobodyProcess {
 public:
  NobodyProcess() {
    const char* argv[] = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          "/bin/sleep",       "300",           nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
  }
  ~NobodyProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Whether polkit now lets the process set up loop devices without asking.
bool polkitAllows(pid_t pid) {
  platform::foundation::Task task;
  task.executablePath = "/usr/bin/pkcheck";
  task.arguments = {"--action-id", kLoopSetupAction, "--process", std::to_string(pid)};
  auto result = task.run();
  return result.ok() && result->succeeded();
}

// polkitd reloads its rules when the folder changes (inotify); this waits
// until its answer for `pid` is `expected`.
bool waitForPolkit(pid_t pid, bool expected) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    if (polkitAllows(pid) == expected) return true;
  }
  return false;
}

// A rule that lets "nobody", and nobody else, set up loop devices and mount
// file systems, as polkit's defaults let a user of an active local session.
class PolkitRule {
 public:
  explicit PolkitRule(pid_t probe) : probe_(probe) {
    path_ =
        "/etc/polkit-1/rules.d/10-quellon-hdiutil-test-" + std::to_string(::getpid()) + ".rules";
    std::ofstream(path_) << "polkit.addRule(function(action, subject) {\n"
                         << "  if ((action.id == \"" << kLoopSetupAction << "\" || action.id == \""
                         << kMountAction << "\") && subject.user == \"nobody\") {\n"
                         << "    return polkit.Result.YES;\n"
                         << "  }\n"
                         << "});\n";
    ::chmod(path_.c_str(), 0644);
    installed_ = waitForPolkit(probe_, true);
  }
  ~PolkitRule() {
    std::error_code ec;
    fs::remove(path_, ec);
    EXPECT_TRUE(waitForPolkit(probe_, false)) << "polkit still follows " << path_;
  }
  bool installed() const { return installed_; }

 private:
  pid_t probe_;
  fs::path path_;
  bool installed_ = false;
};

// "nobody" as setpriv --clear-groups makes it.
const quellon::testsupport::Account kNobodyAccount{kNobody, kNobody, {}};

// The hdiutil `staged` holds, run as "nobody" in "/" (the test's working
// folder may be one nobody can enter), with extra environment.
ToolRun runHdiutilAsNobody(const quellon::testsupport::StagedCopy& staged,
                           std::vector<std::string> arguments,
                           const std::map<std::string, std::string>& environment = {}) {
  platform::foundation::Task task;
  task.executablePath = "/usr/bin/setpriv";
  task.currentDirectory = "/";
  task.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", staged.path().string()};
  task.arguments.insert(task.arguments.end(), arguments.begin(), arguments.end());
  task.environmentAdditions = environment;
  ToolRun run;
  auto output = task.run();
  if (!output) {
    run.err = output.error().message;
    return run;
  }
  run.status = output->terminationStatus;
  run.out = output->standardOutput;
  run.err = output->standardError;
  run.plistText = run.out;
  return run;
}

std::string devEntryOf(const ToolRun& run) {
  auto plist = run.plist();
  if (!plist.ok()) return {};
  const Value* list = plist->find("system-entities");
  if (!list || !list->array() || list->array()->empty()) return {};
  const Value* entry = list->array()->front().find("dev-entry");
  return entry && entry->string() ? *entry->string() : std::string();
}

std::string setupByUid(const std::string& loopName) {
  platform::foundation::Task task;
  task.executablePath = "/usr/bin/busctl";
  task.arguments = {"get-property", "org.freedesktop.UDisks2",
                    "/org/freedesktop/UDisks2/block_devices/" + loopName,
                    "org.freedesktop.UDisks2.Loop", "SetupByUID"};
  auto result = task.run();
  if (!result.ok()) return result.error().message;
  std::string text = result->standardOutput + result->standardError;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool waitUntilGone(const std::string& loopName) {
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    if (readLine("/sys/block/" + loopName + "/loop/backing_file").empty()) return true;
  }
  return false;
}

class UnprivilegedAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELLON_REQUIRE_SYSTEM_STACK();
    QUELLON_REQUIRE_SETUP(
        ::getpwuid(kNobody) && std::string(::getpwuid(kNobody)->pw_name) == "nobody",
        "no user \"nobody\" with uid 65534");
    QUELLON_REQUIRE_SETUP(fs::is_directory("/etc/polkit-1/rules.d"), "no /etc/polkit-1/rules.d");
    QUELLON_REQUIRE_SETUP(probe_.pid() > 0, "cannot start a process as nobody");
    QUELLON_REQUIRE_SETUP(!polkitAllows(probe_.pid()),
                          "polkit already lets nobody set up loop devices");
    // The user must reach the tool and own the image. The tool is a copy
    // outside the build tree, which may lie where nobody cannot enter.
    auto staged = quellon::testsupport::stageFor(tools::hdiutil::kBuiltHdiutilPath, kNobodyAccount);
    QUELLON_REQUIRE_SETUP(staged.ok(), staged.ok() ? "" : staged.error().message);
    hdiutil_ = std::move(staged).value();
    ::chmod(dir_.path().c_str(), 0755);
    image_ = (dir_.path() / "user image.img").string();
    auto made = hdiutil_test::makeBareNtfsImage(image_);
    ASSERT_TRUE(made.ok()) << made.error().message;
    ASSERT_EQ(::chown(image_.c_str(), kNobody, kNobody), 0);
  }

  void TearDown() override {
    if (image_.empty()) return;
    for (const std::string& name : tools::hdiutil::loopsBackedBy(image_)) {
      ADD_FAILURE() << "left attached: " << name;
      (void)tools::hdiutil::detachLoop("/dev/" + name);
    }
  }

  // As "nobody", the staged hdiutil.
  ToolRun runAsNobody(std::vector<std::string> arguments,
                      const std::map<std::string, std::string>& environment = {}) {
    return runHdiutilAsNobody(*hdiutil_, std::move(arguments), environment);
  }

  NobodyProcess probe_;
  std::unique_ptr<quellon::testsupport::StagedCopy> hdiutil_;
  hdiutil_test::TempDir dir_;
  std::string image_;
};

TEST_F(UnprivilegedAttach, WithAPolkitRuleTheUserAttachesAndDetaches) {
  PolkitRule rule(probe_.pid());
  ASSERT_TRUE(rule.installed()) << "polkit never followed the test's rule";

  const ToolRun attached = runAsNobody({"attach", Url::fileUrl(image_).text, "-plist"});
  ASSERT_EQ(attached.status, 0) << attached.err;
  const std::string device = devEntryOf(attached);
  ASSERT_FALSE(device.empty()) << attached.out;
  const std::string loopName = fs::path(device).filename().string();
  EXPECT_EQ(tools::hdiutil::loopsBackedBy(image_), std::vector<std::string>{loopName});
  EXPECT_EQ(setupByUid(loopName), "u 65534") << "udisks2 set it up for the user";
  EXPECT_EQ(readLine("/sys/block/" + loopName + "/loop/autoclear"), "0")
      << "the device stays until it is detached";
  EXPECT_EQ(readLine("/sys/block/" + loopName + "/ro"), "0");

  // The user who set it up may detach it (udisks2 asks polkit no more).
  const ToolRun detached = runAsNobody({"detach", device});
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_TRUE(waitUntilGone(loopName));
}

TEST_F(UnprivilegedAttach, ReadOnlyAttachGivesAReadOnlyDevice) {
  PolkitRule rule(probe_.pid());
  ASSERT_TRUE(rule.installed()) << "polkit never followed the test's rule";
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);

  const ToolRun attached =
      runAsNobody({"attach", Url::fileUrl(image_).text, "-readonly", "-plist"});
  ASSERT_EQ(attached.status, 0) << attached.err;
  const std::string loopName = fs::path(devEntryOf(attached)).filename().string();
  ASSERT_FALSE(loopName.empty()) << attached.out;
  EXPECT_EQ(readLine("/sys/block/" + loopName + "/ro"), "1");
  const ToolRun detached = runAsNobody({"detach", "/dev/" + loopName});
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_TRUE(waitUntilGone(loopName));
}

// A partitioned image needs its partition devices. Where the kernel reads no
// partition tables (as on some test machines) only root can add them: the
// user then gets a clear refusal and no device is left behind.
TEST_F(UnprivilegedAttach, APartitionedImageAttachesWithItsPartitionsOrNotAtAll) {
  PolkitRule rule(probe_.pid());
  ASSERT_TRUE(rule.installed()) << "polkit never followed the test's rule";
  const std::string image = (dir_.path() / "two parts.img").string();
  ASSERT_TRUE(hdiutil_test::makeTwoPartitionImage(image, "gpt").ok());
  ASSERT_EQ(::chown(image.c_str(), kNobody, kNobody), 0);

  const ToolRun attached = runAsNobody({"attach", Url::fileUrl(image).text, "-plist"});
  if (attached.status == 0) {
    auto plist = attached.plist();
    ASSERT_TRUE(plist.ok()) << attached.out;
    const Value* entities = plist->find("system-entities");
    ASSERT_TRUE(entities && entities->array());
    EXPECT_EQ(entities->array()->size(), 3u) << attached.out;
    const std::string whole = devEntryOf(attached);
    EXPECT_EQ(runAsNobody({"detach", whole}).status, 0);
    EXPECT_TRUE(waitUntilGone(fs::path(whole).filename().string()));
  } else {
    std::cerr << "note: this kernel made no partition devices; the user was refused\n";
    EXPECT_EQ(attached.status, 1);
    EXPECT_NE(attached.err.find("this system's kernel reads no partition tables"),
              std::string::npos)
        << attached.err;
  }
  for (int i = 0; i < 50 && !tools::hdiutil::loopsBackedBy(image).empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(tools::hdiutil::loopsBackedBy(image).empty()) << "nothing is left attached";
}

// An empty image, or one with a file system, is made without loop devices:
// any user can make one where they may write.
TEST_F(UnprivilegedAttach, TheUserCreatesImagesWithoutAnyRule) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string target = (dir_.path() / "made by the user.img").string();
  const ToolRun made = runAsNobody({"create", "-size", "20m", "-fs", "NTFS", "-volname", "MINE",
                                    "-plist", Url::fileUrl(target).text});
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat owner {};
  ASSERT_EQ(::stat(target.c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, kNobody);
  const hdiutil_test::Run info = hdiutil_test::runHdiutil({"imageinfo", target, "-plist"});
  ASSERT_EQ(info.status, 0) << info.err;
  auto described = info.plist();
  ASSERT_TRUE(described.ok()) << info.out;
  const Value* partitions = described->find("partitions");
  ASSERT_TRUE(partitions && partitions->find("partitions")) << info.out;
  const Value& entry = (*partitions->find("partitions")->array())[0];
  ASSERT_NE(entry.find("partition-filesystems"), nullptr) << info.out;
  EXPECT_EQ(*entry.find("partition-filesystems")->find("NTFS"), Value("MINE"));
}

// Filling an image from a folder mounts it, which only udisks2 can do for a
// user who is not root.
TEST_F(UnprivilegedAttach, WithAPolkitRuleTheUserCreatesAnImageFromAFolder) {
  PolkitRule rule(probe_.pid());
  ASSERT_TRUE(rule.installed()) << "polkit never followed the test's rule";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const fs::path source = dir_.path() / "Holiday";
  fs::create_directories(source / "inner");
  std::ofstream(source / "inner" / "note.txt") << "from the user\n";
  fs::permissions(source, fs::perms::all, fs::perm_options::add);
  fs::permissions(source / "inner", fs::perms::all, fs::perm_options::add);
  const std::string target = (dir_.path() / "from folder.img").string();

  const ToolRun made =
      runAsNobody({"create", "-srcfolder", Url::fileUrl(source.string(), true).text, "-plist",
                   Url::fileUrl(target).text});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(tools::hdiutil::loopsBackedBy(target).empty()) << "the work device is detached";

  // Read back as root, from the unmounted volume.
  const hdiutil_test::Run attached =
      hdiutil_test::runHdiutil({"attach", Url::fileUrl(target).text, "-plist"});
  ASSERT_EQ(attached.status, 0) << attached.err;
  const std::string whole = devEntryOf(attached);
  ASSERT_FALSE(whole.empty()) << attached.out;
  auto note = hdiutil_test::run("ntfscat", {whole + "p1", "inner/note.txt"});
  EXPECT_TRUE(note.ok() && *note == "from the user\n")
      << (note.ok() ? *note : note.error().message);
  EXPECT_EQ(hdiutil_test::runHdiutil({"detach", whole}).status, 0);
}

struct RefusalCase {
  const char* name;
  std::map<std::string, std::string> environment;
  const char* words;  // what the one line on standard error says
};

TEST_F(UnprivilegedAttach, WithoutARuleTheUserIsRefusedClearly) {
  const RefusalCase cases[] = {
      {"udisks2 asks polkit", {}, "this user may not attach disk images"},
      // Where udisks2 cannot be reached only root can attach.
      {"no udisks2",
       {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellon-test-bus"}},
       "loop devices need administrator rights"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun refused =
        runAsNobody({"attach", Url::fileUrl(image_).text, "-plist"}, c.environment);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("hdiutil: attach failed - ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.words), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_TRUE(tools::hdiutil::loopsBackedBy(image_).empty());
  }
}

// Root attaches through udisks2 and, where it cannot be reached, through
// the kernel's loop interface; both give a device that stays until detached.
TEST_F(UnprivilegedAttach, RootAttachesWithAndWithoutUdisks2) {
  const std::map<std::string, std::string> environments[] = {
      {}, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellon-test-bus"}}};
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.empty() ? "udisks2" : "kernel");
    platform::foundation::Task task;
    task.executablePath = tools::hdiutil::kBuiltHdiutilPath;
    task.arguments = {"attach", Url::fileUrl(image_).text, "-plist"};
    task.environmentAdditions = environment;
    auto output = task.run();
    ASSERT_TRUE(output.ok()) << output.error().message;
    ToolRun attached;
    attached.status = output->terminationStatus;
    attached.plistText = output->standardOutput;
    ASSERT_EQ(attached.status, 0) << output->standardError;
    const std::string device = devEntryOf(attached);
    const std::string loopName = fs::path(device).filename().string();
    ASSERT_FALSE(loopName.empty()) << output->standardOutput;
    EXPECT_EQ(readLine("/sys/block/" + loopName + "/loop/autoclear"), "0");

    task.arguments = {"detach", device};
    auto detached = task.run();
    ASSERT_TRUE(detached.ok()) << detached.error().message;
    EXPECT_EQ(detached->terminationStatus, 0) << detached->standardError;
    EXPECT_TRUE(waitUntilGone(loopName));
  }
}

}  // namespace
