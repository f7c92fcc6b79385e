/*
 * Identifies UDIF and ISO images and gathers an image file's facts: size, writability, encryption,
 * a file system spanning the whole image and, where it applies, the partition table with type
 * names and each partition's file system. probeImage opens the file read-only, checks UDIF
 * signatures in the first 8 and last 512 bytes, and then hands the descriptor to libblkid for the
 * whole range. probePartitions reuses that same descriptor to probe each partition's byte range.
 * RAII holders close the descriptor and free the libblkid and libfdisk objects on every return
 * path.
 */
#include "tools/hdiutil/Probe.hpp"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <libfdisk/libfdisk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace tools::hdiutil {
namespace {

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct ProbeDeleter {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};
using ProbePtr = std::unique_ptr<blkid_struct_probe, ProbeDeleter>;

struct FdiskDeleter {
  void operator()(fdisk_context* context) const { fdisk_unref_context(context); }
};

// A short read counts as failure, so a file shorter than the buffer gives false instead of partial
// data.
bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
  const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
  return got == static_cast<ssize_t>(length);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An absent tag gives an empty string; callers treat an empty TYPE as no file system.
std::string lookup(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  if (blkid_probe_lookup_value(probe, name, &value, nullptr) == 0 && value) return value;
  return {};
}

// The file system (or LUKS container) in the byte range, when libblkid finds one.
std::optional<FileSystemFacts> probeFileSystem(int fd, std::uint64_t offset, std::uint64_t size) {
  ProbePtr probe(blkid_new_probe());
  if (!probe) return std::nullopt;
  // Limiting the probe to the range from offset to offset plus size lets one descriptor be probed
  // once per partition.
  if (blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                             static_cast<blkid_loff_t>(size)) != 0) {
    return std::nullopt;
  }
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(),
                                    BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
  // Partition probing is off, so only superblocks inside this range are reported.
  blkid_probe_enable_partitions(probe.get(), 0);
  // Nonzero means nothing was found, the result was ambiguous, or there was an error; every such
  // case gives nullopt.
  if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
  FileSystemFacts facts;
  facts.type = lookup(probe.get(), "TYPE");
  if (facts.type.empty()) return std::nullopt;
  facts.label = lookup(probe.get(), "LABEL");
  facts.uuid = lookup(probe.get(), "UUID");
  return facts;
}

// The human name libfdisk gives a partition type of the given table.
std::string typeName(const char* labelName, const std::string& typeCode, int mbrCode) {
  std::unique_ptr<fdisk_context, FdiskDeleter> context(fdisk_new_context());
  if (!context) return {};
  fdisk_label* label = fdisk_get_label(context.get(), labelName);
  if (!label) return {};
  fdisk_parttype* type = nullptr;
  // GPT types are looked up by their GUID string, and any other label by the numeric MBR code.
  if (std::string_view(labelName) == "gpt") {
    type = fdisk_label_get_parttype_from_string(label, typeCode.c_str());
  } else {
    type = fdisk_label_get_parttype_from_code(label, static_cast<unsigned>(mbrCode));
  }
  if (!type) return {};
  const char* name = fdisk_parttype_get_name(type);
  std::string result = name ? name : "";
  // The name has already been copied into result before the type is unreferenced.
  fdisk_unref_parttype(type);
  return result;
}

void probePartitions(const std::string& path, int fd, ImageFacts& facts) {
  // libblkid opens the path itself for the partition scan; fd is used only for the per-partition
  // file-system probes.
  ProbePtr probe(blkid_new_probe_from_filename(path.c_str()));
  if (!probe) return;
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  if (!list) return;
  blkid_parttable table = blkid_partlist_get_table(list);
  if (!table) return;
  const char* tableType = blkid_parttable_get_type(table);
  facts.scheme = tableType ? tableType : "";
  const bool gpt = facts.scheme == "gpt";
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (!part) continue;
    PartitionFacts entry;
    entry.number = blkid_partition_get_partno(part);
    entry.start = static_cast<std::uint64_t>(blkid_partition_get_start(part));
    entry.length = static_cast<std::uint64_t>(blkid_partition_get_size(part));
    const int code = blkid_partition_get_type(part);
    if (gpt) {
      const char* guid = blkid_partition_get_type_string(part);
      entry.typeCode = guid ? upper(guid) : "";
    } else {
      std::array<char, 8> hex{};
      // MBR codes become lowercase two-digit hex; for example, code 131 gives "0x83".
      std::snprintf(hex.data(), hex.size(), "0x%02x", static_cast<unsigned>(code));
      entry.typeCode = hex.data();
    }
    if (!facts.scheme.empty()) {
      // typeName gets both forms: it uses the GUID string for gpt and the numeric code otherwise.
      entry.typeName = typeName(gpt ? "gpt" : "dos", entry.typeCode, code);
    }
    if (const char* name = blkid_partition_get_name(part)) entry.name = name;
    if (const char* uuid = blkid_partition_get_uuid(part)) entry.uuid = gpt ? upper(uuid) : uuid;
    // An MBR extended partition is a container of further entries, not a volume.
    entry.container = blkid_partition_is_extended(part) != 0;
    if (!entry.container) {
      // libblkid gives start and size in 512-byte sectors, so they are scaled to bytes; for
      // example, start 2048 gives offset 1048576.
      entry.fileSystem = probeFileSystem(fd, entry.start * 512, entry.length * 512);
    }
    facts.partitions.push_back(std::move(entry));
  }
}

}  // namespace

