// The password given with -stdinpass: read from standard input up to a NUL
// byte or the end; from a terminal, one line read with echo turned off. The
// buffer is wiped when the object goes away.
#pragma once

#include <string>

#include "platform/core/Result.hpp"

namespace tools::hdiutil {

class Password {
 public:
  Password() = default;
  explicit Password(std::string text) : text_(std::move(text)) {}
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  ~Password();

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void wipe();
  std::string text_;
};

// Reads the password from the file descriptor (standard input by default).
platform::Result<Password> readPassword(int fd = 0);

}  // namespace tools::hdiutil
