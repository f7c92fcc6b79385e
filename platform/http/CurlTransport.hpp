// The real transport: libcurl, http and https only, redirects followed within
// those two schemes, certificates verified.
#pragma once

#include "platform/http/Transport.hpp"

namespace platform::http {

class CurlTransport final : public Transport {
 public:
  CurlTransport();
  Result<Response> perform(const Request& request) override;
};

}  // namespace platform::http
