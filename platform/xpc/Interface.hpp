// The stand-in for NSXPCInterface: the methods of one protocol, each with its
// selector, the D-Bus member that carries it, its argument and reply types,
// and a type-erased call into an object that implements the protocol.
//
// A protocol is an abstract class whose methods return void and take their
// arguments by value; a method with a reply block takes a std::function of
// the reply's arguments as its last parameter and gets exactly one reply; a
// method without one is sent as a no-reply message. The D-Bus member of a
// selector is its pieces with the first letter of each in upper case and the
// colons removed ("checkDisk:forId:reply:" -> "CheckDiskForIdReply").
//
// Each argument has a bound: what its operation can use (a path needs no
// more than PATH_MAX bytes, a list of paths no more than a handful). The
// service checks every argument against its bound while it is still inside
// the received message, before anything is copied out of it, and refuses a
// message whose argument is larger.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/xpc/Wire.hpp"

namespace platform::xpc {

// Sends the messages of a proxy; implemented by the connection.
class MessageSender;

using ReplySink = std::function<void(WireValues reply)>;

// The most a bound allows when a method names none for an argument.
inline constexpr std::size_t kDefaultArgumentBytes = 64 * 1024;
inline constexpr std::size_t kDefaultListItems = 64;

// How large one argument may be: the bytes of a string (of each string of a
// list, of a dictionary's encoding) and the items of a list. Numbers and
// flags have a fixed size and ignore it.
struct ArgumentBound {
  std::size_t bytes = kDefaultArgumentBytes;
  std::size_t items = kDefaultListItems;
};

struct MethodDescriptor {
  std::string selector;
  std::string member;
  std::vector<WireKind> arguments;
  std::vector<ArgumentBound> bounds;           // one per argument
  std::optional<std::vector<WireKind>> reply;  // none: one-way, sent without expecting a reply
  const void* key = nullptr;                   // identifies the member function
  // Calls the method on an object of the protocol with decoded arguments; the
  // reply (if any) goes to the sink.
  std::function<void(void* object, WireValues arguments, ReplySink reply)> invoke;
};

std::string memberNameForSelector(std::string_view selector);

class InterfaceBase {
 public:
  virtual ~InterfaceBase() = default;
  const std::string& protocolName() const { return protocolName_; }
  const std::vector<MethodDescriptor>& methods() const { return methods_; }
  const MethodDescriptor* findByMember(std::string_view member) const;
  const MethodDescriptor* findByKey(const void* key) const;
  virtual const std::type_info& protocolType() const = 0;

 protected:
  InterfaceBase(std::string protocolName, std::vector<MethodDescriptor> methods)
      : protocolName_(std::move(protocolName)), methods_(std::move(methods)) {}

 private:
  std::string protocolName_;
  std::vector<MethodDescriptor> methods_;
};

using InterfacePtr = std::shared_ptr<const InterfaceBase>;

// NSXPCInterface interfaceWithProtocol:. The proxy factory makes the object
// that a client calls: a class of the protocol whose methods forward to
// RemoteProxy::invoke.
template <class P>
class Interface final : public InterfaceBase {
 public:
  using ProxyFactory = std::function<std::shared_ptr<P>(std::shared_ptr<MessageSender>)>;

  static std::shared_ptr<const Interface> withProtocol(std::string protocolName,
                                                       std::vector<MethodDescriptor> methods,
                                                       ProxyFactory proxyFactory) {
    return std::shared_ptr<const Interface>(
        new Interface(std::move(protocolName), std::move(methods), std::move(proxyFactory)));
  }

  const std::type_info& protocolType() const override { return typeid(P); }
  std::shared_ptr<P> makeProxy(std::shared_ptr<MessageSender> sender) const {
    return proxyFactory_(std::move(sender));
  }

