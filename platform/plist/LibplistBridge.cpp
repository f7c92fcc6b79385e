// Conversion between Value and libplist nodes.
//
// libplist 2.2 keeps every integer as a uint64 plus a hidden width: 8 bytes
// for a signed value, 16 for an unsigned one above INT64_MAX, and keeps dates
// as a double that its accessors only expose as whole 32-bit seconds. Both are
// read and written exactly here by going through the one-object binary form,
// whose layout is fixed by the file format.
#include "platform/plist/LibplistBridge.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/plist/StructureCheck.hpp"
#include "platform/plist/Utf8.hpp"

namespace platform::plist::detail {

namespace {

// The eight-byte header every binary property list starts with; nodeFromSingleObject copies
// exactly these eight characters, not the terminating NUL.
constexpr char kBinaryMagic[] = "bplist00";
// Binary object markers: a high nibble of 1 is an integer of 2^n bytes with n in the low nibble,
// so 0x13 is 8 bytes and 0x14 is 16; 0x33 is a date held as an 8-byte big-endian double.
constexpr unsigned char kMarkerInt8Bytes = 0x13;
constexpr unsigned char kMarkerInt16Bytes = 0x14;
constexpr unsigned char kMarkerDate = 0x33;
// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC, in seconds since 2001.
constexpr double kFirstXmlDate = -62135596800.0 - 978307200.0;
// build accepts seconds below kLastXmlDate + 1, so a fraction within the last second of the year
// 9999 still passes.
constexpr double kLastXmlDate = 253402300799.0 - 978307200.0;

// Appends the low `bytes` bytes of value, most significant first; with bytes = 8 and value 1 this
// adds seven zero bytes and then 0x01.
void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// A binary property list holding the single object `object`.
NodePtr nodeFromSingleObject(const std::string& object) {
  std::string bytes(kBinaryMagic, 8);
  bytes += object;
  // The offset table follows the object directly. For example, a 9-byte date object puts the table
  // at 17, and the table's single one-byte entry is 8, where the object begins.
  const std::uint64_t tableOffset = bytes.size();
  bytes += static_cast<char>(8);  // the offset of object 0
  bytes.append(6, '\0');          // unused trailer bytes
  bytes += static_cast<char>(1);  // offset size
  bytes += static_cast<char>(1);  // reference size
  appendBigEndian(bytes, 1, 8);   // object count
  appendBigEndian(bytes, 0, 8);   // top object
  appendBigEndian(bytes, tableOffset, 8);
  plist_t node = nullptr;
  // If libplist refuses the bytes, node stays null and the returned NodePtr is empty, which build
  // tests with !node.
  plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
  return NodePtr(node);
}

// The bytes of the top object of `node` written alone in binary form.
std::string singleObjectBytes(plist_t node) {
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  std::string out;
  // For a single scalar, plist_to_bin writes one object straight after the 8-byte header. Dropping
  // the header leaves the marker at out[0], followed by its payload; the offset table and trailer
  // that follow are ignored by callers.
  if (bin != nullptr && length > 8) out.assign(bin + 8, length - 8);
  // The buffer is released with libplist's own free function. An empty result tells callers that
  // the object could not be written.
  if (bin != nullptr) plist_to_bin_free(bin);
  return out;
}

// Reads eight bytes at offset as a big-endian integer. The caller must make sure that offset + 8
// bytes exist, as dateFromNode does with its size check.
std::uint64_t readBigEndian(const std::string& bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + k]);
  }
  return value;
}

Result<Value> integerFromNode(plist_t node) {
  std::uint64_t raw = 0;
  plist_get_uint_val(node, &raw);
  // libplist hands back the raw 64 bits. Any value up to INT64_MAX means the same whether it is
  // read as signed or unsigned, so 42 is simply 42.
  if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value(static_cast<long long>(raw));
  }
  // The top bit is set: a negative signed value, or an unsigned one above INT64_MAX.
  const std::string object = singleObjectBytes(node);
  // Only the stored width tells the two cases apart. The 16-byte marker means unsigned, so raw
  // 2^63 stays 9223372036854775808. Otherwise the bits are read as two's complement, so all ones
  // becomes -1; an empty object also falls to signed.
  if (!object.empty() && static_cast<unsigned char>(object[0]) == kMarkerInt16Bytes) {
    return Value(static_cast<unsigned long long>(raw));
  }
  return Value(static_cast<long long>(raw));
}

