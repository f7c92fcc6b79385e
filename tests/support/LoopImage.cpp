// Loop-device images for system tests.
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/foundation/Task.hpp"
#include "tests/support/LoopImage.hpp"

#include "tests/support/MountTable.hpp"

namespace quellon::testsupport {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

// Prefers an executable in the four system folders, sbin ones first, and returns the bare name
// when none of them has one.
std::string findProgram(const std::string& program) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return program;
}

Result<std::string> temporaryFile(std::uint64_t sizeBytes) {
  // mkstemps with a suffix length of 4 keeps .img after the six random characters; ftruncate then
  // grows the empty file to sizeBytes.
  char path[] = "/tmp/quellon-image-XXXXXX.img";
  int fd = ::mkstemps(path, 4);
  if (fd < 0) return Error(std::string("cannot create an image file: ") + std::strerror(errno));
  int rc = ::ftruncate(fd, static_cast<off_t>(sizeBytes));
  ::close(fd);
  // A file that cannot be sized is removed, so a failure leaves nothing in /tmp.
  if (rc != 0) {
    ::unlink(path);
    return Error(std::string("cannot size the image file: ") + std::strerror(errno));
  }
  return std::string(path);
}

Result<void> format(const std::string& file, const FileSystemSpec& spec,
                    std::uint64_t hiddenSectors) {
  // An empty type means the file stays unformatted, which counts as success; a type that matches
  // none of the branches keeps the unknown file system error.
  if (spec.type.empty()) return {};
  Result<std::string> made = Error("unknown file system " + spec.type);
  if (spec.type == "ntfs") {
    // hiddenSectors goes to mkntfs -p so the boot sector records where the partition starts;
    // withPartitions passes the start sector, and whole-file images pass 0.
    std::vector<std::string> args{"-F", "-Q", "-q", "-p", std::to_string(hiddenSectors)};
    if (!spec.label.empty()) args.insert(args.end(), {"-L", spec.label});
    args.push_back(file);
    made = runProgram("mkntfs", args);
  } else if (spec.type == "exfat") {
    std::vector<std::string> args;
    if (!spec.label.empty()) args = {"-L", spec.label};
    args.push_back(file);
    made = runProgram("mkfs.exfat", args);
  } else if (spec.type == "vfat") {
    std::vector<std::string> args;
    if (!spec.label.empty()) args = {"-n", spec.label};
    args.push_back(file);
    made = runProgram("mkfs.vfat", args);
  }
  if (!made.ok()) return made.error();
  return {};
}

// Copies `source` into `target` at `offset` without truncating it.
Result<void> copyInto(const std::string& source, const std::string& target, std::uint64_t offset) {
  // The target is opened without O_TRUNC, so the bytes around the partition, the table included,
  // stay as they are.
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (in < 0 || out < 0) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return Error("cannot open the image files to copy a partition");
  }
  std::vector<char> buffer(1 << 20);
  off_t at = static_cast<off_t>(offset);
  bool ok = true;
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // Each chunk of up to 1 MiB is written at the running offset, so a partition starting at
    // sector 2048 is written from byte 1048576 onward; a short write counts as a failure.
    if (::pwrite(out, buffer.data(), static_cast<std::size_t>(n), at) != n) {
      ok = false;
      break;
    }
    at += n;
  }
  ::close(in);
  ::close(out);
  if (!ok) return Error("copying a partition into the image failed");
  return {};
}

std::string readLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

Result<std::string> runProgram(const std::string& program, std::vector<std::string> arguments) {
  auto output = platform::foundation::runTask(findProgram(program), std::move(arguments));
  if (!output.ok()) return output.error();
  // A non-zero exit becomes an error that names the program and its status, followed by stderr and
  // then stdout; on success only stdout is returned.
  if (!output->succeeded()) {
    return Error(program + " failed (" + std::to_string(output->terminationStatus) +
                 "): " + output->standardError + output->standardOutput);
  }
  return output->standardOutput;
}

// The result is ignored, so a settle that fails or times out never stops a caller.
void settleUdev() { (void)runProgram("udevadm", {"settle", "--timeout=30"}); }

