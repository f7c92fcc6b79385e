/*
 * Converts wire values to and from D-Bus message arguments. Each kind has one fixed encoding: an
 * optional value travels as a struct of a presence flag and a payload, and a dictionary travels as
 * the bytes of a binary property list. encode writes each value through Writer, and decode reads
 * the kinds in order through readOne. decodeBounded reads strings, string lists and dictionaries
 * in place and checks each against its bound before copying it. It also sums a byte estimate that
 * the caller uses for its queue limits.
 */
#include "platform/xpc/DbusCodec.hpp"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "platform/plist/File.hpp"

namespace platform::xpc::detail {

namespace {

using PresentString = sdbus::Struct<bool, std::string>;
using PresentBytes = sdbus::Struct<bool, std::vector<std::uint8_t>>;

// Each write here must match the read for the same kind in readOne and decodeBounded. An absent
// optional string is sent as (false, ""), and BOOL goes as a byte rather than a D-Bus boolean.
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
      // An absent dictionary is sent as (false, no bytes). A present one that cannot be serialised
      // throws, and encode passes that on to its caller.
      auto serialized = plist::serialize(plist::Value(*v), plist::Format::Binary);
      if (!serialized.ok())
        throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs",
                           "dictionary cannot be serialised: " + serialized.error().message);
      bytes.assign(serialized->begin(), serialized->end());
    }
    m << PresentBytes(v.has_value(), bytes);
  }
};

// Reads one value of the given kind. A type mismatch in the message surfaces as a thrown
// sdbus::Error, which the caller handles. A payload that is no dictionary comes back as an Error.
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
      // The string is read even when the flag is false, and is then discarded.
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
      // Built in place: GCC 12 at -O2 takes the moved-from temporary of
      // the dictionary's kind for any alternative (-Wmaybe-uninitialized).
      return Result<WireValue>(std::in_place, std::in_place_type<OptionalDictionary>,
                               std::move(out));
    }
  }
  // Reached only for a kind value that none of the cases above handles.
  return Error("unknown wire kind");
}

// A string read in place (a pointer into the message), copied only when it
// is within its bound. strnlen looks at no more than one byte beyond it.
struct InPlace {
  const char* text = nullptr;
  std::size_t length = 0;
  bool withinBound = true;
};

InPlace readInPlace(sdbus::Message& m, std::size_t bound) {
  char* text = nullptr;
  m >> text;
  InPlace got;
  // A null pointer gives length 0 and counts as within the bound; callers then use an empty
  // string.
  if (text == nullptr) return got;
  got.text = text;
  got.length = ::strnlen(text, bound + 1);
  // A string of exactly bound bytes passes. With bound 4096, a 4097-byte string makes strnlen
  // return 4097, which is over the bound.
  got.withinBound = got.length <= bound;
  return got;
}

// Counted once per value and once per item of a string list, so that empty arguments still add to
// the byte total. For example, a 10-byte string adds 42.
constexpr std::size_t kValueOverhead = 32;

}  // namespace

void encode(sdbus::Message& message, const WireValues& values) {
  for (const auto& v : values) std::visit(Writer{message}, v);
}

