// Parsing and serialising property lists, and reading and writing them as files.
#include "platform/plist/File.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "platform/plist/LibplistBridge.hpp"
#include "platform/plist/StructureCheck.hpp"

namespace platform::plist {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";

std::string errnoText(int error) { return std::strerror(error); }

// The XML form may begin with a byte-order mark and white space.
std::string_view skipXmlPreamble(std::string_view text) {
  // Strips a UTF-8 byte-order mark before the white space, so such a file is still recognised as
  // XML.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  return text;
}

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may store only part of the buffer, so the loop advances past what was written and
    // writes the rest.
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(errnoText(errno), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::string randomSuffix() {
  // Seeded once per thread, so concurrent writers do not share or lock one engine.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  std::uint64_t r = engine();
  // Uses the low 48 bits of one draw as 12 hex digits.
  for (int k = 0; k < 12; ++k) suffix += kHex[(r >> (4 * k)) & 0xF];
  return suffix;
}

}  // namespace

Result<Value> parse(std::string_view bytes) {
  if (bytes.empty()) return Error("the property list is empty");
  // libplist takes a 32-bit length, so longer input cannot be passed to it.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Error("the property list is too large (over 4 GiB)");
  }
  const auto length = static_cast<std::uint32_t>(bytes.size());
  plist_t node = nullptr;
  if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
    // The structure is checked before libplist sees the bytes; a failure returns that check's
    // error unchanged.
    if (auto checked = detail::checkBinaryStructure(bytes); !checked) return checked.error();
    plist_from_bin(bytes.data(), length, &node);
    if (node == nullptr) return Error("malformed binary property list");
  } else if (bytes.substr(0, 6) == "bplist") {
    return Error("unsupported binary property list version \"" +
                 std::string(bytes.substr(0, std::min<std::size_t>(bytes.size(), 8))) + "\"");
  } else if (skipXmlPreamble(bytes).substr(0, 1) == "<") {
    // The nesting check runs on the raw bytes, preamble included, before libplist parses them.
    if (auto checked = detail::checkXmlNesting(bytes); !checked) return checked.error();
    plist_from_xml(bytes.data(), length, &node);
    if (node == nullptr) return Error("malformed XML property list");
  } else {
    return Error("not a property list (neither XML nor binary)");
  }
  // The owner frees the libplist tree when parse returns, after fromNode has converted it.
  detail::NodePtr owner(node);
  return detail::fromNode(node);
}

Result<Value> parse(const void* bytes, std::size_t length) {
  if (bytes == nullptr && length > 0) return Error("no bytes to parse");
  // A null pointer with length zero parses as empty input and gets the "empty" error.
  if (length == 0) return parse(std::string_view());
  return parse(std::string_view(static_cast<const char*>(bytes), length));
}

Result<std::string> readFileBytes(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO in place of the file cannot stall the caller.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error(errnoText(errno), errno);
  std::string bytes;
  struct stat info {};
  Result<void> status;
  if (::fstat(fd, &info) != 0) {
    status = Error(errnoText(errno), errno);
  } else if (!S_ISREG(info.st_mode)) {
    // Directories, devices and FIFOs are refused here, before any read could block or run without
    // end.
    status = Error("not a regular file");
  } else {
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        status = Error(errnoText(errno), errno);
        break;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      // Stops as soon as the contents pass what parse accepts, instead of reading the whole file.
      if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        status = Error("the file is too large (over 4 GiB)");
        break;
      }
    }
  }
  ::close(fd);
  if (!status) return status.error();
  return bytes;
}

Result<Value> readFile(const std::filesystem::path& path) {
  const std::string prefix = "cannot read property list \"" + path.string() + "\": ";
  auto bytes = readFileBytes(path);
  // Errors keep their code and gain the path as context.
  if (!bytes) return Error(prefix + bytes.error().message, bytes.error().code);
  auto value = parse(*bytes);
  if (!value) return Error(prefix + value.error().message, value.error().code);
  return value;
}

Result<std::string> serialize(const Value& value, Format format) {
  auto node = detail::toNode(value, format);
  if (!node) return Error("cannot write property list: " + node.error().message);
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == Format::Binary) {
    plist_to_bin(node->get(), &out, &length);
  } else {
    plist_to_xml(node->get(), &out, &length);
  }
  // A null buffer means libplist failed; a tree that toNode accepted can still produce nothing.
  if (out == nullptr) return Error("cannot write property list: libplist produced no output");
  std::string bytes(out, length);
  if (format == Format::Binary) {
    // Each buffer is freed with the function matching the one that produced it.
    plist_to_bin_free(out);
  } else {
    plist_to_xml_free(out);
  }
  return bytes;
}

Result<void> writeFile(const std::filesystem::path& path, const Value& value, Format format) {
  const std::string prefix = "cannot write property list \"" + path.string() + "\": ";
  auto bytes = serialize(value, format);
  if (!bytes) return Error(prefix + bytes.error().message, bytes.error().code);

  // The new contents go to a hidden file beside the target, which then
  // replaces the target in one rename: readers see the old or the new file, never a part.
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::path temporary;
  int fd = -1;
  // O_EXCL refuses a name that already exists, so a collision retries with a new suffix, up to 16
  // times.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = directory / ("." + path.filename().string() + ".tmp-" + randomSuffix());
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Any error other than a taken name ends the attempts, and errno from that open is reported
    // below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Error(prefix + errnoText(errno), errno);

  // Every later failure closes the descriptor if still open and removes the temporary file,
  // leaving the target untouched.
  auto fail = [&](const std::string& reason, int code) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return Error(prefix + reason, code);
  };
  // A replaced file keeps its permissions.
  struct stat existing {};
  // Without an existing regular file, the new file keeps mode 0666 minus the umask.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(errnoText(errno), errno);
  }
  if (auto written = writeAll(fd, *bytes); !written) {
    return fail(written.error().message, written.error().code);
  }
  // Flushing before the rename keeps the target's name from ever pointing at contents not yet on
  // disk.
  if (::fsync(fd) != 0) return fail(errnoText(errno), errno);
  const int closed = ::close(fd);
  // Cleared before the result is checked, so fail does not close the descriptor a second time.
  fd = -1;
  if (closed != 0) return fail(errnoText(errno), errno);
  // The temporary file sits in the target's directory, so rename replaces the target in one step.
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errnoText(errno), errno);

  int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);  // best effort: makes the rename itself durable
    ::close(directoryFd);
  }
  // Failure to sync the directory is ignored; the file has already been replaced.
  return {};
}

}  // namespace platform::plist
