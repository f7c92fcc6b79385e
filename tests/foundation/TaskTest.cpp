#include "platform/foundation/Task.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using platform::foundation::OutputMode;
using platform::foundation::Task;
using platform::foundation::TaskOutput;
using platform::foundation::TerminationReason;

namespace {

Task shell(std::string script) {
  Task task;
  task.executablePath = "/bin/sh";
  task.arguments = {"-c", std::move(script)};
  return task;
}

fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "task-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr);
  return fs::path(tmpl);
}

constexpr std::size_t kBig = 3 * 1024 * 1024;  // well beyond a pipe's 64 KiB

}  // namespace

// Both streams fill far beyond a pipe's capacity at the same time; a runner
// that reads one stream to its end before the other would hang here.
TEST(Task, DrainsLargeOutputOnBothStreamsWhileRunning) {
  const std::string n = std::to_string(kBig);
  Task task = shell("head -c " + n + " /dev/zero | tr '\\0' e >&2 & head -c " + n +
                    " /dev/zero | tr '\\0' o; wait");
  auto result = task.run();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->standardOutput, std::string(kBig, 'o'));
  EXPECT_EQ(result->standardError, std::string(kBig, 'e'));
  EXPECT_TRUE(result->succeeded());
}

TEST(Task, MergedModeKeepsWriteOrderAndLargeOutput) {
  auto small = shell("printf a; printf b >&2; printf c");
  small.outputMode = OutputMode::Merged;
  auto r1 = small.run();
  ASSERT_TRUE(r1.ok()) << r1.error().message;
  EXPECT_EQ(r1->standardOutput, "abc");
  EXPECT_EQ(r1->standardError, "");

  const std::string n = std::to_string(kBig);
  auto big = shell("head -c " + n + " /dev/zero >&2; head -c " + n + " /dev/zero");
  big.outputMode = OutputMode::Merged;
  auto r2 = big.run();
  ASSERT_TRUE(r2.ok()) << r2.error().message;
  EXPECT_EQ(r2->standardOutput.size(), 2 * kBig);
  EXPECT_TRUE(r2->standardError.empty());
}

TEST(Task, StandardInputIsFedAndClosed) {
  // Large input through cat: input and output must flow at the same time.
  std::string input;
  for (std::size_t i = 0; input.size() < kBig; ++i) input += "line " + std::to_string(i) + "\n";
  input.push_back('\0');  // bytes, not text
  Task cat;
  cat.executablePath = "/bin/cat";
  cat.standardInput = input;
  auto r = cat.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->standardOutput, input);

  // Empty input: the child sees end of file at once.
  cat.standardInput = std::string();
  auto empty = cat.run();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->standardOutput, "");
  EXPECT_TRUE(empty->succeeded());

  // No input: /dev/null, so a reader does not wait for a terminal.
  cat.standardInput.reset();
  auto none = cat.run();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->standardOutput, "");
}

// A child that exits without reading its input must not kill us with SIGPIPE.
TEST(Task, ChildIgnoringInputDoesNotRaiseSigpipe) {
  Task task = shell("exit 4");
  task.standardInput = std::string(kBig, 'x');
  auto r = task.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->terminationStatus, 4);
}

TEST(Task, ExitStatusAndSignal) {
  struct Case {
    std::string script;
    TerminationReason reason;
    int status;
  };
  const Case cases[] = {
      {"exit 0", TerminationReason::Exit, 0},
      {"exit 3", TerminationReason::Exit, 3},
      {"exit 255", TerminationReason::Exit, 255},
      {"kill -TERM $$", TerminationReason::UncaughtSignal, SIGTERM},
      {"kill -KILL $$", TerminationReason::UncaughtSignal, SIGKILL},
      // SIGPIPE is reset to its default in the child even if the caller ignores it.
      {"kill -PIPE $$", TerminationReason::UncaughtSignal, SIGPIPE},
  };
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = shell(c.script).run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->terminationReason, c.reason);
    EXPECT_EQ(r->terminationStatus, c.status);
    EXPECT_EQ(r->terminationSignal(), c.reason == TerminationReason::Exit ? 0 : c.status);
    EXPECT_EQ(r->succeeded(), c.reason == TerminationReason::Exit && c.status == 0);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(Task, LaunchErrors) {
  fs::path dir = makeTempDir();
  fs::path plain = dir / "plain-file";
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    fs::path path;
    std::optional<fs::path> cwd;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {dir / "missing-tool", std::nullopt, ENOENT, "no such executable"},
      {plain, std::nullopt, EACCES, "not executable"},
      {dir, std::nullopt, EACCES, "not executable"},
      {"", std::nullopt, ENOENT, "no executable path"},
      {"/bin/true", dir / "no-such-dir", ENOENT, "working directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    Task task;
    task.executablePath = c.path;
    task.currentDirectory = c.cwd;
    auto r = task.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
  }
  fs::remove_all(dir);
}

