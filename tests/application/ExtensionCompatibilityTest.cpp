// The window about other file-system drivers: its text, the reveal request
// through the helper and the quit with status 72.
#include <gtest/gtest.h>

#include <QLabel>
#include <mutex>

#include "app/disks/DiskController.hpp"
#include "app/helperclient/ScriptedHelperTool.hpp"
#include "app/ui/app/AppDelegate.hpp"
#include "app/ui/main/QWViewController.hpp"
#include "app/ui/startup/ExtensionCompatibilityCheckViewController.hpp"
#include "tests/application/AppTestEnvironment.hpp"

namespace {

using app::helperclient::ScriptedHelperTool;
using platform::xpc::StringArray;

// This helper selector is checked never to be called: revealing is done by the application itself.
constexpr const char* kReveal = "revealFSDir:";

class ExtensionCompatibilityTest : public apptest::AppTest {
 protected:
  // Builds its own options instead of using quietDelegateOptions, so that the terminator records
  // exit statuses and the delegate uses this fixture's DiskController, which shares the scripted
  // helper's connection factory.
  ExtensionCompatibilityTest() {
    useBundle({});
    controller = app::disks::DiskController::create();
    controller->setHelperConnectionFactory(helper->factory());
    AppDelegate::Options options;
    options.statusHost = appkit::StatusItem::Host::Window;
    options.helperConnections = helper->factory();
    options.mainScreen = &QWViewController::make;
    options.terminator = [this](int status) { exits.push_back(status); };
    options.diskController = [this] { return controller; };
    delegate = std::make_unique<AppDelegate>(std::move(options));
  }
  // The delegate goes first, as it may hold the controller it was given. The fixture's own
  // reference is then dropped, and the loop runs until every other owner has released the
  // controller.
  ~ExtensionCompatibilityTest() override {
    delegate.reset();
    std::weak_ptr<app::disks::DiskController> gone = controller;
    controller.reset();
    uitest::runUntil([&] { return gone.expired(); });
  }

  std::shared_ptr<ScriptedHelperTool> helper = ScriptedHelperTool::create();
  std::shared_ptr<app::disks::DiskController> controller;
  std::unique_ptr<AppDelegate> delegate;
  std::vector<int> exits;
};

// For each case, the window must show the given text (or an empty field), pass the list unchanged
// to the file revealer, and quit with status 72.
TEST_F(ExtensionCompatibilityTest, TextRevealAndQuit) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {"an opener's text and paths",
       "Another NTFS driver is installed.",
       {"/lib/modules/ntfs3.ko", "/usr/bin/other-ntfs"}},
      {"no text, no paths", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exits.clear();
    // The mutex guards `shown` between the revealer, which may run off the test thread, and the
    // wait below that reads it.
    std::mutex shownMutex;
    std::vector<std::vector<std::string>> shown;
    // Set again in each iteration, because the lambda captures this iteration's local variables.
    controller->setFileRevealer([&](const std::vector<std::string>& paths) {
      std::lock_guard lock(shownMutex);
      shown.push_back(paths);
    });
    ExtensionCompatibilityCheckViewController window;
    window.centerText = c.text;
    window.list = c.list;
    window.viewDidLoad();
    EXPECT_EQ(window.centerTextField()->text().toStdString(), c.text.value_or(""));
    EXPECT_TRUE(window.windowTitle().isEmpty());

    // The application shows the files itself; the helper is not asked.
    window.revealFileAction();
    // Revealing completes asynchronously, so the loop runs until exactly one call has arrived; the
    // paths must equal the list, the empty one included.
    ASSERT_TRUE(uitest::runUntil([&] {
      std::lock_guard lock(shownMutex);
      return shown.size() == 1;
    }));
    EXPECT_EQ(shown.at(0), c.list);
    EXPECT_TRUE(helper->calls(kReveal).empty());
    // Cleared before this iteration's locals go out of scope, so no later reveal can call into
    // them.
    controller->setFileRevealer({});

    // Quits with 72, shown or not.
    if (c.text) window.show();
    // Whether the window was shown or not (the second case never shows it), this hides it and ends
    // through the terminator with 72, recorded only once.
    window.getItAction();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(exits, std::vector<int>{72});
  }
}

}  // namespace