 private:
  Interface(std::string name, std::vector<MethodDescriptor> methods, ProxyFactory factory)
      : InterfaceBase(std::move(name), std::move(methods)), proxyFactory_(std::move(factory)) {}
  ProxyFactory proxyFactory_;
};

namespace detail {

template <auto M>
struct MethodKey {
  static inline const char tag = 0;
};

template <class F>
struct ReplyTraits {
  static constexpr bool isReply = false;
};
template <class... R>
struct ReplyTraits<std::function<void(R...)>> {
  static constexpr bool isReply = true;
  using Results = std::tuple<std::decay_t<R>...>;
};

template <class M>
struct MemberTraits;
template <class P, class... A>
struct MemberTraits<void (P::*)(A...)> {
  using Protocol = P;
  using Parameters = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t parameterCount = sizeof...(A);
  using Last = std::conditional_t<(sizeof...(A) > 0),
                                  std::tuple_element_t<(sizeof...(A) > 0 ? sizeof...(A) - 1 : 0),
                                                       std::tuple<std::decay_t<A>..., void*>>,
                                  void*>;
  static constexpr bool hasReply = ReplyTraits<Last>::isReply;
  static constexpr std::size_t argumentCount = hasReply ? sizeof...(A) - 1 : sizeof...(A);
};

template <class Tuple, std::size_t... I>
std::vector<WireKind> kindsOf(std::index_sequence<I...>) {
  return {WireKindOf<std::tuple_element_t<I, Tuple>>::value...};
}

template <class T>
T take(WireValue& value) {
  return std::move(std::get<T>(value));
}

template <class... R>
std::function<void(R...)> replyFunction(ReplySink sink) {
  return [sink = std::move(sink)](R... results) {
    WireValues values;
    values.reserve(sizeof...(R));
    (values.emplace_back(std::in_place_type<std::decay_t<R>>, std::move(results)), ...);
    sink(std::move(values));
  };
}

template <class Traits, auto M, std::size_t... I>
void invokeWith(void* object, WireValues& args, ReplySink reply, std::index_sequence<I...>) {
  using P = typename Traits::Protocol;
  using Params = typename Traits::Parameters;
  auto* target = static_cast<P*>(object);
  if constexpr (Traits::hasReply) {
    using Results = typename ReplyTraits<typename Traits::Last>::Results;
    auto replyFn = [&]<std::size_t... J>(std::index_sequence<J...>) {
      return replyFunction<std::tuple_element_t<J, Results>...>(std::move(reply));
    }
    (std::make_index_sequence<std::tuple_size_v<Results>>{});
    (target->*M)(take<std::tuple_element_t<I, Params>>(args[I])..., std::move(replyFn));
  } else {
    (void)reply;
    (target->*M)(take<std::tuple_element_t<I, Params>>(args[I])...);
  }
}

}  // namespace detail

// Describes one method of a protocol: method<&Protocol::doIt>("doIt:reply:"),
// with the bounds of its arguments in order (an argument without one gets
// the default bound).
template <auto M>
MethodDescriptor method(std::string selector, std::vector<ArgumentBound> bounds = {}) {
  using Traits = detail::MemberTraits<decltype(M)>;
  MethodDescriptor d;
  d.member = memberNameForSelector(selector);
  d.selector = std::move(selector);
  d.key = &detail::MethodKey<M>::tag;
  d.arguments = detail::kindsOf<typename Traits::Parameters>(
      std::make_index_sequence<Traits::argumentCount>{});
  bounds.resize(d.arguments.size());
  d.bounds = std::move(bounds);
  if constexpr (Traits::hasReply) {
    using Results = typename detail::ReplyTraits<typename Traits::Last>::Results;
    d.reply = detail::kindsOf<Results>(std::make_index_sequence<std::tuple_size_v<Results>>{});
  }
  d.invoke = [](void* object, WireValues args, ReplySink reply) {
    detail::invokeWith<Traits, M>(object, args, std::move(reply),
                                  std::make_index_sequence<Traits::argumentCount>{});
  };
  return d;
}

}  // namespace platform::xpc