Result<Value> dateFromNode(plist_t node) {
  const std::string object = singleObjectBytes(node);
  // Fewer than 9 bytes, or a different marker, means the date was not written in the expected
  // binary layout.
  if (object.size() < 9 || static_cast<unsigned char>(object[0]) != kMarkerDate) {
    return Error("a date could not be read");
  }
  // The payload is the double's bit pattern, so bit_cast restores the exact seconds, fractions
  // included.
  return Value(Date{std::bit_cast<double>(readBigEndian(object, 1))});
}

Result<Value> convert(plist_t node, int depth);

Result<Value> arrayFromNode(plist_t node, int depth) {
  Array items;
  items.reserve(plist_array_get_size(node));
  // An iterator walks the children in order; indexed access is linear per
  // item for arrays read from binary files.
  plist_array_iter iter = nullptr;
  plist_array_new_iter(node, &iter);
  // A null iterator is treated as a read failure before any child is converted.
  if (iter == nullptr) return Error("an array could not be read");
  for (;;) {
    plist_t child = nullptr;
    plist_array_next_item(node, iter, &child);
    if (child == nullptr) break;
    // Each child is one level deeper, and convert refuses it once depth exceeds kMaxNestingDepth.
    auto item = convert(child, depth + 1);
    if (!item) {
      // The iterator is heap memory and is freed on both ways out of the loop, here before the
      // first child error is returned.
      std::free(iter);
      return item.error();
    }
    items.push_back(std::move(item).value());
  }
  std::free(iter);
  return Value(std::move(items));
}

Result<Value> dictionaryFromNode(plist_t node, int depth) {
  Dictionary entries;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(node, &iter);
  if (iter == nullptr) return Error("a dictionary could not be read");
  // failure keeps the first child error, so the loop can break and still reach the std::free of
  // the iterator below.
  Result<Value> failure = Value();
  bool failed = false;
  for (;;) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iter, &key, &item);
    // A null item marks the end of the entries; any key returned alongside it is still freed.
    if (item == nullptr) {
      std::free(key);
      break;
    }
    // A null key becomes an empty key.
    std::string keyText = key != nullptr ? key : "";
    std::free(key);
    auto converted = convert(item, depth + 1);
    if (!converted) {
      failure = converted.error();
      failed = true;
      break;
    }
    // insert_or_assign means that when a key repeats, the value read last is kept.
    entries.insert_or_assign(std::move(keyText), std::move(converted).value());
  }
  std::free(iter);
  if (failed) return failure;
  return Value(std::move(entries));
}

Result<Value> convert(plist_t node, int depth) {
  if (node == nullptr) return Error("a value is missing");
  // The top object is at depth 0 and each child adds one, so the 513th nested level is refused.
  if (depth > kMaxNestingDepth) {
    return Error("containers are nested deeper than " + std::to_string(kMaxNestingDepth) +
                 " levels");
  }
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT:
      return integerFromNode(node);
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      // The length comes from libplist rather than strlen, and a null pointer gives an empty
      // string. Strings and keys both become String values.
      return Value(std::string(text != nullptr ? text : "", text != nullptr ? length : 0));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
      // The bytes are copied out of libplist's buffer; a null pointer gives empty Data.
      return Value(bytes != nullptr ? Data(begin, begin + length) : Data());
    }
    case PLIST_DATE:
      return dateFromNode(node);
    case PLIST_ARRAY:
      return arrayFromNode(node, depth);
    case PLIST_DICT:
      return dictionaryFromNode(node, depth);
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      // A UID has no Value type of its own, so it becomes a one-entry dictionary under CF$UID
      // holding an unsigned integer.
      return Value(Dictionary{{"CF$UID", Value(static_cast<unsigned long long>(uid))}});
    }
    default:
      return Error("a value of an unknown type was found");
  }
}

