#include "platform/xpc/DbusCodec.hpp"

#include <cstdint>
#include <exception>
#include <string>

#include "platform/plist/File.hpp"

namespace platform::xpc::detail {

namespace {

using PresentString = sdbus::Struct<bool, std::string>;
using PresentBytes = sdbus::Struct<bool, std::vector<std::uint8_t>>;

struct Writer {
  sdbus::Message& m;
  void operator()(const std::string& v) { m << v; }
  void operator()(const OptionalString& v) { m << PresentString(v.has_value(), v.value_or("")); }
  void operator()(bool v) { m << v; }
  void operator()(BOOL v) { m << static_cast<std::uint8_t>(v); }
  void operator()(std::int32_t v) { m << v; }
  void operator()(std::uint64_t v) { m << v; }
  void operator()(const StringArray& v) { m << v; }
  void operator()(const OptionalDictionary& v) {
    std::vector<std::uint8_t> bytes;
    if (v) {
      auto serialized = plist::serialize(plist::Value(*v), plist::Format::Binary);
      if (!serialized.ok())
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                           "dictionary cannot be serialised: " + serialized.error().message);
      bytes.assign(serialized->begin(), serialized->end());
    }
    m << PresentBytes(v.has_value(), bytes);
  }
};

Result<WireValue> readOne(sdbus::Message& m, WireKind kind) {
  switch (kind) {
    case WireKind::String: {
      std::string v;
      m >> v;
      return WireValue(std::move(v));
    }
    case WireKind::MaybeString: {
      PresentString v;
      m >> v;
      OptionalString out;
      if (v.get<0>()) out = std::move(v.get<1>());
      return WireValue(std::in_place_type<OptionalString>, std::move(out));
    }
    case WireKind::Bool: {
      bool v = false;
      m >> v;
      return WireValue(std::in_place_type<bool>, v);
    }
    case WireKind::Byte: {
      std::uint8_t v = 0;
      m >> v;
      return WireValue(std::in_place_type<BOOL>, static_cast<BOOL>(v));
    }
    case WireKind::Int32: {
      std::int32_t v = 0;
      m >> v;
      return WireValue(std::in_place_type<std::int32_t>, v);
    }
    case WireKind::UInt64: {
      std::uint64_t v = 0;
      m >> v;
      return WireValue(std::in_place_type<std::uint64_t>, v);
    }
    case WireKind::Strings: {
      StringArray v;
      m >> v;
      return WireValue(std::in_place_type<StringArray>, std::move(v));
    }
    case WireKind::MaybeDictionary: {
      PresentBytes v;
      m >> v;
      OptionalDictionary out;
      if (v.get<0>()) {
        const auto& bytes = v.get<1>();
        auto parsed = plist::parse(bytes.data(), bytes.size());
        if (!parsed.ok())
          return Error("dictionary on the wire is no property list: " + parsed.error().message);
        const plist::Dictionary* dict = parsed->dictionary();
        if (dict == nullptr) return Error("property list on the wire is no dictionary");
        out = *dict;
      }
      return WireValue(std::in_place_type<OptionalDictionary>, std::move(out));
    }
  }
  return Error("unknown wire kind");
}

}  // namespace

void encode(sdbus::Message& message, const WireValues& values) {
  for (const auto& v : values) std::visit(Writer{message}, v);
}

Result<WireValues> decode(sdbus::Message& message, const std::vector<WireKind>& kinds) {
  WireValues out;
  out.reserve(kinds.size());
  try {
    for (WireKind kind : kinds) {
      auto one = readOne(message, kind);
      if (!one.ok()) return one.error();
      out.push_back(std::move(one).value());
    }
  } catch (const sdbus::Error& e) {
    return Error("message does not match the signature \"" + signatureOf(kinds) +
                 "\": " + e.getMessage());
  }
  if (!message) return Error("message does not match the signature \"" + signatureOf(kinds) + "\"");
  return out;
}

}  // namespace platform::xpc::detail
