/*
 * Collects the application's facts (name, version, identifier, region, device id) from the bundle
 * and locale, and builds the website links for the edition the region picks. It runs the feedback
 * flow: an alert offers mail and/or form as configured, the mail attaches the diagnostic log
 * written to a folder private to this user, and a mail that cannot be composed falls back to the
 * form or to an alert naming the mailbox. It sends the first-install event until a reply
 * acknowledges it, then records that in the user defaults so later calls skip it. The feedback
 * headers are built once per process.
 */
#include "app/ui/utils/QWUtils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/console/Console.hpp"
#include "app/disks/Diagnostics.hpp"
#include "app/disks/Disk.hpp"
#include "app/settings/Settings.hpp"
#include "app/settings/SettingsKeys.hpp"
#include "app/ui/feedback/FeedbackViewController.hpp"
#include "app/ui/utils/HelpPages.hpp"
#include "app/ui/utils/ServiceSettings.hpp"
#include "platform/appkit/Alert.hpp"
#include "platform/appkit/MailComposer.hpp"
#include "platform/appkit/Workspace.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystemFacts.hpp"
#include "platform/foundation/LocalizedFormat.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/iokit/PlatformUuid.hpp"

namespace fd = platform::foundation;

namespace {

// Used when the bundle gives no identifier; it also names the private log folder.
constexpr const char* kDefaultBundleIdentifier = "com.velto.mac.utility.website.ntfs";
constexpr const char* kFeedbackTitle = "Feedback of Vantrel";

// None when there is no bundle, the key is absent or its value is not a string.
std::optional<std::string> localizedInfoText(std::string_view key) {
  auto bundle = fd::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  auto info = bundle->localizedInfoDictionary();
  auto it = info.find(std::string(key));
  if (it == info.end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}

// Without a bundle the key itself is returned.
std::string localized(std::string_view key) {
  auto bundle = fd::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key) : std::string(key);
}

// regionCode is already lowercased, so a locale region "CN" also selects this edition.
bool isChineseEdition() { return QWUtils::regionCode() == "cn"; }

// https://<host><path> of the edition the region picks; empty when that
// edition's host is not configured.
std::string siteLink(std::string_view path) {
  auto host = service_settings::host(isChineseEdition() ? service_settings::kWebSiteHostCN
                                                        : service_settings::kWebSiteHost);
  if (!host) return {};
  return "https://" + *host + std::string(path);
}

std::string articleLink(std::string_view internationalKey, std::string_view chineseKey) {
  auto article =
      service_settings::articleIdentifier(isChineseEdition() ? chineseKey : internationalKey);
  if (!article) return {};
  auto link = siteLink("/blog/" + *article);
  return link;
}

// The mail version begins with a lead-in and a separator line above the facts; both end with a
// blank line so the log can follow directly.
std::string header(bool forMail) {
  std::string text = forMail ? "Feedback: \n\n\n------------------------------\n" : "";
  text += "App Version: " + QWUtils::appVersion();
  text += "\nSystem Version: " + fd::ProcessInfo::operatingSystemVersionString();
  text += "\nRegion: " + QWUtils::regionCode() + "\n\n";
  return text;
}

// A folder only this user can enter for the log that the mail attaches:
// $XDG_RUNTIME_DIR/<bundle identifier> when the runtime folder exists, else a
// new folder made by mkdtemp in the temporary folder. Never a fixed name in a
// folder that others can write.
std::optional<std::filesystem::path> privateLogFolder() {
  // Only an absolute runtime path is used.
  const std::string identifier = QWUtils::appBundleIdentifier().value_or(kDefaultBundleIdentifier);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    std::filesystem::path folder = std::filesystem::path(runtime) / identifier;
    // An existing entry is accepted only after lstat, which does not follow links, shows a real
    // directory owned by the effective user with no group or other permission bits; otherwise the
    // mkdtemp branch is taken.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
      struct stat info {};
      if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
          info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
        return folder;
      }
    }
  }
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700; the string's
  // buffer is writable through data().
  std::string pattern = (fd::temporaryDirectory() / (identifier + ".XXXXXX")).string();
  // No folder means the mail is sent without the log attached.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

