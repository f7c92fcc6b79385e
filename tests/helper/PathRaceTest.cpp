// Paths that change between the helper's look at them and its use of them: a
// folder swapped for a symbolic link, a volume that appears in a mount point.
// The scripted programs do to their path arguments what the real ones would
// (mkdir -p makes, rm -r removes, the mount tool mounts where its path
// leads), resolving a "/proc/self/fd/N" argument through the descriptor that
// the child would have received as N.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/helper/HelperFixture.hpp"

namespace helper::test {
namespace {

using Call = ScriptedProgramRunner::Call;
using namespace std::chrono_literals;

// The path as the child sees it, made usable in this process.
fs::path asTheChildSeesIt(const Call& call, const std::string& argument) {
  const std::string prefix = "/proc/self/fd/";
  if (argument.rfind(prefix, 0) != 0) return argument;
  const std::size_t end = argument.find('/', prefix.size());
  const int childFd = std::stoi(argument.substr(prefix.size(), end - prefix.size()));
  const std::size_t index = static_cast<std::size_t>(childFd - 3);
  EXPECT_LT(index, call.descriptors.size()) << argument;
  if (index >= call.descriptors.size()) return "/nonexistent";
  return prefix + std::to_string(call.descriptors[index]) +
         (end == std::string::npos ? "" : argument.substr(end));
}

bool isBelow(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

class PathRace : public HelperFixture {
 protected:
  void SetUp() override {
    HelperFixture::SetUp();
    fs::create_directories(dir / "outside/victim");
    writeFile(dir / "outside/victim/precious.txt", "data");
  }

  // Renames `folder` aside (within its own file system, as a user can in a
  // volume of theirs) and puts a symbolic link to "outside" in its place.
  void swapForALink(const fs::path& folder) {
    fs::rename(folder, folder.string() + ".aside");
    fs::create_directory_symlink(dir / "outside", folder);
  }

  bool outsideIsUntouched() {
    std::size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "outside")) {
      (void)e;
      ++entries;
    }
    return entries == 2 && readFile(dir / "outside/victim/precious.txt") == "data";
  }
};

TEST_F(PathRace, AMountPointSwappedForALinkBeforeTheToolRunsIsMountedWhereItWasCreated) {
  // A user's volume is mounted below the mount root; they ask for a mount
  // point inside it and swap a folder of the path for a link meanwhile.
  fs::create_directories(dir / "Volumes/User/folder");
  std::optional<fs::path> mountedOn;
  answer = [&](const Call& c) {
    if (c.program == "/bin/mkdir") fs::create_directories(asTheChildSeesIt(c, c.arguments.back()));
    if (c.program == "/tools/mount") {
      swapForALink(dir / "Volumes/User/folder");
      mountedOn = fs::canonical(asTheChildSeesIt(c, c.arguments.back()));
    }
    return ProgramOutcome{std::nullopt, "", 0};
  };
  OutputCapture capture;
  tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                             (dir / "Volumes/User/folder/victim").string(),
                                             capture.reply());
  EXPECT_EQ(capture.status, 0);
  ASSERT_TRUE(mountedOn);
  EXPECT_EQ(*mountedOn, fs::canonical(dir / "Volumes/User/folder.aside/victim"));
  EXPECT_TRUE(isBelow(*mountedOn, fs::canonical(dir / "Volumes")));
}