TEST(Task, WorkingDirectoryEnvironmentAndArguments) {
  fs::path dir = fs::canonical(makeTempDir());
  Task task =
      shell("pwd; printf '%s|' \"$QUELLON_TEST_VAR\" \"$1\" \"$2\"; [ -n \"$PATH\" ] && echo path");
  task.arguments.push_back("argv0");
  task.arguments.push_back("two words");
  task.arguments.push_back("$(not expanded)");
  task.currentDirectory = dir;
  task.environmentAdditions = {{"QUELLON_TEST_VAR", "a value"}};
  auto r = task.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->standardOutput, dir.string() + "\na value|two words|$(not expanded)|path\n");
  fs::remove_all(dir);
}

// Descriptors of this process, even ones without close-on-exec, do not leak
// into the child (a leaked pipe end would keep a reader waiting forever).
TEST(Task, OtherDescriptorsAreClosedInChild) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 0);
  auto r = shell("if [ -e /proc/$$/fd/" + std::to_string(fd) +
                 " ]; then echo open; else echo closed; fi")
               .run();
  ::close(fd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->standardOutput, "closed\n");
}

// Passed descriptors arrive as 3, 4, ... in the order given, even when one
// of them already sits at a number another is passed to; nothing else is open.
TEST(Task, PassedDescriptorsArriveInOrderAndNothingElse) {
  fs::path dir = makeTempDir();
  fs::create_directories(dir / "first");
  fs::create_directories(dir / "second");
  std::vector<int> opened;
  // Take the low numbers so that one of ours is likely to be 3 or 4.
  for (const char* name : {"second", "first"})
    opened.push_back(::open((dir / name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int stray = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  ASSERT_GE(opened[0], 0);
  ASSERT_GE(opened[1], 0);
  Task task = shell(
      "readlink /proc/self/fd/3 /proc/self/fd/4; ls /proc/self/fd/3/..; "
      "[ -e /proc/$$/fd/5 ] && echo five; [ -e /proc/$$/fd/" +
      std::to_string(stray) + " ] && echo stray; true");
  task.passedDescriptors = {opened[1], opened[0]};
  auto r = task.run();
  ::close(stray);
  for (int fd : opened) ::close(fd);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->standardOutput,
            (dir / "first").string() + "\n" + (dir / "second").string() + "\nfirst\nsecond\n");
  fs::remove_all(dir);
}

// Chunks reach the handler while the child still runs: the child waits for a
// marker that only the handler creates, so a runner that delivered output
// after the child ended would see the child give up.
TEST(Task, StreamsStandardOutputWhileRunning) {
  fs::path dir = makeTempDir();
  fs::path marker = dir / "seen";
  Task task = shell("echo 'progress 10'; i=0; while [ ! -e '" + marker.string() +
                    "' ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
                    "if [ -e '" +
                    marker.string() + "' ]; then echo streamed; else echo late; fi");
  std::string seen;
  task.onStandardOutput = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen.find("progress 10\n") != std::string::npos) std::ofstream(marker) << "x";
  };
  auto r = task.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->standardOutput, "progress 10\nstreamed\n");
  EXPECT_EQ(seen, r->standardOutput);
  fs::remove_all(dir);
}

// The result comes when the child ends, even if a process it left behind
// still holds the output pipe open.
TEST(Task, ReturnsWhenChildEndsDespiteGrandchildHoldingPipe) {
  const auto start = std::chrono::steady_clock::now();
  auto r = shell("sleep 60 & echo $!").run();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok()) << r.error().message;
  const pid_t grandchild = static_cast<pid_t>(std::atoi(r->standardOutput.c_str()));
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// A deadline holds also for a child that closed its output and runs on.
TEST(TaskDeadline, AChildThatClosedItsOutputIsStoppedAtTheDeadline) {
  platform::foundation::Task task;
  task.executablePath = "/bin/sh";
  task.arguments = {"-c", "echo before; exec >&- 2>&-; exec sleep 1000"};
  task.outputMode = platform::foundation::OutputMode::Merged;
  task.deadline = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  auto ran = task.run();
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ran->timedOut);
  EXPECT_EQ(ran->terminationSignal(), SIGKILL);
  EXPECT_EQ(ran->standardOutput, "before\n");
}