Result<std::string> LoopImage::makeImageFile(FileSystemSpec fileSystem, std::uint64_t sizeBytes) {
  auto file = temporaryFile(sizeBytes);
  if (!file.ok()) return file.error();
  // The whole file is formatted with no hidden sectors, and it is removed again when formatting
  // fails.
  if (auto formatted = format(*file, fileSystem, 0); !formatted.ok()) {
    ::unlink(file->c_str());
    return formatted.error();
  }
  return *file;
}

Result<std::unique_ptr<LoopImage>> LoopImage::withFileSystem(FileSystemSpec fileSystem,
                                                             std::uint64_t sizeBytes) {
  auto file = makeImageFile(std::move(fileSystem), sizeBytes);
  if (!file.ok()) return file.error();
  std::unique_ptr<LoopImage> image(new LoopImage(*file, {0}));
  if (auto attached = image->attach(false); !attached.ok()) return attached.error();
  return image;
}

Result<std::unique_ptr<LoopImage>> LoopImage::attachFile(std::string imagePath) {
  std::unique_ptr<LoopImage> image(new LoopImage(std::move(imagePath), {0}));
  if (auto attached = image->attach(false); !attached.ok()) return attached.error();
  return image;
}

Result<std::unique_ptr<LoopImage>> LoopImage::withPartitions(std::string table,
                                                             std::vector<PartitionSpec> partitions,
                                                             std::uint64_t sizeBytes) {
  if (table != "gpt" && table != "dos") return Error("unknown partition table " + table);
  auto file = temporaryFile(sizeBytes);
  if (!file.ok()) return file.error();
  std::unique_ptr<LoopImage> image(new LoopImage(*file, {}));  // removes the file on failure
  // The sfdisk script has one line per partition in the form ,size,type, with the size in 512-byte
  // sectors or left empty to take the rest of the free space; an 8 MiB partition gives
  // ,16384,type.
  std::string script = "label: " + table + "\n";
  for (const auto& partition : partitions) {
    std::string type;
    if (table == "gpt") {
      type = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    } else {
      type = partition.fileSystem.type == "vfat" ? "c" : "7";
    }
    script += ",";
    if (partition.sizeBytes != 0) script += std::to_string(partition.sizeBytes / 512);
    script += "," + type + "\n";
  }
  platform::foundation::Task task;
  task.executablePath = findProgram("sfdisk");
  // --no-reread and --no-tell-kernel are passed because the target is a plain file, not a block
  // device the kernel could re-read.
  task.arguments = {"--no-reread", "--no-tell-kernel", "-q", *file};
  task.standardInput = script;
  auto partitioned = task.run();
  if (!partitioned.ok()) return partitioned.error();
  if (!partitioned->succeeded()) return Error("sfdisk failed: " + partitioned->standardError);

  // The table is read back as JSON because sfdisk chooses where each partition starts. Start and
  // size come in sectors and are turned into bytes, so start 2048 gives offset 1048576.
  auto listing = runProgram("sfdisk", {"-J", *file});
  if (!listing.ok()) return listing.error();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;  // (offset, size) in bytes
  try {
    auto json = nlohmann::json::parse(*listing);
    for (const auto& entry : json.at("partitiontable").at("partitions")) {
      extents.emplace_back(entry.at("start").get<std::uint64_t>() * 512,
                           entry.at("size").get<std::uint64_t>() * 512);
    }
  } catch (const std::exception& e) {
    return Error(std::string("cannot read the partition table: ") + e.what());
  }
  // Extents pair with partitions by index, so a table with a different count is refused.
  if (extents.size() != partitions.size()) return Error("sfdisk made an unexpected table");
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    // Every partition's offset is recorded, including one left unformatted, so partitionOffset(n)
    // matches partition n.
    image->offsets_.push_back(extents[i].first);
    if (partitions[i].fileSystem.type.empty()) continue;
    // Each file system is made in a separate file of the partition's exact size and then copied
    // in, with the start sector passed in as hidden sectors.
    auto part = temporaryFile(extents[i].second);
    if (!part.ok()) return part.error();
    auto formatted = format(*part, partitions[i].fileSystem, extents[i].first / 512);
    auto copied = formatted.ok() ? copyInto(*part, *file, extents[i].first) : Result<void>();
    ::unlink(part->c_str());
    // The partition file is removed before either error is returned.
    if (!formatted.ok()) return formatted.error();
    if (!copied.ok()) return copied.error();
  }
  if (auto attached = image->attach(true); !attached.ok()) return attached.error();
  return image;
}

