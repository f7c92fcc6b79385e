/*
 * Tests TelemetryClient against a LoopbackHttpServer on this machine, each with a fresh state
 * folder. The cases cover batching and compression, the timed sender and its retry, and keeping
 * events when sending fails or is disabled. Also covered are the bounded store, input checks,
 * recovery from a damaged store, and crash reports left by a child that died of a signal. Requests
 * are checked by decompressing their bodies and reading the logs array. Tests that need the
 * background sender shorten its intervals.
 */
#include "platform/telemetry/TelemetryClient.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/telemetry/Compression.hpp"
#include "platform/telemetry/CrashReporter.hpp"
#include "tests/http/LoopbackHttpServer.hpp"

// The process environment, copied into the crashing child's environment after its sanitizer option
// variables are replaced.
extern char** environ;

namespace platform::telemetry {
namespace {

using quellon::testing::CannedReply;
using quellon::testing::LoopbackHttpServer;
using quellon::testing::ReceivedRequest;

constexpr const char* kSecret = "3b9e71c4-0000-test-secret";

// A fresh state directory per test, removed afterwards.
class TelemetryClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quellon-telemetry-XXXXXX";
    // mkdtemp creates the folder and rewrites the Xs in the buffer, whose path is then copied into
    // `directory`.
    directory = ::mkdtemp(pattern);
  }
  void TearDown() override {
    // Removes any crash handlers that a client with the crash service installed, so none carry
    // over into the next test.
    uninstallCrashHandlers();
    std::filesystem::remove_all(directory);
  }

  TelemetryOptions options(const std::string& endpoint) const {
    TelemetryOptions o;
    o.stateDirectory = directory;
    o.endpoint = endpoint;
    o.appSecret = kSecret;
    o.appVersion = "2.3.4";
    o.bundleIdentifier = "com.example.telemetry";
    o.flushInterval = std::chrono::hours(1);  // only full batches and flush() send
    o.retryInterval = std::chrono::hours(1);
    return o;
  }

  std::unique_ptr<TelemetryClient> start(const TelemetryOptions& o,
                                         std::vector<Service> services = {Service::Analytics}) {
    auto client = TelemetryClient::start(o, services);
    // On failure the start error's message is shown and nullptr is returned.
    EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().message);
    return client.ok() ? std::move(*client) : nullptr;
  }

  // The batch a request carried, decompressed and parsed.
  static nlohmann::json batchOf(const ReceivedRequest& request) {
    auto body = zlibDecompress(request.body);
    EXPECT_TRUE(body.ok());
    // A body that does not decompress is recorded as a failure and yields null JSON.
    return body.ok() ? nlohmann::json::parse(*body) : nlohmann::json();
  }

  static std::vector<std::string> eventNames(const std::vector<ReceivedRequest>& requests) {
    std::vector<std::string> names;
    for (const auto& request : requests) {
      const auto batch = batchOf(request);
      // Names are collected in request order and, within a request, in log order, so comparing
      // with a list also checks ordering. A log without a name gives an empty string.
      for (const auto& log : batch["logs"]) names.push_back(log.value("name", ""));
    }
    return names;
  }

  std::filesystem::path directory;
};

// Acknowledges every request with 200 and an empty JSON object.
CannedReply accepted(const ReceivedRequest&) { return {200, "application/json", "{}"}; }

