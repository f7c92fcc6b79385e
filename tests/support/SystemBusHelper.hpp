// The helper built in this tree on the machine's own system bus for as long
// as one of these lives, where polkit decides for callers who are not root:
// its bus policy and polkit actions are installed as a package would install
// them (under names of the test's own, so that a killed run leaves nothing the
// next one cannot recognise and replace), the helper runs as root with the
// build tree's configuration, and a polkit rule of the test's may be put in
// place. Everything is removed again when it goes away, also after a failed
// assertion. Needs root, polkitd on the system bus and no installed helper.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/core/Result.hpp"

namespace quellon::testsupport {

class SystemBusHelper {
 public:
  // Installs the files, has the bus and polkit take them up and starts the
  // helper; an Error says which step failed. `configuration` replaces
  // string values of the build tree's helper configuration (for example
  // "KernelFileSystem", to make the driver look missing); the helper then
  // reads a copy that root alone may write.
  static platform::Result<std::unique_ptr<SystemBusHelper>> start(
      const std::map<std::string, std::string>& configuration = {});
  ~SystemBusHelper();
  SystemBusHelper(const SystemBusHelper&) = delete;
  SystemBusHelper& operator=(const SystemBusHelper&) = delete;

  // Writes the polkit rule (JavaScript) the test needs; it is removed with
  // this object. polkitd reads it once it notices the folder changed.
  void writeRule(const std::string& javascript) const;
  // What the helper wrote on its standard error.
  std::string helperLog() const;

  static const std::filesystem::path kRule;

 private:
  SystemBusHelper() = default;
  platform::Result<void> install();
  platform::Result<void> writeConfiguration(const std::map<std::string, std::string>& values);
  platform::Result<void> startHelper();

  pid_t helper_ = -1;
  std::filesystem::path logPath_;
  std::filesystem::path configuration_;      // the helper's configuration
  std::filesystem::path configurationCopy_;  // the folder of a copy of the test's
  bool installed_ = false;
};

// Whether `name` has an owner on the system bus.
bool systemBusHasOwner(const std::string& name);

}  // namespace quellon::testsupport
