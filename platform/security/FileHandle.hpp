// The stand-in for NSFileHandle, as far as a task's pipe needs it: an owned
// file descriptor that is read and written whole and closed with the handle.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Result.hpp"

namespace platform::security {

class FileHandle {
 public:
  // Takes ownership of `fileDescriptor` when `closeOnDealloc` is true.
  FileHandle(int fileDescriptor, bool closeOnDealloc);
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fileDescriptor() const { return fd_; }

  // Reads until end of file (waits for the writer to close its end).
  Result<std::string> readDataToEndOfFile();
  // Waits for data and returns what is there; empty at end of file.
  Result<std::string> availableData();
  Result<void> writeData(std::string_view data);
  // Closes the descriptor now (only an owned one).
  void closeFile();

 private:
  int fd_;
  bool owned_;
};

}  // namespace platform::security
