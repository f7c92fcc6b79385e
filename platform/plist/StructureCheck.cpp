// Pre-parse checks of nesting depth and object graphs (see StructureCheck.hpp).
#include "platform/plist/StructureCheck.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace platform::plist::detail {

namespace {

Error tooDeep() {
  return Error("containers are nested deeper than " + std::to_string(kMaxNestingDepth) + " levels");
}

// Characters that may continue an XML tag name. Reading stops at the first other character, so
// '<dict>' and '<dict/>' both yield the name 'dict'.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == ':' || c == '.';
}

// Reads a big-endian unsigned integer of `size` bytes at `offset`.
bool readBigEndian(std::string_view bytes, std::uint64_t offset, std::uint64_t size,
                   std::uint64_t& out) {
  // Refuses sizes outside 1 to 8 and any read past the end. The comparison is written as a
  // subtraction so that offset + size cannot overflow.
  if (size == 0 || size > 8 || offset > bytes.size() || bytes.size() - offset < size) return false;
  out = 0;
  for (std::uint64_t k = 0; k < size; ++k) {
    out = (out << 8) | static_cast<unsigned char>(bytes[offset + k]);
  }
  return true;
}

}  // namespace

Result<void> checkXmlNesting(std::string_view bytes) {
  // Counts container tags; text inside comments is counted too, which can only
  // overestimate the depth.
  int depth = 0;
  for (std::size_t pos = bytes.find('<'); pos != std::string_view::npos;
       pos = bytes.find('<', pos + 1)) {
    // rest starts just after '<', and a leading '/' marks a closing tag.
    std::string_view rest = bytes.substr(pos + 1);
    bool closing = !rest.empty() && rest.front() == '/';
    if (closing) rest.remove_prefix(1);
    std::size_t nameLength = 0;
    while (nameLength < rest.size() && isNameCharacter(rest[nameLength])) ++nameLength;
    std::string_view name = rest.substr(0, nameLength);
    // Only array and dict count as containers, and the whole name is compared, so '<dictx>',
    // '<string>' or '<!--' are skipped.
    if (name != "array" && name != "dict") continue;
    if (closing) {
      // Surplus closing tags never push the depth below zero.
      depth = std::max(depth - 1, 0);
      continue;
    }
    std::size_t end = rest.find('>', nameLength);
    // A self-closing '<array/>' is an empty container and adds no depth.
    bool selfClosing = end != std::string_view::npos && end > 0 && rest[end - 1] == '/';
    // For example, 513 '<array>' tags opened in a row fail at the 513th.
    if (!selfClosing && ++depth > kMaxNestingDepth) return tooDeep();
  }
  return {};
}

