// Construction, copying and typed access of property-list values.
#include <cmath>
#include <limits>

#include "platform/plist/Value.hpp"

namespace platform::plist {

namespace {

// One helper serves the int, long and long long constructors, since long long holds all three
// unchanged.
Integer signedInteger(long long v) { return Integer{static_cast<std::int64_t>(v), false}; }

// Unsigned values that fit in int64 are stored as ordinary signed integers, so
// that only values above INT64_MAX carry the unsigned mark.
Integer unsignedIntegerValue(unsigned long long v) {
  // Worked example: 5u gives {5, false}, the same as the signed 5; 2^63 passes this test's
  // opposite and is stored with the unsigned mark.
  if (v <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
    return Integer{static_cast<std::int64_t>(v), false};
  }
  // The cast keeps the bit pattern, so 18446744073709551615 is stored as value -1 with the mark;
  // unsignedValue() casts it back.
  return Integer{static_cast<std::int64_t>(v), true};
}

// 2^63 and 2^64 are exact in a double and serve as exclusive upper bounds, so a real that passes
// the range checks converts without overflow.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

}  // namespace

Value::Value() : storage_(std::string()) {}
// A null pointer yields an empty string instead of being read.
Value::Value(const char* s) : storage_(std::string(s != nullptr ? s : "")) {}
Value::Value(std::string s) : storage_(std::move(s)) {}
Value::Value(std::string_view s) : storage_(std::string(s)) {}
Value::Value(bool b) : storage_(b) {}
Value::Value(int i) : storage_(signedInteger(i)) {}
Value::Value(long i) : storage_(signedInteger(i)) {}
Value::Value(long long i) : storage_(signedInteger(i)) {}
Value::Value(unsigned i) : storage_(unsignedIntegerValue(i)) {}
Value::Value(unsigned long i) : storage_(unsignedIntegerValue(i)) {}
Value::Value(unsigned long long i) : storage_(unsignedIntegerValue(i)) {}
Value::Value(double d) : storage_(d) {}
Value::Value(Date d) : storage_(d) {}
Value::Value(Data d) : storage_(std::move(d)) {}
Value::Value(Uuid u) : storage_(u) {}
Value::Value(Url u) : storage_(std::move(u)) {}
// Array and Dictionary contain Value themselves, so the variant holds them boxed in a shared_ptr;
// copy assignment clones the pointee so no two Values share one.
Value::Value(Array a) : storage_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Dictionary d) : storage_(std::make_shared<Dictionary>(std::move(d))) {}

// Containers are copied deeply: a copy never shares storage with its source,
// so neither can observe the other's edits, whatever pointers were handed out.
Value::Value(const Value& other) : storage_(std::string()) { *this = other; }

// Moving hands over the pointer, so a container is not copied.
Value::Value(Value&& other) noexcept : storage_(std::move(other.storage_)) {
  other.storage_ = std::string();  // a moved-from value is an empty string, never a null container
}

// Strings and scalars copy through plain variant assignment; only the two container alternatives
// need a fresh make_shared clone.
Value& Value::operator=(const Value& other) {
  // Returns early so a container is not cloned onto itself.
  if (this == &other) return *this;
  if (const auto* a = std::get_if<std::shared_ptr<Array>>(&other.storage_)) {
    storage_ = std::make_shared<Array>(**a);
  } else if (const auto* d = std::get_if<std::shared_ptr<Dictionary>>(&other.storage_)) {
    storage_ = std::make_shared<Dictionary>(**d);
  } else {
    storage_ = other.storage_;
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  storage_ = std::move(other.storage_);
  // Keeps the same rule as the move constructor: the source becomes an empty string.
  other.storage_ = std::string();
  return *this;
}

Value::~Value() = default;

Value::Type Value::type() const {
  // The case numbers follow the order of the alternatives in Storage; reordering the variant
  // requires reordering this switch. Index 9, and also a variant left valueless by an exception,
  // fall to the default and read as Dictionary.
  switch (storage_.index()) {
    case 0:
      return Type::String;
    case 1:
      return Type::Integer;
    case 2:
      return Type::Real;
    case 3:
      return Type::Boolean;
    case 4:
      return Type::Date;
    case 5:
      return Type::Data;
    case 6:
      return Type::Uuid;
    case 7:
      return Type::Url;
    case 8:
      return Type::Array;
    default:
      return Type::Dictionary;
  }
}

const std::string* Value::string() const { return std::get_if<std::string>(&storage_); }

// Worked examples: {-1, true} (2^64-1) gives nullopt; the real 3.0 gives 3; 3.5 gives nullopt;
// -2^63 as a real is accepted, but 2^63 is refused.
std::optional<std::int64_t> Value::integer() const {
  if (const auto* i = std::get_if<Integer>(&storage_)) {
    if (i->isUnsigned && i->value < 0) return std::nullopt;  // above INT64_MAX
    return i->value;
  }
  if (const auto* d = std::get_if<double>(&storage_)) {
    // isfinite rules out NaN and infinities, and the trunc test rules out any fraction, before the
    // cast is attempted.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -kTwoPow63 && *d < kTwoPow63) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::unsignedInteger() const {
  if (const auto* i = std::get_if<Integer>(&storage_)) {
    if (!i->isUnsigned && i->value < 0) return std::nullopt;  // negative
    return i->unsignedValue();
  }
  if (const auto* d = std::get_if<double>(&storage_)) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= 0 && *d < kTwoPow64) {
      return static_cast<std::uint64_t>(*d);
    }
  }
  return std::nullopt;
}

std::optional<double> Value::real() const {
  if (const auto* i = std::get_if<Integer>(&storage_)) {
    // Going through unsignedValue() makes 2^64-1 convert to about 1.8e19 and not -1; integers
    // above 2^53 may round.
    if (i->isUnsigned) return static_cast<double>(i->unsignedValue());
    return static_cast<double>(i->value);
  }
  if (const auto* d = std::get_if<double>(&storage_)) return *d;
  return std::nullopt;
}

std::optional<bool> Value::boolean() const {
  if (const auto* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}

const Date* Value::date() const { return std::get_if<Date>(&storage_); }
const Data* Value::data() const { return std::get_if<Data>(&storage_); }
const Uuid* Value::uuid() const { return std::get_if<Uuid>(&storage_); }
const Url* Value::url() const { return std::get_if<Url>(&storage_); }

// The pointer refers to the object owned by this Value and lives until the Value is reassigned or
// destroyed.
const Array* Value::array() const {
  const auto* p = std::get_if<std::shared_ptr<Array>>(&storage_);
  return p != nullptr ? p->get() : nullptr;
}

const Dictionary* Value::dictionary() const {
  const auto* p = std::get_if<std::shared_ptr<Dictionary>>(&storage_);
  return p != nullptr ? p->get() : nullptr;
}

// Edits made through these pointers change only this Value, because copies never share a
// container.
Array* Value::array() {
  auto* p = std::get_if<std::shared_ptr<Array>>(&storage_);
  return p != nullptr ? p->get() : nullptr;
}

Dictionary* Value::dictionary() {
  auto* p = std::get_if<std::shared_ptr<Dictionary>>(&storage_);
  return p != nullptr ? p->get() : nullptr;
}

// The std::less<> comparator lets the string_view key be looked up without building a std::string.
const Value* Value::find(std::string_view key) const {
  const Dictionary* d = dictionary();
  if (d == nullptr) return nullptr;
  auto it = d->find(key);
  return it != d->end() ? &it->second : nullptr;
}

}  // namespace platform::plist
