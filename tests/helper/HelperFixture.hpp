// A HelperTool wired to scripted programs, a recording log and a temporary
// folder that holds its roots and its stand-ins for /proc and the kernel log.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "helper/HelperTool.hpp"
#include "helper/testing/RecordingLogger.hpp"
#include "helper/testing/ScriptedProgramRunner.hpp"

namespace helper::test {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct OutputCapture {
  bool called = false;
  std::optional<std::string> output;
  std::int32_t status = -999;
  shared::HelperToolProtocol::OutputReply reply() {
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
    config.allowedPrograms = {"/tools/check", "/tools/format", "/usr/sbin/diskutil", "/bin/cat",
                              "/tools/mount"};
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

  void makeTool() {
    logger = std::make_shared<RecordingLogger>();
    runner = std::make_shared<ScriptedProgramRunner>(
        [this](const ScriptedProgramRunner::Call& call) { return answer(call); });
    HelperEnvironment env;
    env.configuration = config;
    env.logger = logger;
    env.runner = runner;
    env.isBlockDevice = [](const std::string& path) { return path.rfind("/dev/disk", 0) == 0; };
    env.kernelPaths = {(dir / "filesystems").string(), (dir / "modules").string()};
    env.userRuntimeRoot = (dir / "run-user").string();
    tool = std::make_shared<HelperTool>(std::move(env));
  }

  fs::path dir;
  HelperConfiguration config;
  std::shared_ptr<RecordingLogger> logger;
  std::shared_ptr<ScriptedProgramRunner> runner;
  std::function<ProgramOutcome(const ScriptedProgramRunner::Call&)> answer =
      [](const ScriptedProgramRunner::Call&) {
        return ProgramOutcome{std::nullopt, "done\n", 0};
      };
  std::shared_ptr<HelperTool> tool;
};

}  // namespace helper::test