Result<NodePtr> stringNode(const std::string& text, const char* what) {
  // libplist takes a C string, so invalid UTF-8 or an embedded NUL is refused rather than silently
  // cut short at the NUL.
  if (!isValidText(text)) {
    return Error(std::string(what) + " is not valid UTF-8 text or holds a NUL character");
  }
  return NodePtr(plist_new_string(text.c_str()));
}

Result<NodePtr> build(const Value& value, Format format, int depth) {
  if (depth > kMaxNestingDepth) {
    return Error("containers are nested deeper than " + std::to_string(kMaxNestingDepth) +
                 " levels");
  }
  switch (value.type()) {
    case Value::Type::String:
      return stringNode(*value.string(), "a string");
    case Value::Type::Uuid:
      return NodePtr(plist_new_string(value.uuid()->string().c_str()));
    case Value::Type::Url:
      return stringNode(value.url()->text, "a URL");
    case Value::Type::Boolean:
      return NodePtr(plist_new_bool(*value.boolean() ? 1 : 0));
    case Value::Type::Real:
      return NodePtr(plist_new_real(*value.real()));
    case Value::Type::Integer: {
      // integer() yields a value when it fits in a signed 64-bit integer. The cast keeps its bits,
      // so -1 is stored as all ones.
      if (auto i = value.integer()) return NodePtr(plist_new_uint(static_cast<std::uint64_t>(*i)));
      // Above INT64_MAX: only the 16-byte binary integer keeps it unsigned.
      std::string object(1, static_cast<char>(kMarkerInt16Bytes));
      // The 16 bytes are big-endian: a zero high half, then the value itself in the low half.
      appendBigEndian(object, 0, 8);
      appendBigEndian(object, *value.unsignedInteger(), 8);
      NodePtr node = nodeFromSingleObject(object);
      if (!node) return Error("an unsigned integer could not be stored");
      return node;
    }
    case Value::Type::Date: {
      const double seconds = value.date()->secondsSinceReferenceDate;
      // The range check applies to XML only; the binary form keeps any double.
      if (format == Format::Xml &&
          !(seconds >= kFirstXmlDate && seconds < kLastXmlDate + 1)) {  // also refuses NaN
        return Error("the date " + value.description() +
                     " lies outside the years 1 to 9999 that the XML form can hold");
      }
      // The date goes through the binary form so that the double keeps its fractional seconds,
      // rather than passing through the whole-second accessors.
      std::string object(1, static_cast<char>(kMarkerDate));
      appendBigEndian(object, std::bit_cast<std::uint64_t>(value.date()->secondsSinceReferenceDate),
                      8);
      NodePtr node = nodeFromSingleObject(object);
      if (!node) return Error("a date could not be stored");
      return node;
    }
    case Value::Type::Data: {
      const Data& bytes = *value.data();
      return NodePtr(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Value::Type::Array: {
      // The NodePtr owns the container until it is returned, so on a child error everything
      // appended so far is freed with it.
      NodePtr node(plist_new_array());
      for (const Value& item : *value.array()) {
        auto child = build(item, format, depth + 1);
        if (!child) return child.error();
        // release hands ownership of the child to the container, which then frees it along with
        // itself.
        plist_array_append_item(node.get(), child->release());
      }
      return node;
    }
    case Value::Type::Dictionary: {
      NodePtr node(plist_new_dict());
      // Keys are checked here because they go straight to plist_dict_set_item as C strings.
      for (const auto& [key, item] : *value.dictionary()) {
        if (!isValidText(key)) {
          return Error("a dictionary key is not valid UTF-8 text or holds a NUL character");
        }
        auto child = build(item, format, depth + 1);
        if (!child) return child.error();
        plist_dict_set_item(node.get(), key.c_str(), child->release());
      }
      return node;
    }
  }
  // Reached only for a Value::Type that none of the cases above handles.
  return Error("a value of an unknown type was found");
}

}  // namespace

// Depth starts at 0 for the top object.
Result<Value> fromNode(plist_t node) { return convert(node, 0); }

Result<NodePtr> toNode(const Value& value, Format format) { return build(value, format, 0); }

}  // namespace platform::plist::detail
