/*
 * Holds a password whose bytes are zeroed when it is moved out of or destroyed, and reads it from
 * a descriptor one byte at a time. On a terminal, echo is turned off and the saved settings are
 * put back before returning.
 */
#include "tools/hdiutil/Password.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools::hdiutil {

// wipe() on the source leaves it empty, whatever the string's move left behind in it.
Password::Password(Password&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

Password::~Password() { wipe(); }

void Password::wipe() {
  // explicit_bzero cannot be optimized away, unlike a plain memset before clear().
  if (!text_.empty()) ::explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

platform::Result<Password> readPassword(int fd) {
  const bool terminal = ::isatty(fd) == 1;
  termios saved{};
  if (terminal) {
    // The password is typed: keep it off the screen.
    if (::tcgetattr(fd, &saved) != 0) {
      return platform::Error(std::string("cannot read the password: ") + std::strerror(errno));
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  Password password;
  std::string text;
  text.reserve(256);  // typical passwords never reallocate, leaving no stray copies
  char c = 0;
  int error = 0;
  for (;;) {
    // One byte at a time, so nothing past the terminator is taken from the descriptor.
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    // End of input, a NUL byte or, on a terminal only, a newline ends the password; a newline from
    // a pipe is kept as part of it.
    if (got == 0 || c == '\0' || (terminal && c == '\n')) break;
    text.push_back(c);
  }
  c = 0;
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    if (::write(2, "\n", 1) < 0) {
      // Only cosmetic: the newline the user typed was not echoed.
    }
  }
  password = Password(std::move(text));
  // text has been moved from; any bytes it still holds are zeroed as well.
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  if (error != 0) {
    return platform::Error(std::string("cannot read the password: ") + std::strerror(error), error);
  }
  return password;
}

}  // namespace tools::hdiutil
