#include "helper/HibernateSetting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace helper {

std::string HibernateSetting::fileFor(const std::string& name) const {
  std::string path = root_;
  path += '/';
  for (char c : name) path += c == '.' ? '/' : c;
  return path;
}

int HibernateSetting::write(const std::string& name, std::int64_t value,
                            bool driverAvailable) const {
  if (!driverAvailable) return ENOENT;
  const std::filesystem::path file = fileFor(name);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ec.value();
  const std::filesystem::path temporary = file.string() + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  const std::string text = std::to_string(value) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeError = written ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && written) return errno;
  if (!written) return writeError;
  if (::rename(temporary.c_str(), file.c_str()) != 0) return errno;
  return 0;
}

}  // namespace helper
