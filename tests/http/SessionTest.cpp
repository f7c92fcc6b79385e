/*
 * Exercises Session's form and JSON posts from send to delivery. Each test goes through deliver,
 * which marks the calling thread as main, starts the request and pumps the main queue until the
 * handler has filled a Delivery or the wait runs out. The first three tests use CurlTransport
 * against a LoopbackHttpServer whose responder picks the reply, then compare what the server
 * recorded. The last installs a ScriptedTransport through Session::setShared and replays queued
 * replies and errors in order. Each outcome is checked as a value: status code, parsed JSON, or an
 * error carrying a code and message.
 */
#include "platform/http/Session.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/http/CurlTransport.hpp"
#include "platform/http/ScriptedTransport.hpp"
#include "tests/http/LoopbackHttpServer.hpp"

namespace platform::http {
namespace {

using quellon::testing::CannedReply;
using quellon::testing::LoopbackHttpServer;
using quellon::testing::ReceivedRequest;

// One delivered reply, plus whether its handler ran on the thread deliver marked as main, so tests
// can check the hop back to the main queue.
struct Delivery {
  JsonResponse response;
  bool onMainThread = false;
};

// Sends through `send` and pumps the main queue until the handler ran.
std::optional<Delivery> deliver(const std::function<void(JsonHandler)>& send) {
  // Marking comes first so that isMainThread inside the handler can tell the main queue from the
  // transport's own thread.
  dispatch::markMainThread();
  std::optional<Delivery> delivery;
  // The handler fills the local optional, and runMainQueueUntil polls that same optional as its
  // stop condition.
  send([&](const JsonResponse& response) {
    delivery = Delivery{response, dispatch::isMainThread()};
  });
  // Returns as soon as the handler has run, or when the wait runs out; on timeout the optional
  // stays empty and the caller's ASSERT on has_value fails.
  dispatch::runMainQueueUntil([&] { return delivery.has_value(); }, dispatch::Duration(10));
  return delivery;
}

TEST(Session, PostsAFormAndDeliversTheJsonReplyOnTheMainQueue) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return CannedReply{200, "application/json", R"({"code": 0, "note": "ok"})"};
  });
  Session session(std::make_shared<CurlTransport>());

  auto delivery = deliver([&](JsonHandler done) {
    session.postForm(server.url("/api/app/launch"),
                     {{"sku", "com.example"}, {"appName", "A B"}, {"countryCode", "cn"}},
                     std::move(done));
  });

  ASSERT_TRUE(delivery.has_value());
  EXPECT_TRUE(delivery->onMainThread);
  ASSERT_TRUE(delivery->response.result.ok()) << delivery->response.result.error().message;
  EXPECT_EQ(delivery->response.statusCode, 200);
  EXPECT_EQ(delivery->response.result.value()["code"], 0);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/app/launch");
  EXPECT_EQ(requests[0].headers.at("content-type"),
            "application/x-www-form-urlencoded; charset=utf-8");
  // Form fields go out sorted by name and percent-encoded, with a space as %20: given sku,
  // appName, countryCode, the body reads appName, countryCode, sku.
  EXPECT_EQ(requests[0].body, "appName=A%20B&countryCode=cn&sku=com.example");
}

TEST(Session, PostsAJsonBody) {
  LoopbackHttpServer server([](const ReceivedRequest&) {
    return CannedReply{500, "application/json", R"({"code": 7})"};
  });
  Session session(std::make_shared<CurlTransport>());
  const nlohmann::json body{
      {"name", "n"}, {"title", "t"}, {"content", "c\n\"q\""}, {"email", "e@x"}};

  auto delivery = deliver([&](JsonHandler done) {
    session.postJson(server.url("/homepage/feedback"), body, std::move(done));
  });

  ASSERT_TRUE(delivery.has_value());
  // The status does not make the reply an error: the JSON is still read.
  EXPECT_EQ(delivery->response.statusCode, 500);
  ASSERT_TRUE(delivery->response.result.ok());
  EXPECT_EQ(delivery->response.result.value()["code"], 7);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // Compared as parsed JSON, so key order and spacing on the wire do not matter, but the newline
  // and quotes in content must survive the encoding.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), body);
}

