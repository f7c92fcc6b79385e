/*
 * Works out a type identifier for a file from its bytes and, failing that, from its extension.
 * typeIdentifierOfFile reads the file's first kHeadBytes and last kTailBytes and passes them, with
 * the size, to typeIdentifier. typeIdentifier tries byContent first and byExtension only when the
 * content says nothing. A folder is answered before any reading, and a file whose content and
 * extension are both unknown gets kData.
 */
#include "app/images/DiskImageTypes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

namespace app::images {

namespace DiskImageTypes {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A bounds-checked match: when bytes is too short to reach offset plus the magic's length, the
// result is a miss rather than an out-of-range substr.
bool at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// What the content alone says; empty when it says nothing.
std::string_view byContent(std::string_view head, std::string_view tail, std::uint64_t size) {
  // UDIF: a "koly" trailer; encrypted UDIF: an "encrcdsa" header or a
  // "cdsaencr" trailer.
  if (at(tail, 0, "koly") && tail.size() == kTailBytes) return kUdifImage;
  if (at(head, 0, "encrcdsa")) return kUdifImage;
  if (tail.size() >= 8 && tail.substr(tail.size() - 8) == "cdsaencr") return kUdifImage;
  // This check comes before the size test, so an ISO image of any length matches; it needs the
  // head to reach past byte 32773, which kHeadBytes allows.
  if (at(head, 32769, "CD001")) return kIsoImage;
  // The remaining checks are for raw sector images. An empty file, or one whose size is not a
  // multiple of 512 (such as 1000 bytes), gets no content type and falls back to its extension.
  if (size == 0 || size % 512 != 0) return {};
  // A boot sector or MBR (NTFS, exFAT and FAT volumes end theirs the same
  // way), a GPT header, or a LUKS header.
  if (at(head, 510, std::string_view("\x55\xAA", 2))) return kRawImage;
  if (at(head, 512, "EFI PART")) return kRawImage;
  if (at(head, 0, std::string_view("LUKS\xBA\xBE", 6))) return kRawImage;
  return {};
}

std::string_view byExtension(std::string_view extension) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> table{{
      {"dmg", kUdifImage},
      {"iso", kIsoImage},
      {"cdr", kIsoImage},
      {"img", kRawImage},
      {"raw", kRawImage},
  }};
  // Compared in lowercase, so "DMG" matches "dmg"; an unlisted or empty extension gives kData.
  const std::string key = lower(extension);
  for (const auto& [ext, identifier] : table) {
    if (ext == key) return identifier;
  }
  return kData;
}

}  // namespace

std::string typeIdentifier(std::string_view extension, std::string_view head, std::string_view tail,
                           std::uint64_t size) {
  std::string_view found = byContent(head, tail, size);
  if (found.empty()) found = byExtension(extension);
  return std::string(found);
}

// The status check comes first, so a missing path fails with the system's message and a folder is
// answered without being opened.
platform::Result<std::string> typeIdentifierOfFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return platform::Error(path.string() + ": " + ec.message(), ec.value());
  if (std::filesystem::is_directory(status)) return std::string(kFolder);

  std::ifstream file(path, std::ios::binary);
  if (!file) return platform::Error(path.string() + ": " + std::strerror(errno), errno);
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return platform::Error(path.string() + ": " + ec.message(), ec.value());

  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes)), '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Resizing to gcount keeps only the bytes actually read, in case the file is shorter than the
  // size taken.
  head.resize(static_cast<std::size_t>(file.gcount()));
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kTailBytes)), '\0');
  // Clears any failure or end-of-file state the head read left, since a stream in such a state
  // would ignore the seek and the tail read.
  file.clear();
  // For a file shorter than kTailBytes the tail starts at 0 and overlaps the head: a 300-byte file
  // gives the same 300 bytes as both head and tail.
  file.seekg(static_cast<std::streamoff>(size - tail.size()));
  file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(file.gcount()));

  std::string extension = path.extension().string();
  // path::extension keeps the leading dot (".dmg"), which the table entries do not have.
  if (!extension.empty()) extension.erase(0, 1);
  return typeIdentifier(extension, head, tail, size);
}

// A prefix test: kRawImage, kIsoImage and kUdifImage all pass, while kData and kFolder do not.
bool isDiskImageType(std::string_view identifier) {
  return identifier.substr(0, kDiskImagePrefix.size()) == kDiskImagePrefix;
}

}  // namespace DiskImageTypes

}  // namespace app::images
