// The application's small shared services: facts about the application and
// the machine, the feedback alert and mail, the other-driver alert, the web
// links of the maker's site and the one-time first-install event. The
// diagnostic log and the disk-information set live in app/disks'
// Diagnostics (appends from any thread are serialised there).
//
// Hosts, article identifiers, the first-launch and feedback endpoints and the
// support mailbox are Info.plist settings (ServiceSettings.hpp). An empty
// setting means the feature is not configured: a link is empty and opens
// nothing, the first-install event is not sent, the mail has no recipient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/Session.hpp"

namespace app::disks {
class Disk;
}

class QWUtils {
 public:
  QWUtils() = delete;

  // ---- application and machine facts ----
  // CFBundleDisplayName of the localised information dictionary when it is
  // text, else "Korrin for NTFS".
  static std::string appName();
  // CFBundleShortVersionString when it is text, else "1.0".
  static std::string appVersion();
  // CFBundleIdentifier of the localised information dictionary when it is
  // text; none when it is absent or not text.
  static std::optional<std::string> appBundleIdentifier();
  // This application's id of the machine (never the raw machine id); none
  // when the machine has none.
  static std::optional<std::string> platformUUID();
  // a, b and c written one after the other, read as a decimal integer; 0
  // when that does not read as one.
  static std::int64_t versionNumber(int a, int b, int c);
  // Free bytes of the volume mounted from `disk`, or -1 (not mounted, or the
  // volume cannot be examined).
  static std::int64_t freeSpace(const app::disks::Disk& disk);

  // The current locale's region code, lower-cased, or "unknown".
  static std::string regionCode();

  // ---- diagnostics and feedback ----
  static const std::string& feedbackMailHeader();
  static const std::string& feedbackFormHeader();
  // The support mailbox when one is configured.
  static std::vector<std::string> feedbackRecipients();
  // The feedback paths this installation offers: mail needs the support
  // mailbox, the form the feedback service's host; as shipped neither is
  // set, and the feedback entry points are disabled or hidden.
  static bool feedbackMailConfigured();
  static bool feedbackFormConfigured();
  static bool feedbackConfigured();
  // Appends the disk list to the diagnostic log, then asks: mail, form or
  // nothing (Cancel, or Escape), offering only the configured paths. With
  // none it does nothing.
  static void showFeedbackAlert();
  // Writes the log into a private folder and opens a new mail with it. When
  // the desktop cannot compose mail (or no mailbox is set): the feedback
  // form if it is configured, else an alert naming the mailbox.
  static void sendFeedbackMail();
  static void showOtherNTFSDriverAlert();

  // ---- web links (empty when the site is not configured) ----
  static std::string homePageURL();
  static std::string supportURL();
  static std::string tutorialURL();
  static std::string repairTutorialURL();

  // ---- first-install event ----
  // Sends the event once per launch until one request was acknowledged.
  static void sendFirstInstallGAEvent();
  // The request's parameters, in the form they are sent.
  static platform::http::FormParameters firstInstallParameters();
  // Reads the reply (main queue); {"code": 0} sets "HasSendFirstInstallGAEvent".
  static void handleFirstInstallGAEventResponse(const platform::http::JsonResponse& response);
};
