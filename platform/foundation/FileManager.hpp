// The stand-in for NSWorkspace's activateFileViewerSelectingURLs: shows
// files in the desktop's file manager as the user who runs the program. It
// asks the file manager on the user's session bus
// (org.freedesktop.FileManager1 ShowItems, each item selected in its
// folder); where none answers, each folder that holds an item is opened with
// xdg-open instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/SessionBus.hpp"

namespace platform::foundation {

// Opens one folder with the desktop's handler; true when it was handed on.
using FolderOpener = std::function<bool(const std::string& folder)>;

// xdg-open of the folder, started in a session of its own (setsid -f), so
// that nothing is left to wait for.
bool openFolderWithXdgOpen(const std::string& folder);

// Shows the paths through `bus` (none: no session bus), else opens their
// folders with `openFolder`, each once, in the order given. True when the
// file manager or the opener took them all. Blocks for up to a few seconds:
// call it off the main thread.
bool activateFileViewerSelecting(const std::vector<std::string>& paths,
                                 const std::shared_ptr<SessionBus>& bus,
                                 const FolderOpener& openFolder);

}  // namespace platform::foundation
