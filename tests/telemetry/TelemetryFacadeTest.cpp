/*
 * Tests the static AppCenter and Analytics facade over TelemetryClient. Events tracked before
 * start are dropped, while a user id and country code set before start apply to later events.
 * start works only once per process, and events of a service that was not started are not stored.
 * Start from the main bundle finds its state folder through XDG_STATE_HOME. Each test gets a fresh
 * state folder, and AppCenter::reset in TearDown lets the next test start again.
 */
#include "platform/telemetry/Telemetry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/telemetry/Compression.hpp"
#include "tests/http/LoopbackHttpServer.hpp"
#include "tests/support/EnvironmentGuard.hpp"

namespace platform::telemetry {
namespace {

class TelemetryFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quellon-facade-XXXXXX";
    directory = ::mkdtemp(pattern);
    options.stateDirectory = directory;
    options.appSecret = "facade-secret";
  }
  void TearDown() override {
    AppCenter::reset();
    std::filesystem::remove_all(directory);
  }

  std::filesystem::path directory;
  TelemetryOptions options;
};

TEST_F(TelemetryFacadeTest, EventsBeforeStartAreIgnoredAndIdentityIsKeptForStart) {
  using quellon::testing::CannedReply;
  using quellon::testing::ReceivedRequest;
  quellon::testing::LoopbackHttpServer server([](const ReceivedRequest&) {
    return CannedReply{200, "application/json", "{}"};
  });
  options.endpoint = server.url("/ingest");
  options.flushInterval = std::chrono::hours(1);
  Analytics::trackEvent("before-start");
  // trackEvent before start does nothing and leaves the facade unconfigured.
  EXPECT_FALSE(AppCenter::isConfigured());
  AppCenter::setUserId("install-id");
  AppCenter::setCountryCode("fr");

  ASSERT_TRUE(AppCenter::start(options, {Service::Analytics, Service::Crashes}).ok());
  EXPECT_FALSE(AppCenter::start(options, {Service::Analytics}).ok());  // once per process
  Analytics::trackEvent("APP_Launch");
  Analytics::trackEvent("Disk_Action", {{"action", "Mount"}});
  ASSERT_NE(AppCenter::client(), nullptr);
  EXPECT_EQ(AppCenter::client()->pendingCount(), 2u);

  ASSERT_TRUE(AppCenter::client()->flush().ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request body is decompressed and parsed to check the batch's two logs in tracking order.
  const auto batch = nlohmann::json::parse(*zlibDecompress(requests[0].body));
  ASSERT_EQ(batch["logs"].size(), 2u);
  EXPECT_EQ(batch["logs"][0]["name"], "APP_Launch");
  // An event tracked without properties is sent with an empty object.
  EXPECT_EQ(batch["logs"][0]["properties"], nlohmann::json::object());
  EXPECT_EQ(batch["logs"][1]["properties"], (nlohmann::json{{"action", "Mount"}}));
  for (const auto& log : batch["logs"]) {
    EXPECT_EQ(log["userId"], "install-id");
    EXPECT_EQ(log["countryCode"], "fr");
  }
  EXPECT_EQ(requests[0].headers.at("app-secret"), "facade-secret");
}

TEST_F(TelemetryFacadeTest, WithoutTheAnalyticsServiceEventsAreNotStored) {
  ASSERT_TRUE(AppCenter::start(options, {Service::Crashes}).ok());
  Analytics::trackEvent("APP_Launch");
  EXPECT_EQ(AppCenter::client()->pendingCount(), 0u);
}

TEST_F(TelemetryFacadeTest, StartFromTheMainBundleUsesItsStateDirectory) {
  quellon::testsupport::EnvironmentGuard environment;
  // With XDG_STATE_HOME at the test folder and no bundle identifier, the store is created in its
  // unknown-application subfolder.
  environment.set("XDG_STATE_HOME", directory.string());
  // The test program sits in no bundle: empty Info.plist, so no endpoint.
  ASSERT_TRUE(AppCenter::start("facade-secret", {Service::Analytics}).ok());
  Analytics::trackEvent("stored");
  EXPECT_FALSE(AppCenter::client()->sendingEnabled());
  EXPECT_EQ(AppCenter::client()->pendingCount(), 1u);
  EXPECT_TRUE(std::filesystem::exists(directory / "unknown-application" / "telemetry.sqlite3"));
}

}  // namespace
}  // namespace platform::telemetry