TEST_F(TelemetryClientTest, SendsCompressedBatchesAndDeletesWhatWasAcknowledged) {
  LoopbackHttpServer server(accepted);
  auto o = options(server.url("/ingest"));
  // Five events with a batch size of 2 make two full batches, e1–e2 and e3–e4, which are sent on
  // their own. e5 is left for flush(), giving the three requests checked below.
  o.batchSize = 2;
  auto client = start(o);
  client->setUserId("user-1");
  client->setCountryCode("de");

  for (const char* name : {"e1", "e2", "e3", "e4", "e5"}) {
    // The quote and newline in a property value check that it reaches the JSON unchanged.
    ASSERT_TRUE(client->trackEvent(name, {{"succeed", "yes"}, {"reason", "r\"\n"}}).ok());
  }
  // Full batches go out without being asked; the last, short one waits.
  ASSERT_TRUE(server.waitForRequests(2, 10));
  auto flushed = client->flush();
  ASSERT_TRUE(flushed.ok()) << flushed.error().message;
  EXPECT_EQ(client->pendingCount(), 0u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(eventNames(requests), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/ingest");
    EXPECT_EQ(request.headers.at("content-encoding"), "deflate");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.headers.at("app-secret"), kSecret);
    EXPECT_LE(batchOf(request)["logs"].size(), 2u);
  }
  const auto log = batchOf(requests[0])["logs"][0];
  EXPECT_EQ(log["type"], "event");
  EXPECT_EQ(log["userId"], "user-1");
  EXPECT_EQ(log["countryCode"], "de");
  EXPECT_EQ(log["properties"], (nlohmann::json{{"succeed", "yes"}, {"reason", "r\"\n"}}));
  EXPECT_EQ(log["device"]["appVersion"], "2.3.4");
  EXPECT_EQ(log["device"]["appNamespace"], "com.example.telemetry");
  EXPECT_EQ(batchOf(requests[0])["droppedLogs"], 0);
}

TEST_F(TelemetryClientTest, TheSenderSendsAfterTheFlushInterval) {
  LoopbackHttpServer server(accepted);
  auto o = options(server.url("/ingest"));
  // With a 50 ms interval, a single event, below the batch size, still goes out without flush().
  o.flushInterval = std::chrono::milliseconds(50);
  auto client = start(o);
  ASSERT_TRUE(client->trackEvent("APP_Launch").ok());
  ASSERT_TRUE(server.waitForRequests(1, 10));
  EXPECT_EQ(eventNames(server.requests()), std::vector<std::string>{"APP_Launch"});
}

TEST_F(TelemetryClientTest, FailedSendsKeepTheEventsForLater) {
  int status = 503;
  LoopbackHttpServer server([&](const ReceivedRequest&) {
    // status is read at each request, so setting it to 200 later makes the same server accept.
    return CannedReply{status, "text/plain", "busy"};
  });
  auto client = start(options(server.url("/ingest")));
  ASSERT_TRUE(client->trackEvent("kept-1").ok());
  ASSERT_TRUE(client->trackEvent("kept-2").ok());

  auto refused = client->flush();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, 503);
  // The error carries the HTTP status as its code and never contains the secret.
  EXPECT_EQ(refused.error().message.find(kSecret), std::string::npos);
  EXPECT_EQ(client->pendingCount(), 2u);

  // Nothing listening at all: also kept.
  std::string closedPort;
  {
    // The server is destroyed at the end of this block, so its URL then names a port where nothing
    // listens.
    LoopbackHttpServer closed(accepted);
    closedPort = closed.url("/ingest");
  }
  {
    // A second client on the same state folder sees the same two stored events and keeps them
    // after the connection fails.
    auto unreachable = start(options(closedPort));
    EXPECT_FALSE(unreachable->flush().ok());
    EXPECT_EQ(unreachable->pendingCount(), 2u);
  }

  status = 200;
  auto sent = client->flush();
  ASSERT_TRUE(sent.ok());
  // flush() returns how many events were sent.
  EXPECT_EQ(*sent, 2u);
  EXPECT_EQ(client->pendingCount(), 0u);
  const auto requests = server.requests();
  EXPECT_EQ(eventNames({requests.back()}), (std::vector<std::string>{"kept-1", "kept-2"}));
}

