/*
 * Unit tests for the telemetry parts that need no server: zlib compression, the endpoint check,
 * options read from an Info.plist dictionary and the environment, and turning crash report text
 * into logs. Each test checks only return values; EnvironmentGuard sets the variables the
 * configuration test needs.
 */
#include <gtest/gtest.h>

#include "platform/telemetry/Compression.hpp"
#include "platform/telemetry/Configuration.hpp"
#include "platform/telemetry/CrashReporter.hpp"
#include "tests/support/EnvironmentGuard.hpp"

namespace platform::telemetry {
namespace {

TEST(Compression, RoundTripsAndRejectsWhatIsNotAZlibStream) {
  const std::string text(10000, 'x');
  auto packed = zlibCompress(text);
  ASSERT_TRUE(packed.ok());
  // 10000 repeated bytes compress far below their size, so a result at least as large would show
  // the data was not compressed.
  EXPECT_LT(packed->size(), text.size());
  auto unpacked = zlibDecompress(*packed);
  ASSERT_TRUE(unpacked.ok());
  EXPECT_EQ(*unpacked, text);

  EXPECT_FALSE(zlibDecompress("not zlib at all").ok());
  // A stream cut in half must fail, as must the full stream when the second argument is 100, below
  // the 10000 bytes it unpacks to.
  EXPECT_FALSE(zlibDecompress(packed->substr(0, packed->size() / 2)).ok());
  EXPECT_FALSE(zlibDecompress(*packed, 100).ok());
}

TEST(Endpoint, OnlyHttpsLeavesThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // https passes for any host, with the scheme matched in any case. Plain http passes only when a
  // loopback address is the host itself. A loopback name placed as userinfo before @, or as the
  // first labels of another host, is refused. So are other schemes, an https URL without a host,
  // and the empty string.
  const Case cases[] = {
      {"https://telemetry.example.com/v1/logs", true},
      {"HTTPS://telemetry.example.com", true},
      {"http://127.0.0.1:8080/ingest", true},
      {"http://localhost/ingest", true},
      {"http://[::1]:99/x", true},
      {"http://telemetry.example.com/ingest", false},
      {"http://127.0.0.1@evil.example.com/", false},
      {"http://127.0.0.1.evil.example.com/", false},
      {"ftp://127.0.0.1/", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(checkEndpoint(c.url).ok(), c.allowed) << c.url;
}

TEST(Configuration, ReadsTheInfoPlistAndTheXdgStateDirectory) {
  quellon::testsupport::EnvironmentGuard environment;
  // An absolute XDG_STATE_HOME is the base, and the bundle identifier names the folder below it.
  environment.set("XDG_STATE_HOME", "/var/tmp/state-home");
  plist::Dictionary info{{"CFBundleIdentifier", "com.example.app"},
                         {"CFBundleShortVersionString", "3.1"},
                         {std::string(kEndpointInfoKey), "https://t.example.com/logs"}};
  auto options = optionsFromInfoDictionary(info, "secret-value");
  EXPECT_EQ(options.endpoint, "https://t.example.com/logs");
  EXPECT_EQ(options.appSecret, "secret-value");
  EXPECT_EQ(options.appVersion, "3.1");
  EXPECT_EQ(options.stateDirectory, "/var/tmp/state-home/com.example.app");

  // Missing keys: no endpoint, version 1.0; a relative XDG_STATE_HOME is
  // ignored; an identifier cannot climb out of the state folder.
  environment.set("XDG_STATE_HOME", "relative/state");
  environment.set("HOME", "/home/someone");
  // With the relative XDG_STATE_HOME ignored, the base falls back to HOME/.local/state. The
  // identifier "../.." is replaced by unknown-application instead of being joined.
  auto bare = optionsFromInfoDictionary({{"CFBundleIdentifier", "../.."}}, "s");
  EXPECT_EQ(bare.endpoint, "");
  EXPECT_EQ(bare.appVersion, "1.0");
  EXPECT_EQ(bare.stateDirectory, "/home/someone/.local/state/unknown-application");
}

TEST(CrashReport, ReadsFieldsAndKeepsWhatItCannotRead) {
  const std::string report =
      "crash-report-version: 1\nsignal: 11\nsignal-name: SIGSEGV\nsignal-code: 1\n"
      "fault-address: 0x0\nprocess-id: 4242\ntime: 1700000000\napp-version: 1.2\n"
      "os-version: Debian 12\nbundle-identifier: com.example\nbacktrace:\n"
      "/app(main+0x1)[0x1]\n/lib/libc.so.6(+0x2)[0x2]\n";
  // A well-formed report becomes a crash log: numeric signal and process id, the time as a UTC ISO
  // 8601 string with milliseconds, and one backtrace entry per line after "backtrace:".
  const auto log = crashLogFromReport(report);
  EXPECT_EQ(log["type"], "crash");
  EXPECT_EQ(log["signal"], 11);
  EXPECT_EQ(log["processId"], 4242);
  EXPECT_EQ(log["timestamp"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(log["backtrace"].size(), 2u);
  EXPECT_FALSE(log.contains("malformed"));

  // An empty report, a field that does not parse, and bytes that are not UTF-8 each give a log
  // marked malformed that carries the text unchanged.
  for (const std::string& garbage :
       {std::string(""), std::string("signal: eleven\n"), std::string("\xFF\xFE binary \x01")}) {
    const auto kept = crashLogFromReport(garbage);
    EXPECT_EQ(kept["malformed"], true);
    EXPECT_EQ(kept["raw"], garbage);
    // Whatever it holds, it can be sent.
    EXPECT_NO_THROW((void)kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace platform::telemetry
