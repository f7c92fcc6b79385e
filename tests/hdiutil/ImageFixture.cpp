/*
 * Builds disk image files for the hdiutil tests with external tools and no privileges.
 * makeTwoPartitionImage sizes an empty file and has sfdisk write the partition table from a script
 * on standard input. Then, for each partition, makeVolume formats a scratch file of that
 * partition's length, and placeAt copies its bytes into the image at the partition's start. run
 * finds each program in a fixed list of system folders and turns a nonzero exit into an error
 * carrying its output. The bare NTFS image is formatted whole, and the LUKS image is written byte
 * by byte without any tool.
 */
#include "ImageFixture.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/Task.hpp"

namespace hdiutil_test {
namespace fs = std::filesystem;
namespace {

// Reads all of source into memory and writes it over image starting at offsetBytes.
platform::Result<void> placeAt(const fs::path& source, const fs::path& image,
                               std::uint64_t offsetBytes) {
  std::ifstream in(source, std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  const std::string bytes = read.str();
  // Opening with in and out keeps the existing image instead of truncating it, so the partition
  // table and earlier volumes stay; out alone would empty the file.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offsetBytes));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // An unopened stream, a failed seek or a failed write all leave the stream failed, so this one
  // check covers them.
  if (!out) return platform::Error("cannot write into " + image.string());
  return {};
}

platform::Result<void> makeVolume(const fs::path& image, const std::string& formatter,
                                  std::vector<std::string> arguments, std::uint64_t start,
                                  std::uint64_t length) {
  // The scratch file sits beside the image with a ".part" suffix and is removed first so no
  // earlier contents survive.
  const fs::path work = image.string() + ".part";
  fs::remove(work);
  { std::ofstream(work, std::ios::binary); }
  // length is in 512-byte sectors; for the NTFS partition 40960 sectors make a 20 MiB file.
  fs::resize_file(work, length * 512);
  // The file to format goes last, after the formatter's own options.
  arguments.push_back(work.string());
  auto made = run(formatter, std::move(arguments));
  if (!made) return made.error();
  // start is in sectors too: 2048 sectors put the volume at byte 1048576.
  auto placed = placeAt(work, image, start * 512);
  fs::remove(work);
  return placed;
}

}  // namespace

platform::Result<std::string> run(const std::string& program, std::vector<std::string> arguments,
                                  const std::string& input) {
  fs::path path;
  // Tries /usr/sbin, /sbin, /usr/bin and /bin in that order and takes the first executable match.
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) {
      path = fs::path(dir) / program;
      break;
    }
  }
  if (path.empty()) return platform::Error(program + " is not installed");
  platform::foundation::Task task;
  task.executablePath = path;
  task.arguments = std::move(arguments);
  // An empty input string means the program gets no standard input.
  if (!input.empty()) task.standardInput = input;
  auto output = task.run();
  if (!output) return output.error();
  if (!output->succeeded()) {
    // The message carries standard error followed by standard output, so a failure printed to
    // either stream shows.
    return platform::Error(program + " failed: " + output->standardError + output->standardOutput);
  }
  return output->standardOutput;
}

platform::Result<void> makeTwoPartitionImage(const fs::path& image, const std::string& scheme) {
  fs::remove(image);
  { std::ofstream(image, std::ios::binary); }
  // kImageBytes is 48 MiB, 98304 sectors; the second partition ends at sector 43008 + 32768 =
  // 75776, so both fit with room left after them.
  fs::resize_file(image, kImageBytes);
  const bool gpt = scheme == "gpt";
  const std::string type = gpt ? "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7" : "7";
  // For "gpt" the script reads "label: gpt", then "start=2048, size=40960, type=<GUID>,
  // name=first" and "start=43008, size=32768, type=<GUID>"; for "dos" the type is 7 and no name is
  // given.
  const std::string script = "label: " + scheme + "\n" + "start=" + std::to_string(kFirstStart) +
                             ", size=" + std::to_string(kFirstLength) + ", type=" + type +
                             (gpt ? ", name=first" : "") + "\n" +
                             "start=" + std::to_string(kSecondStart) +
                             ", size=" + std::to_string(kSecondLength) + ", type=" + type + "\n";
  // The script reaches sfdisk on standard input; the no-reread and no-tell-kernel flags keep it
  // from asking the kernel about a plain file.
  auto table =
      run("sfdisk", {"--quiet", "--no-reread", "--no-tell-kernel", image.string()}, script);
  if (!table) return table.error();
  auto first =
      makeVolume(image, "mkntfs", {"-F", "-Q", "-L", "NTFSVOL", "-p", std::to_string(kFirstStart)},
                 kFirstStart, kFirstLength);
  if (!first) return first;
  // Reached only once the NTFS volume is in place; the exFAT result is returned as it is.
  return makeVolume(image, "mkfs.exfat", {"-L", "EXVOL"}, kSecondStart, kSecondLength);
}

platform::Result<void> makeBareNtfsImage(const fs::path& image) {
  fs::remove(image);
  { std::ofstream(image, std::ios::binary); }
  // 16 MiB, formatted in place with no partition table.
  fs::resize_file(image, 16ULL << 20);
  auto made = run("mkntfs", {"-F", "-Q", "-L", "BARE", image.string()});
  if (!made) return made.error();
  return {};
}

platform::Result<void> makeLuksHeaderImage(const fs::path& image) {
  // 1 MiB of zeros, so every header field not written below reads as zero.
  std::string bytes(1 << 20, '\0');
  const std::string magic("LUKS\xBA\xBE\x00\x01", 8);  // magic, version 1 (big-endian)
  bytes.replace(0, magic.size(), magic);
  bytes.replace(8, 3, "aes");  // cipher name, NUL-padded by the zeros around it
  const std::string uuid = "0f8e8b1c-6a3d-4d59-9e5a-1d2c3b4a5f60";
  // The 36-character UUID text goes at offset 168, inside the zeroed header.
  bytes.replace(168, uuid.size(), uuid);
  // trunc replaces any earlier file of that name.
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return platform::Error("cannot write " + image.string());
  return {};
}

}  // namespace hdiutil_test
