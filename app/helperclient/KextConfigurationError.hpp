// The errors of the driver requests that go through the privileged helper
// (latest mount log, hibernation check). A refused hibernation check is
// NotAuthorized, which says nothing about the helper or the driver.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Result.hpp"

namespace app::helperclient {

class KextConfigurationError {
 public:
  // The cases in their order; the order is the error's code.
  enum class Kind {
    CommandFaileWithError = 0,  // the helper reported a failure, with its message
    XPCConnectionError = 1,     // the request failed on the connection, or no log came back
    NotAuthorized = 2,          // the helper refused this user (polkit, a dismissed prompt)
  };

  static KextConfigurationError CommandFaileWithError(std::optional<std::string> message) {
    return KextConfigurationError(Kind::CommandFaileWithError, std::move(message));
  }
  static KextConfigurationError XPCConnectionError() {
    return KextConfigurationError(Kind::XPCConnectionError, std::nullopt);
  }
  // The message is the refusal's reason.
  static KextConfigurationError NotAuthorized(std::string reason) {
    return KextConfigurationError(Kind::NotAuthorized, std::move(reason));
  }

  Kind kind() const { return kind_; }
  // The helper's message of CommandFaileWithError, the reason of NotAuthorized.
  const std::optional<std::string>& message() const { return message_; }
  int code() const { return static_cast<int>(kind_); }

  // "Quellon_Pro.KextConfigurationError".
  static const std::string& domain();
  // The generic text built from domain and code, with the helper's message
  // after it where the case carries one.
  std::string localizedDescription() const;
  platform::Error asError() const { return platform::Error(localizedDescription(), code()); }

  friend bool operator==(const KextConfigurationError&, const KextConfigurationError&) = default;

 private:
  KextConfigurationError(Kind kind, std::optional<std::string> message)
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::optional<std::string> message_;
};

}  // namespace app::helperclient
