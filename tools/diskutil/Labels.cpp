/*
 * Fits names to file system label limits by counting UTF-16 code units from UTF-8 lead bytes.
 * Fixed limits for exFAT and NTFS are built on that, along with a test for names taken as options,
 * a vfat-tolerant comparison of labels, and the naming rule for a first partition.
 */
#include "tools/diskutil/Labels.hpp"

#include <cctype>
#include <cstdint>

namespace tools::diskutil {

std::string labelPrefix(const std::string& name, std::size_t kUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<std::uint8_t>(name[i]);
    // The lead byte gives the sequence length: 0xC3 ("é") means 2 bytes, 0xE2 means 3, and 0xF0
    // means 4.
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (i + length > name.size()) break;             // a cut sequence is dropped
    const std::size_t needed = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    // For exFAT's limit of 11, ten ASCII letters use 10 units. A following 4-byte character would
    // need 2 more, making 12, so the result stops after the ten letters.
    if (units + needed > kUnits) break;
    units += needed;
    i += length;
  }
  return name.substr(0, i);
}

std::string exfatLabel(const std::string& name) { return labelPrefix(name, 11); }

std::string ntfsLabel(const std::string& name) { return labelPrefix(name, 128); }

bool isReadAsAnOption(const std::string& name) { return !name.empty() && name.front() == '-'; }

bool labelMatches(const std::string& fileSystemType, const std::string& written,
                  const std::string& readBack) {
  // For vfat, "Data " and "DATA" match after trailing blanks are dropped and letters are
  // upper-cased.
  if (fileSystemType != "vfat") return written == readBack;
  auto fold = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  return fold(written) == fold(readBack);
}

std::string firstPartitionName(const std::string& diskName) {
  // A disk name ending in a digit takes "p" before the partition number, so "loop0" becomes
  // "loop0p1" and not the ambiguous "loop01".
  if (!diskName.empty() && std::isdigit(static_cast<unsigned char>(diskName.back())))
    return diskName + "p1";
  return diskName + "1";
}

}  // namespace tools::diskutil
