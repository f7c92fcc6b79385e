/*
 * Tells whether the driver's file system type is present by scanning the kernel's file system
 * list, loads the configured module through libkmod when it is not, and builds the loaded-module
 * dictionary from the kernel's module list. load is the gate: it refuses any name but the driver's
 * before checking presence or privilege, so loadModuleNamed only ever receives the configured
 * module.
 */
#include "helper/KernelDriver.hpp"

#include <libkmod.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "helper/KextReturn.hpp"

namespace helper {

namespace {

// Lines read either "nodev<TAB>type" or "<TAB>type", so the type is the first or second field. An
// unreadable file matches nothing and gives false.
bool listsFileSystem(const std::string& procFile, const std::string& type) {
  std::ifstream in(procFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    if (first == type || second == type) return true;
  }
  return false;
}

// Owns the libkmod context for one load and releases it on every return; a null ctx from a failed
// kmod_new is reported as an internal error.
struct KmodContext {
  kmod_ctx* ctx = kmod_new(nullptr, nullptr);
  ~KmodContext() {
    if (ctx) kmod_unref(ctx);
  }
};

}  // namespace

KernelDriver::KernelDriver(const HelperConfiguration& configuration, KernelPaths paths)
    : configuration_(configuration), paths_(std::move(paths)) {}

bool KernelDriver::isAvailable() const {
  return listsFileSystem(paths_.fileSystems, configuration_.kernelFileSystem);
}

std::uint32_t KernelDriver::loadModuleNamed(const std::string& name) const {
  KmodContext context;
  if (context.ctx == nullptr) return kext::kInternalError;
  kmod_list* list = nullptr;
  int r = kmod_module_new_from_lookup(context.ctx, name.c_str(), &list);
  if (r < 0) return kext::osReturnForErrno(-r);
  if (list == nullptr) return kext::kNotFound;
  int error = 0;
  kmod_list* item;
  // An alias may resolve to several modules; each is tried until one inserts, otherwise the last
  // failure's errno is mapped.
  kmod_list_foreach(item, list) {
    kmod_module* module = kmod_module_get_module(item);
    r = kmod_module_probe_insert_module(module, KMOD_PROBE_IGNORE_LOADED, nullptr, nullptr, nullptr,
                                        nullptr);
    kmod_module_unref(module);
    error = r < 0 ? -r : 0;
    if (error == 0) break;
  }
  kmod_module_unref_list(list);
  return kext::osReturnForErrno(error);
}

bool KernelDriver::namesDriver(const std::string& name) const {
  return !name.empty() &&
         (name == configuration_.kernelModule || name == configuration_.driverBundleIdentifier);
}

std::uint32_t KernelDriver::load(const std::string& name, bool mayLoad) const {
  // The name is checked first, so a foreign name is refused without touching the kernel. Presence
  // is checked before mayLoad, so a read-only caller still gets success when the file system is
  // already there.
  if (!namesDriver(name) || configuration_.kernelModule.empty()) return kext::kSystemPolicy;
  if (isAvailable()) return kext::kSuccess;
  if (!mayLoad) return kext::kNotPrivileged;
  return loadModuleNamed(configuration_.kernelModule);
}

std::optional<platform::plist::Dictionary> KernelDriver::loadedInfos(
    const std::optional<std::string>& identifier) const {
  using platform::plist::Dictionary;
  using platform::plist::Value;
  std::ifstream modules(paths_.modules);
  std::ifstream fileSystems(paths_.fileSystems);
  if (!modules && !fileSystems) return std::nullopt;
  Dictionary all;
  std::string line;
  while (modules && std::getline(modules, line)) {
    std::istringstream fields(line);
    std::string name, size, references, dependencies, state;
    // /proc/modules lines start with name, size, references, dependencies, state; shorter lines
    // are skipped. A non-numeric size or count drops the remaining numeric keys, not the module.
    if (!(fields >> name >> size >> references >> dependencies >> state)) continue;
    Dictionary info;
    info["CFBundleIdentifier"] = Value(name);
    try {
      info["OSBundleLoadSize"] = Value(static_cast<long long>(std::stoll(size)));
      info["OSBundleRetainCount"] = Value(static_cast<long long>(std::stoll(references)));
    } catch (const std::exception&) {
    }
    info["OSBundleStarted"] = Value(state == "Live");
    all[name] = Value(std::move(info));
  }
  // A built-in driver has no /proc/modules line, so it is added as started and built-in.
  if (isAvailable() && all.find(configuration_.kernelModule) == all.end()) {
    Dictionary info;
    info["CFBundleIdentifier"] = Value(configuration_.kernelModule);
    info["OSBundleStarted"] = Value(true);
    info["OSBundleBuiltIn"] = Value(true);
    all[configuration_.kernelModule] = Value(std::move(info));
  }
  // An unknown identifier gives an empty dictionary, not none.
  if (!identifier || identifier->empty()) return all;
  Dictionary one;
  if (auto it = all.find(*identifier); it != all.end()) one.emplace(it->first, it->second);
  return one;
}

}  // namespace helper