Result<WireValues> decode(sdbus::Message& message, const std::vector<WireKind>& kinds) {
  WireValues out;
  out.reserve(kinds.size());
  // A mismatch shows in one of two ways: as a thrown sdbus::Error, caught below, or as a message
  // left in a failed state, checked after the loop.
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

namespace platform::xpc::detail {

BoundedDecode decodeBounded(sdbus::Message& m, const std::vector<WireKind>& kinds,
                            const std::vector<ArgumentBound>& bounds) {
  BoundedDecode out;
  WireValues values;
  values.reserve(kinds.size());
  // Records which argument exceeded which bound and returns at once, with values left empty. With
  // an items bound of 32, the 33rd item gives "33 items or more".
  auto tooLarge = [&](std::size_t index, std::size_t bound, bool items) {
    out.oversized = OversizedArgument{
        index, std::to_string(bound + 1) + (items ? " items or more" : " bytes or more"), bound,
        items};
    return out;
  };
  try {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // When a method has fewer bounds than arguments, the remaining arguments get the default
      // bound.
      const ArgumentBound bound = i < bounds.size() ? bounds[i] : ArgumentBound{};
      out.bytes += kValueOverhead;
      switch (kinds[i]) {
        case WireKind::String: {
          auto s = readInPlace(m, bound.bytes);
          if (!s.withinBound) return tooLarge(i, bound.bytes, false);
          values.emplace_back(std::in_place_type<std::string>, s.text ? s.text : "", s.length);
          out.bytes += s.length;
          break;
        }
        case WireKind::MaybeString: {
          m.enterStruct("bs");
          bool present = false;
          m >> present;
          auto s = readInPlace(m, bound.bytes);
          m.exitStruct();
          if (!s.withinBound) return tooLarge(i, bound.bytes, false);
          OptionalString v;
          // When the flag is false, the string was still read, bounded and counted before being
          // dropped.
          if (present) v.emplace(s.text ? s.text : "", s.length);
          values.emplace_back(std::in_place_type<OptionalString>, std::move(v));
          out.bytes += s.length;
          break;
        }
        case WireKind::Strings: {
          StringArray v;
          m.enterContainer("s");
          for (;;) {
            char* text = nullptr;
            // The read fails at the end of the array. clearFlags below resets that failure, so the
            // check of the message after the loop does not take the array's end for a mismatch.
            if (!(m >> text)) break;
            // Checked before the next item is copied, so exactly bound.items items pass and at
            // most one more is read.
            if (v.size() == bound.items) return tooLarge(i, bound.items, true);
            const std::size_t length = ::strnlen(text, bound.bytes + 1);
            if (length > bound.bytes) return tooLarge(i, bound.bytes, false);
            v.emplace_back(text, length);
            out.bytes += length + kValueOverhead;
          }
          m.clearFlags();
          m.exitContainer();
          values.emplace_back(std::in_place_type<StringArray>, std::move(v));
          break;
        }
        case WireKind::MaybeDictionary: {
          m.enterStruct("bay");
          bool present = false;
          m >> present;
          std::vector<std::uint8_t> bytes;
          m.enterContainer("y");
          for (;;) {
            std::uint8_t b = 0;
            if (!(m >> b)) break;
            // A dictionary is bounded by the bytes of its encoding. Reading stops at the first
            // byte past the bound, before any parsing.
            if (bytes.size() == bound.bytes) return tooLarge(i, bound.bytes, false);
            bytes.push_back(b);
          }
          m.clearFlags();
          m.exitContainer();
          m.exitStruct();
          OptionalDictionary v;
          if (present) {
            auto parsed = plist::parse(bytes.data(), bytes.size());
            // A parse failure and a property list that is no dictionary give the same error, with
            // the argument numbered from 1.
            if (!parsed.ok() || parsed->dictionary() == nullptr) {
              out.error = Error("argument " + std::to_string(i + 1) +
                                " is no dictionary in a binary property list");
              return out;
            }
            v = *parsed->dictionary();
          }
          // Only the encoded size is counted. Bytes sent with a false flag are still counted, even
          // though they are discarded.
          out.bytes += bytes.size();
          values.emplace_back(std::in_place_type<OptionalDictionary>, std::move(v));
          break;
        }
        // The remaining kinds have a fixed size, so no bound applies and only kValueOverhead is
        // counted for them.
        default: {
          auto one = readOne(m, kinds[i]);
          if (!one.ok()) {
            out.error = one.error();
            return out;
          }
          values.push_back(std::move(one).value());
        }
      }
    }
  } catch (const sdbus::Error& e) {
    out.error = Error("message does not match the signature \"" + signatureOf(kinds) +
                      "\": " + e.getMessage());
    return out;
  }
  // A read that failed without throwing leaves the message failed; no values are returned then.
  if (!m) {
    out.error = Error("message does not match the signature \"" + signatureOf(kinds) + "\"");
    return out;
  }
  out.values = std::move(values);
  return out;
}

}  // namespace platform::xpc::detail