Result<void> checkBinaryStructure(std::string_view bytes) {
  const Error malformed("malformed binary property list");
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  // The file needs at least the header, the 32-byte trailer and one more byte.
  if (bytes.size() < kHeader + kTrailer + 1) return Error("truncated binary property list");

  // The trailer holds 6 unused bytes, then the offset size, the reference size, and three 8-byte
  // fields: object count, top object and offset table position.
  const std::uint64_t trailer = bytes.size() - kTrailer;
  std::uint64_t offsetSize = 0;
  std::uint64_t refSize = 0;
  std::uint64_t objectCount = 0;
  std::uint64_t topObject = 0;
  std::uint64_t tableOffset = 0;
  if (!readBigEndian(bytes, trailer + 6, 1, offsetSize) ||
      !readBigEndian(bytes, trailer + 7, 1, refSize) ||
      !readBigEndian(bytes, trailer + 8, 8, objectCount) ||
      !readBigEndian(bytes, trailer + 16, 8, topObject) ||
      !readBigEndian(bytes, trailer + 24, 8, tableOffset)) {
    return malformed;
  }
  // The offset table must lie between the header and the trailer and have room for objectCount
  // entries. Division keeps objectCount * offsetSize from overflowing.
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0 ||
      topObject >= objectCount || tableOffset < kHeader || tableOffset > trailer ||
      objectCount > (trailer - tableOffset) / offsetSize) {
    return malformed;
  }

  auto objectOffset = [&](std::uint64_t index, std::uint64_t& offset) {
    // An object must start after the header and before the offset table, which also makes
    // bytes[offset] readable.
    return readBigEndian(bytes, tableOffset + index * offsetSize, offsetSize, offset) &&
           offset >= kHeader && offset < tableOffset;
  };

  // The references held by a container object; empty for scalars.
  auto children = [&](std::uint64_t index, std::vector<std::uint64_t>& refs) -> bool {
    refs.clear();
    std::uint64_t offset = 0;
    if (!objectOffset(index, offset)) return false;
    const auto marker = static_cast<unsigned char>(bytes[offset]);
    const unsigned kind = marker >> 4;
    // Kinds 0xA, 0xC and 0xD are arrays, sets and dictionaries. Any other marker is a scalar with
    // no references.
    if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
    std::uint64_t count = marker & 0x0F;
    std::uint64_t cursor = offset + 1;
    // A low nibble of 15 means the count follows as an integer object, marked 0x1n with 2^n bytes,
    // where n is at most 3.
    if (count == 0x0F) {
      std::uint64_t intMarker = 0;
      if (!readBigEndian(bytes, cursor, 1, intMarker) || (intMarker >> 4) != 0x1 ||
          (intMarker & 0x0F) > 3) {
        return false;
      }
      const std::uint64_t intSize = 1ULL << (intMarker & 0x0F);
      if (!readBigEndian(bytes, cursor + 1, intSize, count)) return false;
      cursor += 1 + intSize;
    }
    // A dictionary holds count key references followed by count value references.
    const std::uint64_t refCount = kind == 0xD ? count * 2 : count;
    // All references must fit before the offset table. This is checked by division, so count *
    // refSize cannot overflow.
    if (count > tableOffset || refCount > (tableOffset - std::min(cursor, tableOffset)) / refSize) {
      return false;
    }
    refs.resize(refCount);
    for (std::uint64_t k = 0; k < refCount; ++k) {
      // Every reference must name an existing object.
      if (!readBigEndian(bytes, cursor + k * refSize, refSize, refs[k]) || refs[k] >= objectCount) {
        return false;
      }
    }
    return true;
  };

  // An iterative depth-first walk that remembers each object's depth and
  // expanded size, so shared objects are measured once.
  enum class State : std::uint8_t { Unvisited, Open, Done };
  // Objects on the current path are Open, so meeting one again means a cycle. Done objects keep
  // their depth and expanded size and are not walked again.
  std::vector<State> state(objectCount, State::Unvisited);
  std::vector<std::uint32_t> depth(objectCount, 0);
  std::vector<std::uint64_t> expanded(objectCount, 0);
  struct Frame {
    std::uint64_t index;
    std::vector<std::uint64_t> refs;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto open = [&](std::uint64_t index) -> bool {
    Frame frame{index, {}, 0};
    if (!children(index, frame.refs)) return false;
    state[index] = State::Open;
    stack.push_back(std::move(frame));
    return true;
  };
  if (!open(topObject)) return malformed;
  while (!stack.empty()) {
    // frame refers into stack and is not used after open pushes a new frame, since the push may
    // reallocate.
    Frame& frame = stack.back();
    if (frame.next < frame.refs.size()) {
      const std::uint64_t child = frame.refs[frame.next++];
      if (state[child] == State::Open)
        return Error("malformed binary property list (an object contains itself)");
      if (state[child] == State::Unvisited) {
        // The path holds containers and, at its end, one scalar.
        if (stack.size() > static_cast<std::size_t>(kMaxNestingDepth)) return tooDeep();
        if (!open(child)) return malformed;
      }
      continue;
    }
    // All children are Done here. The depth is one more than the deepest child's (a scalar has 1),
    // and expanded counts this object plus each child's expansion once per reference.
    std::uint32_t maxChildDepth = 0;
    std::uint64_t total = 1;
    for (std::uint64_t child : frame.refs) {
      maxChildDepth = std::max(maxChildDepth, depth[child]);
      total += expanded[child];
      // For example, a chain of arrays in which each holds the next one twice doubles at every
      // level, so about 25 levels pass 2^24.
      if (total > kMaxExpandedObjects) {
        return Error("binary property list expands to more than " +
                     std::to_string(kMaxExpandedObjects) + " objects");
      }
    }
    depth[frame.index] = maxChildDepth + 1;
    // A shared object measured earlier may sit deeper here than where it was first seen.
    if (stack.size() - 1 + depth[frame.index] > static_cast<std::size_t>(kMaxNestingDepth) + 1) {
      return tooDeep();
    }
    expanded[frame.index] = total;
    state[frame.index] = State::Done;
    stack.pop_back();
  }
  return {};
}

}  // namespace platform::plist::detail
