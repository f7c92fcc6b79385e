// Showing files in the file manager as the user: the file manager on the
// session bus is asked first (a stand-in on a private bus here), and without
// one each folder that holds an item is opened once.
#include "platform/foundation/FileManager.hpp"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <mutex>

#include "tests/support/PrivateSessionBus.hpp"

namespace foundation = platform::foundation;

namespace {

class FileManagerOnPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(address.empty()) << "dbus-daemon did not start"; }

  // A stand-in file manager that records what it was asked to show.
  void startFileManager() {
    connection = sdbus::createSessionBusConnectionWithAddress(address);
    connection->requestName("org.freedesktop.FileManager1");
    object = sdbus::createObject(*connection, "/org/freedesktop/FileManager1");
    object->registerMethod("ShowItems")
        .onInterface("org.freedesktop.FileManager1")
        .implementedAs([this](const std::vector<std::string>& uris, const std::string& startup) {
          std::lock_guard lock(mutex);
          shown.push_back(uris);
          startupIds.push_back(startup);
        });
    object->finishRegistration();
    connection->enterEventLoopAsync();
  }

  foundation::FolderOpener recordingOpener() {
    return [this](const std::string& folder) {
      opened.push_back(folder);
      return true;
    };
  }

  quellon::testsupport::PrivateSessionBus daemon;
  const std::string address = daemon.address();
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IObject> object;
  std::mutex mutex;
  std::vector<std::vector<std::string>> shown;
  std::vector<std::string> startupIds;
  std::vector<std::string> opened;
};

TEST_F(FileManagerOnPrivateBus, TheFileManagerOnTheSessionBusShowsTheItems) {
  startFileManager();
  auto bus = foundation::SessionBus::connect(address);
  ASSERT_TRUE(bus);
  EXPECT_TRUE(foundation::activateFileViewerSelecting({"/tmp/a b", "/home/u/x.txt"}, bus,
                                                      recordingOpener()));
  std::lock_guard lock(mutex);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (std::vector<std::string>{"file:///tmp/a%20b", "file:///home/u/x.txt"}));
  EXPECT_EQ(startupIds, std::vector<std::string>{""});
  EXPECT_TRUE(opened.empty());
}

TEST_F(FileManagerOnPrivateBus, WithoutAFileManagerEachFolderIsOpenedOnce) {
  auto bus = foundation::SessionBus::connect(address);
  ASSERT_TRUE(bus);
  const std::vector<std::string> paths = {"/tmp/a b", "/tmp/c", "/home/u/folder/", "/"};
  EXPECT_TRUE(foundation::activateFileViewerSelecting(paths, bus, recordingOpener()));
  EXPECT_EQ(opened, (std::vector<std::string>{"/tmp", "/home/u", "/"}));

  // No session bus at all: the same.
  opened.clear();
  EXPECT_TRUE(foundation::activateFileViewerSelecting(paths, nullptr, recordingOpener()));
  EXPECT_EQ(opened, (std::vector<std::string>{"/tmp", "/home/u", "/"}));

  // An opener that fails is reported.
  EXPECT_FALSE(foundation::activateFileViewerSelecting({"/tmp/x"}, nullptr,
                                                       [](const std::string&) { return false; }));
}

}  // namespace
