// Partition names by the kernel's rule (block/partitions/core.c): a disk
// whose name ends in a digit gets "p" before the partition number.
#include <cctype>

#include "platform/diskarb/PartitionName.hpp"

namespace platform::diskarb {

std::optional<std::string> DAPartitionBSDName(std::string_view wholeDiskBSDName, unsigned number) {
  if (wholeDiskBSDName.empty() || number == 0) return std::nullopt;
  std::string name(wholeDiskBSDName);
  if (std::isdigit(static_cast<unsigned char>(name.back()))) name += 'p';
  name += std::to_string(number);
  return name;
}

}  // namespace platform::diskarb