TEST_F(TelemetryClientTest, TheSenderTriesAgainAfterAFailure) {
  std::atomic<int> calls{0};
  LoopbackHttpServer server([&](const ReceivedRequest&) {
    // The first request gets 500 and every later one 200. calls is atomic because the handler may
    // run on a thread other than the test's.
    return ++calls == 1 ? CannedReply{500, "text/plain", "down"}
                        : CannedReply{200, "application/json", "{}"};
  });
  auto o = options(server.url("/ingest"));
  o.flushInterval = std::chrono::milliseconds(20);
  // A flush after 20 ms fails, and a retry 50 ms later succeeds, so two requests carrying the same
  // event arrive.
  o.retryInterval = std::chrono::milliseconds(50);
  auto client = start(o);
  ASSERT_TRUE(client->trackEvent("retried").ok());
  ASSERT_TRUE(server.waitForRequests(2, 10));
  const auto requests = server.requests();
  EXPECT_EQ(eventNames({requests[0]}), std::vector<std::string>{"retried"});
  EXPECT_EQ(eventNames({requests[1]}), std::vector<std::string>{"retried"});
  // The acknowledgement removes it (the store is updated right after the reply).
  for (int i = 0; i < 100 && client->pendingCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(client->pendingCount(), 0u);
}

TEST_F(TelemetryClientTest, TheStoreIsBoundedDropsTheOldestAndReportsHowMany) {
  LoopbackHttpServer server(accepted);
  auto o = options(server.url("/ingest"));
  // With room for three logs, e1 and e2 are dropped as e4 and e5 arrive. A batch size of 10 keeps
  // anything from being sent before the checks.
  o.maximumStoredLogs = 3;
  o.batchSize = 10;
  auto client = start(o);
  for (const char* name : {"e1", "e2", "e3", "e4", "e5"})
    ASSERT_TRUE(client->trackEvent(name).ok());
  EXPECT_EQ(client->pendingCount(), 3u);
  EXPECT_EQ(client->droppedCount(), 2u);

  ASSERT_TRUE(client->flush().ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(eventNames(requests), (std::vector<std::string>{"e3", "e4", "e5"}));
  // The batch reports the two dropped logs, and a successful send resets the count to 0.
  EXPECT_EQ(batchOf(requests[0])["droppedLogs"], 2);
  EXPECT_EQ(client->droppedCount(), 0u);
}

TEST_F(TelemetryClientTest, WithoutAnEndpointEventsStayStoredUntilOneIsConfigured) {
  {
    // An empty endpoint disables sending, so flush() fails while the events stay in the store.
    auto client = start(options(""));
    EXPECT_FALSE(client->sendingEnabled());
    ASSERT_TRUE(client->trackEvent("offline-1").ok());
    ASSERT_TRUE(client->trackEvent("offline-2").ok());
    EXPECT_FALSE(client->flush().ok());
    EXPECT_EQ(client->pendingCount(), 2u);
  }
  // The next start (here: a new client on the same store) sends them.
  LoopbackHttpServer server(accepted);
  // The pending events go out at start, long before the one-hour flush interval could pass.
  auto client = start(options(server.url("/ingest")));
  ASSERT_TRUE(server.waitForRequests(1, 10));
  EXPECT_EQ(eventNames(server.requests()), (std::vector<std::string>{"offline-1", "offline-2"}));
}

TEST_F(TelemetryClientTest, RefusesToSendTheSecretInTheClearToAnotherHost) {
  // Plain http to a host that is not loopback is refused at start, and the reason must not contain
  // the secret. Events are still stored.
  auto client = start(options("http://telemetry.example.com/ingest"));
  EXPECT_FALSE(client->sendingEnabled());
  EXPECT_EQ(client->sendingDisabledReason().find(kSecret), std::string::npos);
  ASSERT_TRUE(client->trackEvent("stays").ok());
  EXPECT_EQ(client->pendingCount(), 1u);
}

TEST_F(TelemetryClientTest, StartNeedsASecretAndIgnoresEventsOfServicesNotStarted) {
  auto o = options("");
  o.appSecret.clear();
  // An empty secret makes start fail.
  EXPECT_FALSE(TelemetryClient::start(o, {Service::Analytics}).ok());

  // With no services started, trackEvent fails and nothing is stored; an empty event name also
  // fails below.
  auto client = start(options(""), {});
  EXPECT_FALSE(client->trackEvent("ignored").ok());
  EXPECT_EQ(client->pendingCount(), 0u);

  auto analytics = start(options(""));
  EXPECT_FALSE(analytics->trackEvent("").ok());
  // Bytes that are not UTF-8 do not stop an event.
  EXPECT_TRUE(analytics->trackEvent("bad\xFF", {{"k\xC3", "v\xFE"}}).ok());
  EXPECT_EQ(analytics->pendingCount(), 1u);
}

TEST_F(TelemetryClientTest, ADamagedStoreIsSetAsideAndANewOneStarted) {
  std::filesystem::create_directories(directory);
  // Plain text in place of the database file: start must move it aside under a name with a
  // corrupt- suffix and create a new store.
  std::ofstream(directory / "telemetry.sqlite3") << "this is not a database, just some text";
  auto client = start(options(""));
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->trackEvent("after-damage").ok());
  EXPECT_EQ(client->pendingCount(), 1u);
  bool setAside = false;
  // The suffix after "corrupt-" is not fixed, so the folder is searched for any entry that starts
  // with that name.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    setAside =
        setAside || entry.path().filename().string().starts_with("telemetry.sqlite3.corrupt-");
  }
  EXPECT_TRUE(setAside);
}

