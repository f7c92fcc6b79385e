/*
 * Builds the warning alert for a settings-file problem, with title and message chosen by the
 * problem's kind. tellSettingsFileProblem takes the pending problem, if any, and runs that alert
 * modally.
 */
#include "app/ui/utils/SettingsFileNotice.hpp"

#include "app/ui/controls/Localizable.hpp"
#include "platform/foundation/LocalizedFormat.hpp"

namespace ui {

using app::settings::SettingsFileProblem;

namespace {

std::string loc(std::string_view key) { return localized(key).toStdString(); }

}  // namespace

appkit::Alert settingsFileProblemAlert(const SettingsFileProblem& problem) {
  namespace fd = platform::foundation;
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Warning;
  alert.buttons = {loc("DiskOperation.Failed.OK")};
  // An unreadable file names the file and the reason it could not be read.
  if (problem.kind == SettingsFileProblem::Kind::Unreadable) {
    alert.messageText = loc("Alert.Settings.Unreadable.Title");
    alert.informativeText =
        fd::formatLocalized(loc("Alert.Settings.Unreadable.Msg"), {problem.file, problem.reason});
  } else {
    alert.messageText = loc("Alert.Settings.Reset.Title");
    // In any other case, the message names the kept copy when there is one, and otherwise the
    // reason no copy was kept.
    alert.informativeText = problem.keptCopy
                                ? fd::formatLocalized(loc("Alert.Settings.Reset.Msg"),
                                                      {problem.file, *problem.keptCopy})
                                : fd::formatLocalized(loc("Alert.Settings.Reset.NotKept.Msg"),
                                                      {problem.file, problem.reason});
  }
  return alert;
}

void tellSettingsFileProblem() {
  // Nothing is shown when no problem is returned.
  if (auto problem = app::settings::takeSettingsFileProblem()) {
    settingsFileProblemAlert(*problem).runModal();
  }
}

}  // namespace ui
