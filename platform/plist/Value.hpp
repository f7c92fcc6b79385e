// The property-list value: the stand-in for the CoreFoundation property-list
// types (CFString, CFNumber, CFBoolean, CFDate, CFData, CFUUID, CFURL,
// CFArray, CFDictionary) with the platform's isEqual: and hash rules.
// Files are read and written through libplist (see File.hpp).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::plist {

class Value;

// A UUID as CFUUID holds it: sixteen bytes, printed in upper-case 8-4-4-4-12.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static std::optional<Uuid> parse(std::string_view text);  // any case, with dashes
  static Uuid random();
  std::string string() const;  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A URL as CFURL holds it: its absolute text. File URLs carry a path.
struct Url {
  std::string text;

  static Url fileUrl(std::string_view path, bool isDirectory = false);
  bool isFileUrl() const;
  std::optional<std::string> path() const;  // percent-decoded path of a file URL
  friend bool operator==(const Url&, const Url&) = default;
};

// A date as CFDate holds it: seconds since 2001-01-01 00:00:00 UTC.
struct Date {
  double secondsSinceReferenceDate = 0;

  static Date now();
  static Date fromUnix(double secondsSince1970);
  double unixTime() const;
  friend bool operator==(const Date&, const Date&) = default;
};

using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

// A number as CFNumber holds it: signed or unsigned 64-bit integer, or a real.
struct Integer {
  std::int64_t value = 0;
  bool isUnsigned = false;  // the value is a uint64 reinterpreted (above INT64_MAX)
  std::uint64_t unsignedValue() const { return static_cast<std::uint64_t>(value); }
};

// A value with value semantics: copying a Value copies its containers
// (copy on write is fine as long as no two Values observe each other's edits).
class Value {
 public:
  // The enumerators share their names with the value types on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Type { String, Integer, Real, Boolean, Date, Data, Uuid, Url, Array, Dictionary };
#pragma GCC diagnostic pop

  Value();  // an empty string
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(bool b);
  Value(int i);
  Value(long i);
  Value(long long i);
  Value(unsigned i);
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d);
  Value(Date d);
  Value(Data d);
  Value(Uuid u);
  Value(Url u);
  Value(Array a);
  Value(Dictionary d);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Type type() const;
  bool isString() const { return type() == Type::String; }
  bool isNumber() const { return type() == Type::Integer || type() == Type::Real; }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Typed access: nullptr / nullopt when the value has another type. Numbers
  // are not converted to booleans or back (as a Swift `as? Bool` cast would on
  // the platform, a CFBoolean is only a Boolean).
  const std::string* string() const;
  std::optional<std::int64_t> integer() const;  // integers, and reals without a fraction
  std::optional<std::uint64_t> unsignedInteger() const;
  std::optional<double> real() const;  // any number
  std::optional<bool> boolean() const;
  const Date* date() const;
  const Data* data() const;
  const Uuid* uuid() const;
  const Url* url() const;
  const Array* array() const;
  const Dictionary* dictionary() const;
  Array* array();
  Dictionary* dictionary();

  // Dictionary lookup; nullptr when this is no dictionary or the key is absent.
  const Value* find(std::string_view key) const;

  // The platform's isEqual: a Boolean equals the number 0 or 1 of the same
  // truth, an integer equals a real of the same value, containers compare
  // element by element, a string never equals a URL.
  friend bool operator==(const Value& a, const Value& b);
  // Consistent with operator==: equal values have equal hashes.
  std::size_t hash() const;

  // The description style of the platform (NSDictionary/NSArray description):
  // {\n    key = value;\n} with four spaces per level, keys sorted, strings
  // quoted only when empty or holding characters outside [A-Za-z0-9_.$/:-]
  // (non-ASCII escaped as \Uxxxx), numbers plain, booleans 1/0, data as
  // <0a0b0c0d 0e>, dates as "2026-12-12 18:00:00 +0000", UUIDs upper-case,
  // URLs as their text. As the platform prints it, a container at level n
  // opens after n*4 spaces of its own, so a nested one reads
  // "    key =     {\n        inner = 1;\n    };".
  std::string description(int indentLevel = 0) const;

 private:
  using Storage = std::variant<std::string, Integer, double, bool, Date, Data, Uuid, Url,
                               std::shared_ptr<Array>, std::shared_ptr<Dictionary>>;
  Storage storage_;
};

struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};

}  // namespace platform::plist
