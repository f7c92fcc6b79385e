// The stand-in for NSTask: runs a program with an argument vector and hands
// back its output and exit status. Backed by posix_spawn and pipes that are
// drained while the child runs, so a large output never stalls it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Result.hpp"

namespace platform::foundation {

// How the child's standard output and standard error reach the caller.
enum class OutputMode {
  Separate,  // two captured buffers
  Merged,    // one pipe for both, in the order the child wrote them
};

// NSTask.TerminationReason.
enum class TerminationReason { Exit, UncaughtSignal };

struct TaskOutput {
  std::string standardOutput;  // in Merged mode: both streams
  std::string standardError;   // empty in Merged mode
  // As NSTask's terminationStatus: the exit code, or the signal number when
  // the child was killed by a signal.
  int terminationStatus = 0;
  TerminationReason terminationReason = TerminationReason::Exit;

  // The deadline passed: the child and its process group were killed with
  // SIGKILL (terminationStatus is then 9) and reaped.
  bool timedOut = false;

  bool exitedNormally() const { return terminationReason == TerminationReason::Exit; }
  // The terminating signal, 0 when the child exited.
  int terminationSignal() const { return exitedNormally() ? 0 : terminationStatus; }
  // Exited with status 0.
  bool succeeded() const { return exitedNormally() && terminationStatus == 0; }
};

// Called with each chunk of standard output as it arrives (Merged mode: with
// chunks of both streams), on the thread that called run().
using OutputHandler = std::function<void(std::string_view chunk)>;

struct Task {
  // The program to run: an absolute (or working-directory relative) path.
  // No search of PATH is done.
  std::filesystem::path executablePath;
  // The arguments after the program's name (argv[1...]); argv[0] is the path.
  std::vector<std::string> arguments;
  // The child's working directory; none: the caller's.
  std::optional<std::filesystem::path> currentDirectory;
  // Variables set in the child on top of the caller's environment.
  std::map<std::string, std::string> environmentAdditions;
  // Bytes written to the child's standard input, which is then closed. None:
  // the child reads from /dev/null, so it never waits for a terminal.
  std::optional<std::string> standardInput;
  OutputMode outputMode = OutputMode::Separate;
  // Descriptors of this process that the child receives as 3, 4, ... in this
  // order (it reaches them as /proc/self/fd/3 ...); the child gets no other
  // descriptor above its standard streams.
  std::vector<int> passedDescriptors;
  // How long the child may run. With a deadline it starts in a process
  // group of its own; a child still running when the deadline passes (one
  // stopped with SIGSTOP too) is killed with its group, reaped, and the
  // output says timedOut. None: it may run for ever.
  std::optional<std::chrono::milliseconds> deadline;
  OutputHandler onStandardOutput;
  // Called with each chunk of standard error as it arrives (Separate mode
  // only), on the thread that called run().
  OutputHandler onStandardError;

  // Starts the program, feeds its input, collects its output and waits for
  // it to end. An Error (with the errno as code) when it cannot be started:
  // a missing program, one that is not executable, a missing working
  // directory. A program that runs and fails is no Error: see TaskOutput.
  Result<TaskOutput> run() const;
};

// Shorthand for a Task with separate output and nothing else set.
Result<TaskOutput> runTask(const std::filesystem::path& executablePath,
                           std::vector<std::string> arguments);

}  // namespace platform::foundation
