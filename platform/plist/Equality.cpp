// Equality and hashing with the platform's isEqual: rules: Booleans, integers
// and reals are all numbers compared by numeric value (true == 1 == 1.0), an
// unsigned value above INT64_MAX never equals a negative signed one, and other
// types only equal values of their own type.
#include <bit>
#include <cmath>
#include <functional>

#include "platform/plist/Value.hpp"

namespace platform::plist {

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// A number reduced to a canonical form: whole values in [-2^63, 2^64) become
// an exact integer (sign and two's-complement bits), anything else stays a real.
struct NumberKey {
  bool isInteger = false;
  bool negative = false;
  std::uint64_t bits = 0;
  double real = 0;

  friend bool operator==(const NumberKey& a, const NumberKey& b) {
    if (a.isInteger != b.isInteger) return false;
    if (a.isInteger) return a.negative == b.negative && a.bits == b.bits;
    if (std::isnan(a.real) && std::isnan(b.real)) return true;  // keeps equality reflexive
    return a.real == b.real;
  }
};

NumberKey integerKey(std::int64_t v, bool isUnsigned) {
  NumberKey k;
  k.isInteger = true;
  k.negative = !isUnsigned && v < 0;
  k.bits = static_cast<std::uint64_t>(v);
  return k;
}

NumberKey realKey(double d) {
  if (std::isfinite(d) && std::trunc(d) == d && d >= -kTwoPow63 && d < kTwoPow64) {
    if (d < 0) return integerKey(static_cast<std::int64_t>(d), false);
    NumberKey k;
    k.isInteger = true;
    k.bits = static_cast<std::uint64_t>(d);
    return k;
  }
  NumberKey k;
  k.real = d;
  return k;
}

std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hashNumber(const NumberKey& k) {
  if (k.isInteger) return mix(std::hash<std::uint64_t>{}(k.bits), k.negative ? 1 : 0);
  if (std::isnan(k.real)) return 0x7ff8000000000000ULL;
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(k.real));
}

std::size_t hashBytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// Category tags keep, for instance, a string and a URL with the same text
// apart in the hash; they are never equal either.
enum Tag : std::size_t { kString = 1, kNumber, kDate, kData, kUuid, kUrl, kArray, kDictionary };

}  // namespace

bool operator==(const Value& a, const Value& b) {
  auto numberOf = [](const Value& v) -> std::optional<NumberKey> {
    if (const auto* i = std::get_if<Integer>(&v.storage_))
      return integerKey(i->value, i->isUnsigned);
    if (const auto* d = std::get_if<double>(&v.storage_)) return realKey(*d);
    if (const auto* flag = std::get_if<bool>(&v.storage_)) return integerKey(*flag ? 1 : 0, false);
    return std::nullopt;
  };
  auto na = numberOf(a);
  auto nb = numberOf(b);
  if (na || nb) return na && nb && *na == *nb;

  if (a.storage_.index() != b.storage_.index()) return false;
  switch (a.type()) {
    case Value::Type::String:
      return *a.string() == *b.string();
    case Value::Type::Date: {
      double x = a.date()->secondsSinceReferenceDate;
      double y = b.date()->secondsSinceReferenceDate;
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Value::Type::Data:
      return *a.data() == *b.data();
    case Value::Type::Uuid:
      return *a.uuid() == *b.uuid();
    case Value::Type::Url:
      return *a.url() == *b.url();
    case Value::Type::Array:
      return *a.array() == *b.array();
    case Value::Type::Dictionary:
      return *a.dictionary() == *b.dictionary();
    default:
      return false;
  }
}

std::size_t Value::hash() const {
  if (const auto* i = std::get_if<Integer>(&storage_)) {
    return mix(kNumber, hashNumber(integerKey(i->value, i->isUnsigned)));
  }
  if (const auto* d = std::get_if<double>(&storage_)) return mix(kNumber, hashNumber(realKey(*d)));
  if (const auto* b = std::get_if<bool>(&storage_)) {
    return mix(kNumber, hashNumber(integerKey(*b ? 1 : 0, false)));
  }
  switch (type()) {
    case Type::String:
      return mix(kString, hashBytes(*string()));
    case Type::Date: {
      double t = date()->secondsSinceReferenceDate;
      if (std::isnan(t)) return mix(kDate, 0);
      if (t == 0) t = 0;  // -0.0 and 0.0 are the same time
      return mix(kDate, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(t)));
    }
    case Type::Data: {
      const Data& bytes = *data();
      return mix(kData, hashBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   bytes.size())));
    }
    case Type::Uuid: {
      const auto& bytes = uuid()->bytes;
      return mix(kUuid, hashBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                   bytes.size())));
    }
    case Type::Url:
      return mix(kUrl, hashBytes(url()->text));
    case Type::Array: {
      std::size_t h = mix(kArray, array()->size());
      for (const Value& v : *array()) h = mix(h, v.hash());
      return h;
    }
    case Type::Dictionary: {
      // Keys are kept sorted, so equal dictionaries visit their entries in the same order.
      std::size_t h = mix(kDictionary, dictionary()->size());
      for (const auto& [key, v] : *dictionary()) h = mix(mix(h, hashBytes(key)), v.hash());
      return h;
    }
    default:
      return 0;
  }
}

}  // namespace platform::plist
