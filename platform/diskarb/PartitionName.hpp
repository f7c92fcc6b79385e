// The kernel's naming of partitions, so that callers need not know it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::diskarb {

// The BSD name of partition `number` (counting from 1) of the whole disk
// `wholeDiskBSDName`: the kernel appends "p" when the disk's name ends in a
// digit ("loop4", 2 -> "loop4p2"; "nvme0n1", 1 -> "nvme0n1p1"; "sdb", 3 ->
// "sdb3"). Empty names and number 0 give nothing.
std::optional<std::string> DAPartitionBSDName(std::string_view wholeDiskBSDName, unsigned number);

}  // namespace platform::diskarb
