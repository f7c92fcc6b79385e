/*
 * Registers or unregisters a login item as an XDG autostart desktop entry. setLoginItemEnabled
 * first requires the identifier to be a plain name. It then either removes <identifier>.desktop
 * from autostartDirectory(), or finds the .app with that identifier under the main bundle's
 * LoginItems and builds an entry whose Exec line runs that bundle's executable. The entry is
 * written to a temporary file that is renamed over the target. Every failure prints one line on
 * standard error and returns false.
 */
#include "platform/foundation/LoginItems.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/foundation/Bundle.hpp"

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

// One line on standard error from its pieces (appended one by one: GCC 12
// at -O3 warns wrongly about some "text" + string chains).
void say(std::initializer_list<std::string_view> pieces) {
  std::string line("Login item: ");
  for (std::string_view piece : pieces) line.append(piece);
  line.append("\n");
  std::fputs(line.c_str(), stderr);
}

bool isPlainName(std::string_view name) {
  // The identifier becomes a file name, so a leading dot and any character outside letters,
  // digits, ".", "-" and "_" (slashes included) are refused.
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The login item's bundle: the .app under the main bundle's LoginItems whose
// identifier is `identifier`.
std::optional<fs::path> loginItemProgram(std::string_view identifier) {
  fs::path folder = Bundle::mainBundle()->loginItemsPath();
  std::error_code ec;
  // The error_code form makes a missing or unreadable folder end the loop with no value instead of
  // throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".app") continue;
    auto bundle = Bundle::open(it->path());
    if (!bundle || bundle.value()->bundleIdentifier() != identifier) continue;
    // The first matching bundle in directory order wins.
    return bundle.value()->executablePath();
  }
  return std::nullopt;
}

bool writeAtomically(const fs::path& target, const std::string& text) {
  // Built by appending: GCC 12 at -O3 warns (wrongly) about "." + string.
  std::string name(".");
  name.append(target.filename().string()).append(".XXXXXX");
  std::string temp = (target.parent_path() / name).string();
  // mkostemp rewrites the XXXXXX in place (hence data()) and opens a new file with close-on-exec.
  // Placing it beside the target keeps the later rename on one file system.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    say({"cannot write in ", target.parent_path().string(), ": ", std::strerror(errno)});
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a zero or failed write stops the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // errno is captured before close can change it, so the message names the earlier failure.
  int error = errno;
  ok = (::close(fd) == 0) && ok;
  // rename replaces any existing entry in one step, so a reader sees either the old file or the
  // new one.
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    say({"cannot write ", target.string(), ": ", std::strerror(error)});
  }
  return ok;
}

}  // namespace

fs::path autostartDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only absolute values count; a relative XDG_CONFIG_HOME or HOME falls through to the next
  // source.
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".config" / "autostart";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir) / ".config" / "autostart";
  }
  // Last resort when no home directory is known.
  return fs::path("/tmp") / ".config" / "autostart";
}

fs::path autostartEntry(std::string_view identifier) {
  return autostartDirectory() / (std::string(identifier) + ".desktop");
}

std::string desktopEntryExecArgument(std::string_view argument) {
  // Two passes. For example, a$b% becomes "a\$b%" in quotes after the first pass. The second pass
  // doubles the backslash and the percent sign, giving "a\\$b%%".
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

bool setLoginItemEnabled(std::string_view identifier, bool enabled) {
  if (!isPlainName(identifier)) {
    say({"\"", identifier, "\" is no login item identifier"});
    return false;
  }
  fs::path file = autostartEntry(identifier);
  std::error_code ec;
  if (!enabled) {
    // A file that is already absent sets no error, so disabling twice still returns true.
    fs::remove(file, ec);
    if (ec) say({"cannot remove ", file.string(), ": ", ec.message()});
    return !ec;
  }
  std::optional<fs::path> program = loginItemProgram(identifier);
  if (!program) {
    say({"no login item ", identifier, " in ", Bundle::mainBundle()->loginItemsPath().string()});
    return false;
  }
  fs::create_directories(file.parent_path(), ec);
  if (ec) {
    say({"cannot make ", file.parent_path().string(), ": ", ec.message()});
    return false;
  }
  std::string name = program->filename().string();
  std::string escapedName;
  // Backslashes are doubled and line breaks become spaces, so the Name value stays on one line of
  // the entry.
  for (char c : name) {
    if (c == '\\')
      escapedName += "\\\\";
    else if (c == '\n' || c == '\r')
      escapedName += ' ';
    else
      escapedName += c;
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=" + escapedName +
                     "\nExec=" + desktopEntryExecArgument(program->string()) + "\n";
  return writeAtomically(file, text);
}

}  // namespace platform::foundation