platform::Result<ImageFacts> probeImage(const std::filesystem::path& path) {
  const std::string text = path.string();
  // FdCloser closes the descriptor on every return below.
  FdCloser file{::open(text.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    const int error = errno;
    return platform::Error(text + ": " + std::strerror(error), error);
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    const int error = errno;
    return platform::Error(text + ": " + std::strerror(error), error);
  }
  // Block devices, directories and other non-regular files are rejected here.
  if (!S_ISREG(info.st_mode)) return platform::Error(text + ": not a disk image file");
  if (info.st_size == 0) return platform::Error(text + ": not a disk image (the file is empty)");

  ImageFacts facts;
  facts.sizeBytes = static_cast<std::uint64_t>(info.st_size);
  // access checks the path against the real user ID, not the descriptor, which was opened
  // read-only.
  facts.writable = ::access(text.c_str(), W_OK) == 0;

  // Encrypted UDIF images begin with "encrcdsa" (version 2) or end with
  // "cdsaencr" (version 1); plain UDIF images end with a "koly" trailer.
  std::array<char, 8> head{};
  std::array<char, 512> tail{};
  const bool haveHead = readAt(file.fd, 0, head.data(), head.size());
  // A file shorter than 512 bytes has no tail to check and goes straight on to the content probes.
  const bool haveTail = facts.sizeBytes >= tail.size() &&
                        readAt(file.fd, facts.sizeBytes - tail.size(), tail.data(), tail.size());
  // The head signature is tested first, so a version-2 encrypted image is reported without its
  // tail being looked at.
  if (haveHead && std::string_view(head.data(), head.size()) == "encrcdsa") {
    facts.kind = ImageKind::Udif;
    facts.encrypted = true;
    return facts;
  }
  if (haveTail) {
    // "koly" is checked at the start of the last 512-byte block, and "cdsaencr" in its final 8
    // bytes.
    if (std::string_view(tail.data(), 4) == "koly") {
      facts.kind = ImageKind::Udif;
      return facts;
    }
    if (std::string_view(tail.data() + tail.size() - 8, 8) == "cdsaencr") {
      facts.kind = ImageKind::Udif;
      facts.encrypted = true;
      return facts;
    }
  }

  // Probes the whole file; whether a file system is found here decides whether the partition table
  // is read below.
  facts.wholeFileSystem = probeFileSystem(file.fd, 0, facts.sizeBytes);
  if (facts.wholeFileSystem && facts.wholeFileSystem->type == "iso9660") {
    facts.kind = ImageKind::Iso;
    // ISO images use 2048-byte blocks and skip the 512-byte size check.
    facts.blockSize = 2048;
  } else if (facts.sizeBytes % 512 != 0) {
    // For example, a 1000-byte file with no ISO file system fails here, since 1000 % 512 = 488.
    return platform::Error(text + ": not a disk image (its size is not a whole number of sectors)");
  }
  if (facts.wholeFileSystem && facts.wholeFileSystem->type == "crypto_LUKS") {
    facts.encrypted = true;
  }
  // A file system on the whole image excludes a partition table (an NTFS boot
  // sector also ends in the MBR signature); ISO images may be hybrids.
  if (!facts.wholeFileSystem || facts.kind == ImageKind::Iso) {
    // Partitions are read only for a file with no whole-image file system, or for an ISO.
    probePartitions(text, file.fd, facts);
  }
  return facts;
}

}  // namespace tools::hdiutil
