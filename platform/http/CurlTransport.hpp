// The real transport: libcurl, http and https only, certificates verified.
// Redirects are followed to https, and to plain http only on this machine
// (127.0.0.1, localhost, [::1]); any other is refused before anything is sent.
#pragma once

#include "platform/http/Transport.hpp"

namespace platform::http {

class CurlTransport final : public Transport {
 public:
  CurlTransport();
  Result<Response> perform(const Request& request) override;
};

}  // namespace platform::http