TEST(Session, ReportsReplyThatIsNotJsonAndTransportErrorsAsValues) {
  LoopbackHttpServer server([](const ReceivedRequest& request) {
    // One server answers three targets; any other target, such as /html, gets the HTML page.
    if (request.target == "/empty") return CannedReply{200, "text/plain", ""};
    if (request.target == "/fragment") return CannedReply{200, "application/json", "42"};
    return CannedReply{200, "text/html", "<html>oops</html>"};
  });
  Session session(std::make_shared<CurlTransport>());

  auto html = deliver([&](JsonHandler d) { session.postForm(server.url("/html"), {}, d); });
  ASSERT_TRUE(html.has_value());
  ASSERT_FALSE(html->response.result.ok());
  EXPECT_NE(html->response.result.error().message.find("not JSON"), std::string::npos);
  // After a failed parse the raw body is still handed back to the caller.
  EXPECT_EQ(html->response.body, "<html>oops</html>");

  auto empty = deliver([&](JsonHandler d) { session.postForm(server.url("/empty"), {}, d); });
  ASSERT_TRUE(empty.has_value());
  // An empty body is not a JSON document, so it is an error even with status 200.
  EXPECT_FALSE(empty->response.result.ok());

  auto fragment = deliver([&](JsonHandler d) { session.postForm(server.url("/fragment"), {}, d); });
  ASSERT_TRUE(fragment.has_value());
  ASSERT_TRUE(fragment->response.result.ok());
  // A bare number counts as a whole JSON document; the reply does not have to be an object.
  EXPECT_EQ(fragment->response.result.value(), 42);

  // Nothing listens on the port once the server is gone: a connection error.
  std::string closedPortUrl;
  {
    // The server exists only inside this block, so its port is closed once the block ends; the URL
    // kept here still names that port.
    LoopbackHttpServer closed([](const ReceivedRequest&) { return CannedReply{}; });
    closedPortUrl = closed.url("/x");
  }
  auto refused = deliver([&](JsonHandler d) { session.postForm(closedPortUrl, {}, d); });
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->onMainThread);
  ASSERT_FALSE(refused->response.result.ok());
  // Status 0 means no HTTP answer arrived; the error code comes from the transport and is nonzero.
  EXPECT_EQ(refused->response.statusCode, 0);
  EXPECT_NE(refused->response.result.error().code, 0);

  // A URL whose scheme is not HTTP still ends in an error value passed to the handler, not in an
  // exception.
  auto badScheme = deliver([&](JsonHandler d) { session.postForm("file:///etc/passwd", {}, d); });
  ASSERT_TRUE(badScheme.has_value());
  EXPECT_FALSE(badScheme->response.result.ok());
}

TEST(Session, SharedSessionCanBeScripted) {
  auto transport = std::make_shared<ScriptedTransport>();
  // Scripted outcomes are used in order: the first post gets this reply, the second gets the error
  // with code 7.
  transport->enqueue(Response{200, {}, R"({"code": 1})"});
  transport->enqueue(Error("HTTP request failed: Couldn't connect to server", 7));
  Session::setShared(std::make_shared<Session>(transport));

  auto first = deliver([&](JsonHandler d) {
    Session::shared()->postForm("https://example.invalid/api", {{"b", "2"}, {"a", "1"}}, d);
  });
  auto second = deliver([&](JsonHandler d) {
    Session::shared()->postJson("https://example.invalid/fb", {{"k", "v"}}, d);
  });
  // The shared session is cleared before any assertion can end the test, so it does not stay
  // installed for later tests.
  Session::setShared(nullptr);

  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_TRUE(first->response.result.ok());
  EXPECT_EQ(first->response.result.value()["code"], 1);
  ASSERT_FALSE(second->response.result.ok());
  EXPECT_EQ(second->response.result.error().code, 7);
  const auto requests = transport->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The transport records encoded bodies: the form fields come out sorted (b=2 and a=1 become
  // a=1&b=2) and the JSON in compact form.
  EXPECT_EQ(requests[0].body, "a=1&b=2");
  EXPECT_EQ(requests[1].body, R"({"k":"v"})");
}

}  // namespace
}  // namespace platform::http