Result<void> LoopImage::attach(bool expectPartitions) {
  auto device = runProgram("losetup", {"-f", "--show", "-P", imagePath_});
  if (!device.ok()) return device.error();
  // losetup -f --show picks a free loop device and prints its path with a trailing newline, which
  // is stripped below.
  device_ = *device;
  while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
  settleUdev();
  // The check looks for partition 1 under /sys/class/block, for example loop3p1.
  if (expectPartitions && !offsets_.empty() &&
      !fs::exists(fs::path("/sys/class/block") / partitionName(1))) {
    // A kernel without partition parsers: add the partitions from user space.
    if (auto added = runProgram("partx", {"-a", device_}); !added.ok()) return added.error();
    settleUdev();
  }
  return {};
}

LoopImage::~LoopImage() {
  (void)detach();
  if (!imagePath_.empty()) ::unlink(imagePath_.c_str());
}

std::string LoopImage::name() const {
  // For example, /dev/loop3 gives loop3, and partitionName(1) then gives loop3p1.
  return device_.empty() ? std::string() : fs::path(device_).filename().string();
}

std::string LoopImage::partitionName(unsigned number) const {
  return name() + "p" + std::to_string(number);
}

std::string LoopImage::partitionDevice(unsigned number) const {
  return device_ + "p" + std::to_string(number);
}

std::uint64_t LoopImage::partitionOffset(unsigned number) const {
  // Partitions count from 1, and 0 or a number past the table gives offset 0.
  if (number == 0 || number > offsets_.size()) return 0;
  return offsets_[number - 1];
}

Result<std::string> LoopImage::waitForPartition(unsigned number) const {
  const std::string partition = partitionDevice(number);
  // Up to 50 checks run 100 ms apart; on attempts 5, 15, 25, 35 and 45, partx --update refreshes
  // the device's partitions.
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::error_code ec;
    if (fs::is_block_file(partition, ec)) return partition;
    if (attempt % 10 == 5) (void)runProgram("partx", {"--update", device_});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Error("the partition " + partition + " did not appear");
}

