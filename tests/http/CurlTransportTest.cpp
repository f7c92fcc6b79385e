// The real transport's redirects: a request carries its headers (the
// telemetry secret among them) to wherever a server redirects it, so a
// redirect may lead to https, or to plain http on this machine only.
#include "platform/http/CurlTransport.hpp"

#include <gtest/gtest.h>

#include "tests/http/LoopbackHttpServer.hpp"

namespace platform::http {
namespace {

using quellon::testing::CannedReply;
using quellon::testing::LoopbackHttpServer;
using quellon::testing::ReceivedRequest;

Request secretRequest(const std::string& url) {
  Request request;
  request.url = url;
  request.headers = {{"App-Secret", "s3cret"}};
  request.body = "payload";
  request.timeout = std::chrono::milliseconds(10'000);
  return request;
}

TEST(CurlTransport, ARedirectToPlainHttpOffThisMachineIsRefusedBeforeAnythingIsSent) {
  // The target is this machine in fact, but not by one of the names that
  // count as this machine: to the transport it is any plain-http host.
  LoopbackHttpServer target([](const ReceivedRequest&) {
    return CannedReply{200, "text/plain", "got it"};
  });
  for (const std::string& location :
       {"http://[::ffff:127.0.0.1]:" + std::to_string(target.port()) + "/collect",
        "HTTP://[::ffff:7f00:1]:" + std::to_string(target.port()) + "/collect"}) {
    LoopbackHttpServer origin([&](const ReceivedRequest&) {
      return CannedReply{302, "text/plain", "", {{"Location", location}}};
    });
    CurlTransport transport;
    auto result = transport.perform(secretRequest(origin.url("/logs")));
    ASSERT_FALSE(result.ok()) << location << " was followed";
    EXPECT_NE(result.error().message.find("redirect"), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().message.find("s3cret"), std::string::npos);
    EXPECT_EQ(origin.requests().size(), 1u);
  }
  EXPECT_TRUE(target.requests().empty()) << "the request reached the plain-http target";
}

TEST(CurlTransport, RedirectsWithinThisMachineAreFollowed) {
  LoopbackHttpServer target([](const ReceivedRequest&) {
    return CannedReply{200, "text/plain", "got it"};
  });
  for (const char* host : {"127.0.0.1", "localhost"}) {
    LoopbackHttpServer origin([&](const ReceivedRequest&) {
      return CannedReply{307,
                         "text/plain",
                         "",
                         {{"Location", std::string("http://") + host + ":" +
                                           std::to_string(target.port()) + "/collect"}}};
    });
    CurlTransport transport;
    auto result = transport.perform(secretRequest(origin.url("/logs")));
    ASSERT_TRUE(result.ok()) << host << ": " << result.error().message;
    EXPECT_EQ(result->statusCode, 200);
    EXPECT_EQ(result->body, "got it");
  }
  ASSERT_EQ(target.requests().size(), 2u);
  EXPECT_EQ(target.requests()[0].headers.at("app-secret"), "s3cret");
  EXPECT_EQ(target.requests()[0].body, "payload");  // 307 keeps the method and body
}

}  // namespace
}  // namespace platform::http
