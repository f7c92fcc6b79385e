// A HelperTool wired to scripted programs, a recording log and a temporary
// folder that holds its roots and its stand-ins for /proc and the kernel log.
#pragma once

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "helper/HelperTool.hpp"
#include "helper/testing/RecordingLogger.hpp"
#include "helper/testing/ScriptedProgramRunner.hpp"

namespace helper::test {

namespace fs = std::filesystem;

// Creates missing parent folders. An existing file is replaced.
inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A missing file yields an empty string.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records one reply. status holds -999 until a reply arrives.
struct OutputCapture {
  bool called = false;
  std::optional<std::string> output;
  std::int32_t status = -999;
  shared::HelperToolProtocol::OutputReply reply() {
    // The reply captures this, so the capture must outlive the call. A second reply fails the
    // test.
    return [this](std::optional<std::string> o, std::int32_t s) {
      EXPECT_FALSE(called) << "replied twice";
      called = true;
      output = std::move(o);
      status = s;
    };
  }
};

class HelperFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/helper-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Each operation is bound to the only program path it may run. Four diskutil operations share
    // one path.
    config.programs[std::string(operation::kCheckDisk)] = {"/tools/check"};
    config.programs[std::string(operation::kFormatNtfs)] = {"/tools/format"};
    config.programs[std::string(operation::kMountNtfs)] = {"/tools/mount"};
    for (auto op : {operation::kEraseDisk, operation::kDiskutilUnmount, operation::kDiskutilMount,
                    operation::kDiskutilRename})
      config.programs[std::string(op)] = {"/usr/sbin/diskutil"};
    config.fullDiskAccessTests = {{"/bin/cat", {"/tmp/../0/com.apple.nsurlsessiond"}}};
    config.mountRoot = (dir / "Volumes").string();
    config.removableRoots = {(dir / "removable").string()};
    config.linkRoots = {(dir / "links").string()};
    config.settingsRoot = (dir / "sysctl").string();
    config.kernelLogPath = (dir / "kmsg").string();
    writeFile(dir / "filesystems", "nodev\tfuse\n\tfuseblk\nnodev\tproc\n");
    writeFile(dir / "modules", "");
    makeTool();
  }

  void TearDown() override { fs::remove_all(dir); }

  // Builds a new logger, runner and tool each time. The configuration and deadlines are copied
  // now, so later changes to them need another call. answer, callerUid and mayReadKernelLog are
  // read live through this.
  void makeTool() {
    logger = std::make_shared<RecordingLogger>();
    runner = std::make_shared<ScriptedProgramRunner>(
        [this](const ScriptedProgramRunner::Call& call) { return answer(call); });
    HelperEnvironment env;
    env.configuration = config;
    env.logger = logger;
    env.runner = runner;
    // /dev/diskN is block device 8:N; the system stands on disk0 (and 8:16).
    env.blockDeviceNumber = [](const std::string& path) -> std::optional<dev_t> {
      const std::string prefix = "/dev/disk";
      if (path.rfind(prefix, 0) != 0) return std::nullopt;
      return makedev(8, static_cast<unsigned>(std::atoi(path.c_str() + prefix.size())));
    };
    env.systemDevices = [] { return std::set<dev_t>{makedev(8, 0), makedev(8, 16)}; };
    env.callerUid = [this] { return callerUid; };
    env.kernelPaths = {(dir / "filesystems").string(), (dir / "modules").string()};
    env.callerMayReadKernelLog = [this] { return mayReadKernelLog; };
    env.deadlines = deadlines;
    tool = std::make_shared<HelperTool>(std::move(env));
  }

  fs::path dir;
  HelperConfiguration config;
  uid_t callerUid = 0;
  bool mayReadKernelLog = true;
  ProgramDeadlines deadlines;
  std::shared_ptr<RecordingLogger> logger;
  std::shared_ptr<ScriptedProgramRunner> runner;
  // By default every program prints "done" and exits 0.
  std::function<ProgramOutcome(const ScriptedProgramRunner::Call&)> answer =
      [](const ScriptedProgramRunner::Call&) {
        return ProgramOutcome{std::nullopt, "done\n", 0};
      };
  std::shared_ptr<HelperTool> tool;
};

}  // namespace helper::test