// Writes `text` to folder/ntfs.log through a temporary file and a rename.
std::optional<std::filesystem::path> writeLog(const std::filesystem::path& folder,
                                              const std::string& text) {
  // Writing to "ntfs.log.new" and renaming it means the target is replaced as a whole; a failed
  // write or rename gives none.
  const auto target = folder / "ntfs.log";
  const auto temporary = folder / "ntfs.log.new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream closes at the end of this block, before the rename.
    if (!out) return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace

std::string QWUtils::appName() {
  // The fallback name when the localized info has no display name.
  return localizedInfoText("CFBundleDisplayName").value_or("Korrin for NTFS");
}

std::string QWUtils::appVersion() {
  auto bundle = fd::Bundle::mainBundle();
  if (bundle) {
    // Read from the unlocalized info dictionary; "1.0" when there is no bundle or no string
    // version.
    auto it = bundle->infoDictionary().find("CFBundleShortVersionString");
    if (it != bundle->infoDictionary().end() && it->second.string()) return *it->second.string();
  }
  return "1.0";
}

std::optional<std::string> QWUtils::appBundleIdentifier() {
  auto bundle = fd::Bundle::mainBundle();
  // No bundle or empty localized info gives the default identifier; otherwise the localized value,
  // which may be none.
  if (!bundle || bundle->localizedInfoDictionary().empty()) return kDefaultBundleIdentifier;
  return localizedInfoText("CFBundleIdentifier");
}

std::optional<std::string> QWUtils::platformUUID() { return platform::iokit::platformUuid(); }

// The three numbers' decimal digits are joined and parsed: versionNumber(1, 2, 3) gives "123", so
// 123. Text that does not parse as a whole, such as "1-23" from a negative middle number, or a
// value out of range, gives 0.
std::int64_t QWUtils::versionNumber(int a, int b, int c) {
  const std::string text = std::to_string(a) + std::to_string(b) + std::to_string(c);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// -1 when the volume has no path or its free space is unknown.
std::int64_t QWUtils::freeSpace(const app::disks::Disk& disk) {
  auto url = disk.volumePath();
  if (!url) return -1;
  auto path = url->path();
  if (!path) return -1;
  auto free = fd::freeSpaceOfVolume(*path);
  if (!free) return -1;
  return static_cast<std::int64_t>(*free);
}

// "unknown" when the locale has no region; otherwise lowercased, e.g. "US" becomes "us".
std::string QWUtils::regionCode() {
  auto region = fd::Locale::current().regionCode;
  if (!region || region->empty()) return "unknown";
  std::string lower = *region;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

const std::string& QWUtils::feedbackMailHeader() {
  // Built on the first call and kept, so the version and region read then are used for the rest of
  // the process.
  static const std::string text = header(/*forMail=*/true);
  return text;
}

const std::string& QWUtils::feedbackFormHeader() {
  static const std::string text = header(/*forMail=*/false);
  return text;
}

// At most one recipient: the configured mailbox.
std::vector<std::string> QWUtils::feedbackRecipients() {
  if (auto mailbox = service_settings::mailbox()) return {*mailbox};
  return {};
}

bool QWUtils::feedbackMailConfigured() { return !feedbackRecipients().empty(); }

bool QWUtils::feedbackFormConfigured() { return !FeedbackViewController::requestUrl().empty(); }

bool QWUtils::feedbackConfigured() { return feedbackMailConfigured() || feedbackFormConfigured(); }

// The disk details are appended to the diagnostic log before the user chooses, so they are there
// even when the alert is cancelled, and each call appends them again.
void QWUtils::showFeedbackAlert() {
  const bool mail = feedbackMailConfigured();
  const bool form = feedbackFormConfigured();
  if (!mail && !form) {
    // The entry points are disabled or hidden then: nothing is offered that
    // could only end in "not configured".
    app::console::debugLine("no feedback path is configured");
    return;
  }
  std::string disks;
  for (const auto& entry : app::disks::diagnostics::disksInfo()) {
    // Entries are separated by three newlines.
    if (!disks.empty()) disks += "\n\n\n";
    disks += entry;
  }
  app::disks::diagnostics::appendToDiagnosticLog("\n\nDisks Info: \n" + disks);

  // A button for each configured path, in this order, then Cancel.
  enum class Path { Mail, Form, None };
  // paths runs parallel to the buttons: with mail and form, buttons Email, Send, Cancel match
  // Mail, Form, None and Cancel is index 2; with only the form, answer 0 means Form.
  std::vector<Path> paths;
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Informational;
  alert.messageText = localized("Alert.Feedback.Msg");
  if (mail) {
    alert.buttons.push_back(localized("Alert.Feedback.Email"));
    paths.push_back(Path::Mail);
  }
  if (form) {
    alert.buttons.push_back(localized("Alert.Feedback.Send"));
    paths.push_back(Path::Form);
  }
  alert.buttons.push_back(localized("Alert.Feedback.Cancel"));
  paths.push_back(Path::None);
  // Escape (or closing the alert) sends nothing.
  alert.cancelButton = paths.size() - 1;
  // The return code less the first-button code is the button's index; anything outside the list
  // counts as None.
  const long answer = alert.runModal() - appkit::kAlertFirstButtonReturn;
  const Path chosen = answer >= 0 && answer < static_cast<long>(paths.size())
                          ? paths[static_cast<std::size_t>(answer)]
                          : Path::None;
  if (chosen == Path::Mail) {
    sendFeedbackMail();
  } else if (chosen == Path::Form) {
    FeedbackViewController::shared().show();
  }
}

namespace {

// The mail could not be composed: the form when it is configured, else the
// mailbox to write to.
void feedbackMailNotComposed(const std::vector<std::string>& recipients) {
  // Without a form and without a mailbox nothing is shown.
  if (QWUtils::feedbackFormConfigured()) {
    FeedbackViewController::shared().show();
    return;
  }
  if (recipients.empty()) return;
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Informational;
  // The message is filled in with the first recipient's address.
  alert.messageText =
      fd::formatLocalized(localized("Alert.Feedback.NoMailProgram"), {recipients.front()});
  alert.buttons = {localized("DiskOperation.Failed.OK")};
  (void)alert.runModal();
}

}  // namespace

void QWUtils::sendFeedbackMail() {
  const auto recipients = feedbackRecipients();
  // Either no mailbox is configured or no mail program can compose; both go to the fallback.
  if (recipients.empty() || !appkit::canComposeMail()) {
    app::console::debugLine(recipients.empty() ? "no support mailbox is configured"
                                               : "no mail program to compose the feedback mail");
    feedbackMailNotComposed(recipients);
    return;
  }
  // The log is read once and used for both the body and the attachment.
  const std::string log = app::disks::diagnostics::diagnosticLog();
  appkit::Mail mail;
  mail.recipients = recipients;
  mail.subject = kFeedbackTitle;
  mail.body = feedbackMailHeader() + log;
  // The attachment is optional; the mail is still composed when the folder or file could not be
  // made.
  if (auto folder = privateLogFolder()) {
    if (auto file = writeLog(*folder, log)) mail.attachments.push_back(*file);
  }
  // A compose that fails after the checks takes the same fallback.
  if (!appkit::composeMail(mail)) feedbackMailNotComposed(recipients);
}

void QWUtils::showOtherNTFSDriverAlert() {
  appkit::Alert alert;
  alert.style = appkit::AlertStyle::Warning;
  alert.messageText = localized("Alert.OtherNtfsKernal.Msg");
  alert.buttons = {localized("DiskOperation.Failed.OK")};
  // The single OK button must be the answer; closing the alert any other way opens nothing.
  if (alert.runModal() != appkit::kAlertFirstButtonReturn) return;
  // The link text names a bundled page (or an https address).
  if (auto url = help_pages::url(localized("Alert.OtherNtfsKernal.link"))) appkit::openURL(*url);
}

// The home page is the site link with an empty path.
std::string QWUtils::homePageURL() { return siteLink(""); }
std::string QWUtils::supportURL() { return siteLink("/support"); }
std::string QWUtils::tutorialURL() {
  return articleLink(service_settings::kTutorialArticle, service_settings::kTutorialArticleCN);
}
std::string QWUtils::repairTutorialURL() {
  return articleLink(service_settings::kRepairTutorialArticle,
                     service_settings::kRepairTutorialArticleCN);
}

// The device id is the platform UUID, else the UUID stored in the user defaults, else an empty
// string; an empty language code is sent as "en".
platform::http::FormParameters QWUtils::firstInstallParameters() {
  const auto locale = fd::Locale::current();
  std::string deviceGuid;
  if (auto uuid = platformUUID()) {
    deviceGuid = *uuid;
  } else if (auto stored =
                 fd::UserDefaults::standardUserDefaults()->stringForKey(app::settings::kUUID)) {
    deviceGuid = *stored;
  }
  return {
      {"sku", appBundleIdentifier().value_or(kDefaultBundleIdentifier)},
      {"appName", appName()},
      {"countryCode", regionCode()},
      {"languageCode", locale.languageCode.empty() ? "en" : locale.languageCode},
      {"appVersion", appVersion()},
      {"deviceGuid", deviceGuid},
      {"osVersion", fd::ProcessInfo::operatingSystemVersionString()},
  };
}

void QWUtils::sendFirstInstallGAEvent() {
  // Skipped once a send has been acknowledged.
  if (app::settings::QWSettings::boolean(app::settings::kHasSendFirstInstallGAEvent)) return;
  auto host = service_settings::host(service_settings::kFirstLaunchHost);
  if (!host) {
    app::console::debugLine("sendFirstInstallGAEvent: no first-launch endpoint is configured");
    return;
  }
  // The reply is handled by handleFirstInstallGAEventResponse.
  platform::http::Session::shared()->postForm("https://" + *host + "/api/app/launch",
                                              firstInstallParameters(),
                                              &QWUtils::handleFirstInstallGAEventResponse);
}

// A transport error or a reply whose JSON is not an object with integer "code" 0 leaves the flag
// unset, so the next call sends again.
void QWUtils::handleFirstInstallGAEventResponse(const platform::http::JsonResponse& response) {
  if (!response.result.ok()) {
    app::console::debugLine("sendFirstInstallGAEvent Failed: " + response.result.error().message);
    return;
  }
  const auto& json = response.result.value();
  const bool acknowledged = json.is_object() && json.contains("code") &&
                            json["code"].is_number_integer() && json["code"].get<long long>() == 0;
  if (!acknowledged) {
    app::console::debugLine("sendFirstInstallGAEvent Failed");
    return;
  }
  app::console::debugLine("sendFirstInstallGAEvent Succeed");
  auto defaults = fd::UserDefaults::standardUserDefaults();
  // Only an acknowledged reply records the send; the result of synchronize is not checked.
  defaults->setBool(app::settings::kHasSendFirstInstallGAEvent.key, true);
  (void)defaults->synchronize();
}