// Runs the crashing child and returns its wait status.
int runCrashingChild(const std::filesystem::path& stateDirectory, const char* mode) {
  const std::string program = QUELLON_CRASHING_CHILD;
  std::vector<std::string> arguments{program, stateDirectory.string(), mode};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The sanitizers would otherwise catch the signal themselves and exit.
  std::vector<std::string> environment{"ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0",
                                       "TSAN_OPTIONS=handle_segv=0:handle_abort=0"};
  // The test's own environment follows, minus its sanitizer option variables, so the child gets
  // exactly the values above.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("ASAN_OPTIONS=") && !entry.starts_with("TSAN_OPTIONS=")) {
      environment.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The child's pid comes back through pid. The caller reads the waitpid status with WIFSIGNALED
  // and WTERMSIG.
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(TelemetryClientTest, ACrashReportWrittenByADyingChildIsSentByTheNextStart) {
  struct Case {
    const char* mode;
    int signal;
    const char* name;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "SIGSEGV"},   // raised
      {"fault", SIGSEGV, "SIGSEGV"},  // a real access fault, re-executed after the handler
      {"abort", SIGABRT, "SIGABRT"},
  };
  // Each mode gets its own state folder, so the report count and the single crash log refer to
  // that child alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto state = directory / c.mode;
    const int status = runCrashingChild(state, c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    // The dying child must leave exactly one report in the crashes folder of its state directory.
    ASSERT_EQ(pendingCrashReports(state / "crashes").size(), 1u);

    LoopbackHttpServer server(accepted);
    auto o = options(server.url("/ingest"));
    o.stateDirectory = state;
    // Starting with the crash service sends the pending report without flush(). The version and
    // identifier checked below come from the child's options, not this client's.
    auto client = start(o, {Service::Analytics, Service::Crashes});
    ASSERT_TRUE(server.waitForRequests(1, 10));
    const auto logs = batchOf(server.requests()[0])["logs"];
    ASSERT_EQ(logs.size(), 1u);
    const auto& crash = logs[0];
    EXPECT_EQ(crash["type"], "crash");
    EXPECT_EQ(crash["signal"], c.signal);
    EXPECT_EQ(crash["signalName"], c.name);
    EXPECT_EQ(crash["appVersion"], "9.8.7");
    EXPECT_EQ(crash["bundleIdentifier"], "com.example.crashing");
    EXPECT_GT(crash["processId"].get<int>(), 0);
    EXPECT_FALSE(crash["backtrace"].empty());
    EXPECT_FALSE(crash.contains("malformed"));
    if (std::string_view(c.mode) == "fault") {
      // For the access fault, the report must name a nonzero fault address.
      EXPECT_NE(crash["faultAddress"], "0x0");
    }
    // Once sent, the report is gone from the crashes folder.
    EXPECT_TRUE(pendingCrashReports(state / "crashes").empty());
    // Removes the handlers this case's client installed before the next case starts another
    // client.
    uninstallCrashHandlers();
  }
}

}  // namespace
}  // namespace platform::telemetry
