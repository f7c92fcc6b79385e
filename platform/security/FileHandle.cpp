/*
 * Wraps one file descriptor for whole reads, chunked reads and complete writes. Interrupted calls
 * are retried, and any other failure becomes an Error carrying errno's text and code. An owned
 * descriptor is closed once, either by closeFile or by the destructor.
 */
#include "platform/security/FileHandle.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::security {
namespace {

Error ioError(const char* what) {
  return Error(std::string(what) + ": " + std::strerror(errno), errno);
}

}  // namespace

FileHandle::FileHandle(int fileDescriptor, bool closeOnDealloc)
    : fd_(fileDescriptor), owned_(closeOnDealloc) {}

FileHandle::~FileHandle() { closeFile(); }

void FileHandle::closeFile() {
  if (owned_ && fd_ >= 0) {
    ::close(fd_);
    // Resetting to -1 stops a later closeFile or the destructor from closing the number again
    // after it may have been reused.
    fd_ = -1;
  }
}

Result<std::string> FileHandle::readDataToEndOfFile() {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // Zero means end of file: whatever was gathered, possibly nothing, is returned.
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ioError("reading the pipe failed");
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::string> FileHandle::availableData() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    // A single read: this returns after the first chunk, and an empty string means end of file.
    if (n >= 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (errno != EINTR) return ioError("reading the pipe failed");
  }
}

Result<void> FileHandle::writeData(std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    // send() with MSG_NOSIGNAL on sockets so that a reader that went away
    // is an error, not SIGPIPE; plain write() for other descriptors.
    ssize_t n = ::send(fd_, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    // ENOTSOCK marks a pipe or file, so the same bytes are retried with write().
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ioError("writing the pipe failed");
    }
    // Partial writes advance the offset, and the loop sends the rest.
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace platform::security
