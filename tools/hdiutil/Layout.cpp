/*
 * Parses the layout word and writes a one-partition GPT or MBR table into an image file through
 * libfdisk. writeSinglePartitionTable opens the file as an fdisk context and creates an empty
 * label. It then adds one primary partition whose start and end follow libfdisk's defaults, so it
 * fills the usable space, and writes the table. Finally it reads the partition back to report its
 * byte offset and length. The unique_ptr deleters release the context and partitions when the
 * function returns.
 */
#include "tools/hdiutil/Layout.hpp"

#include <libfdisk/libfdisk.h>

#include <cstring>
#include <memory>

namespace tools::hdiutil {
namespace {

// The Microsoft basic data type GUID, the usual GPT type for NTFS and exFAT volumes.
constexpr const char* kBasicDataGuid = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
// The MBR code shared by NTFS and exFAT.
constexpr unsigned kMbrNtfsExfat = 0x07;

struct ContextDeleter {
  // Unreferencing also closes the device when one is assigned.
  void operator()(fdisk_context* context) const { fdisk_unref_context(context); }
};
struct PartitionDeleter {
  void operator()(fdisk_partition* partition) const { fdisk_unref_partition(partition); }
};

// libfdisk returns negated errno values; both signs are folded to the positive number, so rc -28
// and 28 both give code 28 and the same message.
platform::Error fdiskError(const std::string& what, int rc) {
  return platform::Error(what + ": " + std::strerror(rc < 0 ? -rc : rc), rc < 0 ? -rc : rc);
}

}  // namespace

platform::Result<Layout> parseLayout(const std::string& text) {
  // Matching is exact and case-sensitive: "gptspud" is rejected.
  if (text == "NONE") return Layout::None;
  if (text == "GPTSPUD") return Layout::Gpt;
  if (text == "MBRSPUD") return Layout::Mbr;
  return platform::Error("unsupported layout \"" + text + "\" (use GPTSPUD, MBRSPUD or NONE)");
}

platform::Result<ByteRange> writeSinglePartitionTable(const std::filesystem::path& image,
                                                      Layout layout) {
  std::unique_ptr<fdisk_context, ContextDeleter> context(fdisk_new_context());
  if (!context) return platform::Error("out of memory");
  // The final 0 opens the file for writing, which writing the table below needs.
  int rc = fdisk_assign_device(context.get(), image.c_str(), 0);
  if (rc != 0) return fdiskError("cannot open " + image.string(), rc);
  const char* labelName = layout == Layout::Gpt ? "gpt" : "dos";
  // Starts a fresh, empty table of the chosen kind in memory, replacing whatever table the file
  // held.
  rc = fdisk_create_disklabel(context.get(), labelName);
  if (rc != 0) return fdiskError("cannot create the partition table", rc);
  fdisk_label* label = fdisk_get_label(context.get(), labelName);

  std::unique_ptr<fdisk_partition, PartitionDeleter> partition(fdisk_new_partition());
  // Following the defaults places the start at the first usable aligned sector and the end at the
  // last usable one, so the partition spans the image.
  fdisk_partition_start_follow_default(partition.get(), 1);
  fdisk_partition_end_follow_default(partition.get(), 1);
  fdisk_partition_set_partno(partition.get(), 0);  // the first, primary entry: nothing to ask
  // When the lookup finds nothing, no type is set and the partition keeps libfdisk's default type.
  fdisk_parttype* type = layout == Layout::Gpt
                             ? fdisk_label_get_parttype_from_string(label, kBasicDataGuid)
                             : fdisk_label_get_parttype_from_code(label, kMbrNtfsExfat);
  if (type) {
    fdisk_partition_set_type(partition.get(), type);
    fdisk_unref_parttype(type);
  }
  std::size_t number = 0;
  // number receives the index of the new entry, which is used below to read it back.
  rc = fdisk_add_partition(context.get(), partition.get(), &number);
  if (rc != 0) return fdiskError("cannot add the partition (is the image too small?)", rc);
  rc = fdisk_write_disklabel(context.get());
  if (rc != 0) return fdiskError("cannot write the partition table", rc);

  fdisk_partition* written = nullptr;
  rc = fdisk_get_partition(context.get(), number, &written);
  if (rc != 0 || !written) return fdiskError("cannot read the partition back", rc == 0 ? 5 : rc);
  std::unique_ptr<fdisk_partition, PartitionDeleter> holder(written);
  // libfdisk gives start and size in sectors; e.g. start 2048 with 512-byte sectors is offset
  // 1048576.
  const std::uint64_t sector = fdisk_get_sector_size(context.get());
  const ByteRange range{fdisk_partition_get_start(written) * sector,
                        fdisk_partition_get_size(written) * sector};
  // A failure here is still returned as an error, even though the range is already known.
  rc = fdisk_deassign_device(context.get(), 0);  // flushes the table to the file
  if (rc != 0) return fdiskError("cannot write the partition table", rc);
  return range;
}

}  // namespace tools::hdiutil
