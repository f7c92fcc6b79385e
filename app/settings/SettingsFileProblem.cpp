/*
 * Turns the load failure a UserDefaults recorded into a SettingsFileProblem, and hands out the
 * standard defaults' problem once, guarded by a mutex.
 */
#include "app/settings/SettingsFileProblem.hpp"

#include <memory>
#include <mutex>

#include "platform/foundation/UserDefaults.hpp"

namespace app::settings {

using platform::foundation::UserDefaults;

std::optional<SettingsFileProblem> settingsFileProblem(const UserDefaults& defaults) {
  const auto failure = defaults.loadFailure();
  if (!failure) return std::nullopt;
  SettingsFileProblem problem;
  // Any failure other than Corrupt counts as Unreadable.
  problem.kind = *failure == UserDefaults::LoadFailure::Corrupt
                     ? SettingsFileProblem::Kind::Reset
                     : SettingsFileProblem::Kind::Unreadable;
  problem.file = defaults.filePath().string();
  if (auto kept = defaults.corruptBackupPath()) problem.keptCopy = kept->string();
  problem.reason = defaults.loadFailureReason().value_or("");
  problem.changesSaved = defaults.savesChanges();
  return problem;
}

std::optional<SettingsFileProblem> takeSettingsFileProblem() {
  static std::mutex mutex;
  static std::weak_ptr<UserDefaults> told;
  const auto defaults = UserDefaults::standardUserDefaults();
  std::lock_guard lock(mutex);
  // told is held weakly, so when the standard defaults are replaced by a new object, that object's
  // problem is reported afresh. A file without a problem leaves told unchanged, so later calls
  // check again.
  if (told.lock() == defaults) return std::nullopt;
  auto problem = settingsFileProblem(*defaults);
  if (problem) told = defaults;
  return problem;
}

}  // namespace app::settings
