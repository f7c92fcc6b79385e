// newfs_ntfs: the NTFS formatter in the argument shape the helper uses,
// "newfs_ntfs -v NAME DISK", passed on to ntfs-3g's mkntfs: a quick format
// (no zeroing of the device), NAME as the volume label, forced so that a
// whole device is accepted as well as a partition. mkntfs's output and exit
// status are this program's.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr const char* kMkntfs = "/sbin/mkntfs";
constexpr int kUsage = 64;
}  // namespace

int main(int argc, char** argv) {
  // The disk must not look like an option: mkntfs takes no "--".
  if (argc != 4 || std::string(argv[1]) != "-v" || argv[3][0] == '\0' || argv[3][0] == '-') {
    std::fprintf(stderr, "usage: newfs_ntfs -v NAME DISK\n");
    return kUsage;
  }
  std::string label = std::string("--label=") + argv[2];
  char* const arguments[] = {const_cast<char*>(kMkntfs),
                             const_cast<char*>("--quick"),
                             const_cast<char*>("--force"),
                             label.data(),
                             argv[3],
                             nullptr};
  execv(kMkntfs, arguments);
  std::fprintf(stderr, "newfs_ntfs: cannot run %s: %s\n", kMkntfs, std::strerror(errno));
  return 127;
}