TEST_F(PathRace, AnUninstallWhoseFolderIsSwappedForALinkRemovesNothingOutside) {
  fs::create_directories(dir / "removable/driver");
  fs::create_directories(dir / "removable/driver/bundle");
  fs::create_directories(dir / "outside/bundle");
  writeFile(dir / "outside/bundle/precious.txt", "data");
  answer = [&](const Call& c) {
    if (c.program == "/bin/rm") {
      swapForALink(dir / "removable/driver");
      EXPECT_EQ(c.arguments.front(), "-rf");
      for (std::size_t i = 1; i < c.arguments.size(); ++i)
        fs::remove_all(asTheChildSeesIt(c, c.arguments[i]));
    }
    return ProgramOutcome{std::nullopt, "", 0};
  };
  std::optional<std::int32_t> status;
  tool->uninstallKextAndFileSystem((dir / "removable/driver/victim").string(),
                                   (dir / "removable/driver/bundle").string(),
                                   [&](std::int32_t s) { status = s; });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(dir / "outside/victim/precious.txt"), "data");
  EXPECT_EQ(readFile(dir / "outside/bundle/precious.txt"), "data");
  // What was asked for inside the folder is gone.
  EXPECT_FALSE(fs::exists(dir / "removable/driver.aside/bundle"));
}

TEST_F(PathRace, LinksAreNeverMadeThroughAFolderThatFlipsToALink) {
  fs::create_directories(dir / "links/sub");
  // A link leads only to a volume mounted below the mount root: /proc, with
  // "/" as the mount root, stands for one.
  config.mountRoot = "/";
  makeTool();
  std::atomic<bool> stop{false};
  std::atomic<int> attempts{0};
  std::thread flipper([&] {
    const fs::path sub = dir / "links/sub";
    const fs::path aside = dir / "links/aside";
    const fs::path outside = dir / "outside";
    while (!stop) {
      if (::rename(sub.c_str(), aside.c_str()) != 0) continue;
      if (::symlink(outside.c_str(), sub.c_str()) == 0) {
        std::this_thread::yield();
        ::unlink(sub.c_str());
      }
      ::rename(aside.c_str(), sub.c_str());
      // The folder stays in place for at least one whole attempt, so that
      // links are made too however the threads are scheduled; the next flip
      // comes in the middle of the attempt after it.
      const int seen = attempts;
      while (!stop && attempts < seen + 2) std::this_thread::yield();
    }
  });
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (int i = 0; std::chrono::steady_clock::now() < until && outsideIsUntouched(); ++i) {
    tool->addLinkPath((dir / "links/sub" / ("l" + std::to_string(i))).string(), "/proc");
    ++attempts;
  }
  stop = true;
  flipper.join();
  EXPECT_TRUE(outsideIsUntouched()) << "a link was made outside the link root";
  std::size_t made = 0;
  for (const auto& e : fs::directory_iterator(dir / "links/sub")) made += fs::is_symlink(e) ? 1 : 0;
  EXPECT_GT(made, 0u) << "no link was made at all while the folder was in place";
}

TEST_F(PathRace, AVolumeThatAppearsInAFailedMountPointIsNeverRemoved) {
  // Another caller's volume lands in the folder at any moment; the removal
  // after a failed mount must take an empty folder or nothing.
  answer = [&](const Call& c) {
    if (c.program == "/bin/mkdir") fs::create_directories(asTheChildSeesIt(c, c.arguments.back()));
    if (c.program == "/bin/rm") fs::remove_all(asTheChildSeesIt(c, c.arguments.back()));
    return ProgramOutcome{std::nullopt, "", c.program == "/tools/mount" ? 1 : 0};
  };
  const fs::path mountPoint = dir / "Volumes/Shared";
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0};
  std::thread otherCaller([&] {
    const fs::path file = mountPoint / "volume-content";
    while (!stop) {
      {
        std::ofstream out(file);
        if (!out) continue;  // the folder is not there at the moment
        out << "data";
      }
      std::this_thread::yield();
      std::error_code ec;
      if (!fs::exists(file, ec)) ++lost;
      fs::remove(file, ec);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until && lost == 0) {
    OutputCapture capture;
    tool->mountDiskWithMountNTFSExecutablePath("/tools/mount", "/dev/disk4s1", "rw",
                                               mountPoint.string(), capture.reply());
  }
  stop = true;
  otherCaller.join();
  EXPECT_EQ(lost, 0) << "the removal of a failed mount point took a volume's content";
}

}  // namespace
}  // namespace helper::test
