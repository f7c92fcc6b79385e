// The argument vectors the helper gives the programs it runs, one function
// per operation, and the file-system personalities of the erase operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace helper::arguments {

// The table of file-system personalities, indexed by the caller's code.
std::optional<std::string> fileSystemName(std::int32_t code);

std::vector<std::string> check(const std::string& disk);
std::vector<std::string> formatNtfs(const std::string& newName, const std::string& disk);
std::vector<std::string> erase(bool hasLeaf, const std::string& fileSystem,
                               const std::string& newName, const std::string& disk);
std::vector<std::string> uninstall(const std::string& kextPath, const std::string& bundlePath);
std::vector<std::string> mountNtfs(const std::string& options, const std::string& disk,
                                   const std::string& mountPoint);
std::vector<std::string> diskutilUnmount(const std::string& disk);
std::vector<std::string> diskutilMount(const std::string& disk);
std::vector<std::string> diskutilRename(const std::string& disk, const std::string& newName);

inline constexpr const char* kRm = "/bin/rm";

}  // namespace helper::arguments
