/*
 * Reads string values from a bundle's Info.plist. A failure is reported as a platform::Error whose
 * code is a Configuration::Error kind, which errorOf turns back into that kind.
 */
#include "app/settings/Configuration.hpp"

namespace app::settings {

namespace {

platform::Error makeError(Configuration::Error kind, std::string message) {
  return platform::Error(std::move(message), static_cast<int>(kind));
}

}  // namespace

platform::Result<std::string> Configuration::value(std::string_view key) {
  return value(key, *platform::foundation::Bundle::mainBundle());
}

platform::Result<std::string> Configuration::value(std::string_view key,
                                                   const platform::foundation::Bundle& bundle) {
  auto object = bundle.objectForInfoDictionaryKey(key);
  if (!object) {
    return makeError(Error::missingKey, "the application's Info.plist (" +
                                            bundle.bundlePath().string() + ") has no \"" +
                                            std::string(key) + "\"");
  }
  // Only strings are asked for, and a string is already of that type; any
  // other value cannot be given as one.
  if (const std::string* text = object->string()) return *text;
  // A number or any other non-string value is reported with its description rather than converted
  // to text.
  return makeError(Error::invalidValue,
                   "the value of \"" + std::string(key) +
                       "\" in the application's Info.plist is no string: " + object->description());
}

// Any code other than missingKey, including codes of errors not made here, maps to invalidValue.
Configuration::Error Configuration::errorOf(const platform::Error& error) {
  return error.code == static_cast<int>(Error::missingKey) ? Error::missingKey
                                                           : Error::invalidValue;
}

}  // namespace app::settings
