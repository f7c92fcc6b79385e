// The stand-in for NSWorkspace's opening and launching: URLs go to the
// desktop's handler (QDesktopServices, backed by xdg-open); an application
// bundle is started detached in a session of its own. The mount, unmount and
// rename notifications are in MountNotifications.hpp.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace appkit {

// openURL: web links (https with a host), file URLs of existing folders
// ("open in the file manager") and of the HTML pages in the main bundle's
// Resources folder (the application's own help) are handed to the desktop;
// anything else is refused with a console line. True when the desktop took
// the URL.
bool openURL(std::string_view url);

// Whether openURL would hand `url` on (the check alone).
bool isOpenableURL(std::string_view url);

// What hands a checked URL to the desktop; tests record instead. An empty
// function puts QDesktopServices back.
using UrlOpener = std::function<bool(const std::string& url)>;
void setUrlOpener(UrlOpener opener);

// launchApplication: starts the program of the bundle at `bundlePath`
// (Contents/MacOS/<CFBundleExecutable>) detached, in a new session, without
// arguments, and leaves no child behind to reap. False, with a console line,
// when the bundle or its program is missing or the start failed.
bool launchApplication(const std::filesystem::path& bundlePath);

}  // namespace appkit