Result<void> LoopImage::detach() {
  if (device_.empty()) return {};
  // Only detach the device while it still shows our image (something else
  // may have detached it and another test attached the number again).
  const std::string backing =
      readLine(fs::path("/sys/class/block") / name() / "loop" / "backing_file");
  std::error_code ec;
  // Both the path as given and its resolved form count as a match. An unreadable backing_file
  // reads as empty and matches neither, and the device is then only forgotten.
  const std::string ours = fs::weakly_canonical(imagePath_, ec).string();
  if (backing != imagePath_ && backing != ours) {
    device_.clear();
    return {};
  }
  // Mounts from the device or its partitions go first. losetup -d is then retried, up to 50 times
  // 100 ms apart, while it fails.
  unmountAllFrom(device_);
  Result<std::string> detached = Error("not tried");
  for (int attempt = 0; attempt < 50; ++attempt) {
    detached = runProgram("losetup", {"-d", device_});
    if (detached.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // device_ is cleared even when every attempt failed, so a second detach does nothing.
  device_.clear();
  settleUdev();
  if (!detached.ok()) return detached.error();
  return {};
}

void unmountAllFrom(const std::string& device) {
  if (device.empty()) return;
  std::vector<std::string> targets;
  // The prefix device + p picks partitions such as /dev/loop3p1 without matching another device
  // such as /dev/loop30.
  for (const auto& mount : currentMounts())
    if (mount.source == device || mount.source.rfind(device + "p", 0) == 0)
      targets.push_back(mount.target.string());
  // The last mounted first: mounts on top of others go before them.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it)
    if (!runProgram("umount", {*it}).ok()) (void)runProgram("umount", {"-l", *it});
}

Result<void> damageNtfsMasterFileTable(const std::string& imagePath, std::uint64_t offset) {
  int fd = ::open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Error("cannot open " + imagePath);
  unsigned char boot[512];
  // The name in bytes 3 to 10 must read NTFS padded with spaces; otherwise nothing is written.
  if (::pread(fd, boot, sizeof boot, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(sizeof boot) ||
      std::memcmp(boot + 3, "NTFS    ", 8) != 0) {
    ::close(fd);
    return Error("no NTFS boot sector at that offset");
  }
  const std::uint64_t bytesPerSector = boot[0x0B] | (boot[0x0C] << 8);
  const std::uint64_t sectorsPerCluster = boot[0x0D];
  // A sectors-per-cluster byte above 0x80 holds a power-of-two exponent: 0xF4 (244) gives 1 << 12
  // = 4096 bytes. Otherwise the cluster size is sectors times bytes per sector, for example 8 ×
  // 512 = 4096.
  const std::uint64_t clusterSize = sectorsPerCluster > 0x80 ? (1ULL << (256 - sectorsPerCluster))
                                                             : bytesPerSector * sectorsPerCluster;
  auto readLcn = [&](int at) {
    std::uint64_t value = 0;
    // Reads eight bytes at `at` as a little-endian number, with the last byte the most
    // significant.
    for (int i = 7; i >= 0; --i) value = (value << 8) | boot[at + i];
    return value;
  };
  const unsigned char zeros[4] = {0, 0, 0, 0};
  bool ok = true;
  // The mirror's copy of record 0 ($MFT) loses its signature: probing reads
  // the table itself and still finds NTFS, the driver finds the two copies
  // differ and refuses the volume.
  const std::uint64_t mirror = offset + readLcn(0x38) * clusterSize;
  // With 4096-byte clusters and a mirror cluster number of 2, the four zero bytes go to offset +
  // 8192.
  ok = ::pwrite(fd, zeros, 4, static_cast<off_t>(mirror)) == 4;
  ::fsync(fd);
  ::close(fd);
  if (!ok) return Error("cannot write to " + imagePath);
  return {};
}

Result<void> putNtfsFile(const std::string& imagePath, const std::string& name,
                         const std::string& bytes) {
  char source[] = "/tmp/quellon-ntfs-file-XXXXXX";
  const int fd = ::mkstemp(source);
  if (fd < 0) return Error("cannot make a temporary file");
  // The bytes go through a temporary file that ntfscp copies into the image under `name`; the file
  // is removed whether or not the copy ran.
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  Result<std::string> copied = written
                                   ? runProgram("ntfscp", {"-f", imagePath, source, name})
                                   : Result<std::string>(Error("cannot write a temporary file"));
  ::unlink(source);
  if (!copied.ok()) return copied.error();
  return {};
}

Result<void> markNtfsHibernated(const std::string& imagePath) {
  // An 8192-byte hiberfil.sys of zeros whose first four bytes are hibr.
  std::string hiberfile(8192, '\0');
  hiberfile.replace(0, 4, "hibr");
  return putNtfsFile(imagePath, "hiberfil.sys", hiberfile);
}

Result<std::string> ntfsVolumeFlags(const std::string& device) {
  auto info = runProgram("ntfsinfo", {"-f", "-m", device});
  if (!info.ok()) return info.error();
  const std::string key = "Volume Flags:";
  const auto at = info->find(key);
  if (at == std::string::npos) return Error("ntfsinfo printed no volume flags for " + device);
  const auto end = info->find('\n', at);
  // The value is the rest of the line after the key, with leading spaces and tabs removed. When no
  // newline follows, find gives npos and substr takes everything to the end.
  std::string flags = info->substr(at + key.size(), end - at - key.size());
  flags.erase(0, flags.find_first_not_of(" \t"));
  return flags;
}

}  // namespace quellon::testsupport
