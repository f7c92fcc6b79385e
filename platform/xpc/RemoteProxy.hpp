// The client side of a protocol: a proxy class derives from RemoteProxy and
// its protocol, and each of its methods forwards to invoke<&Protocol::method>.
// Replies run on the connection's thread; a message that fails runs the
// proxy's error handler instead, once, and its reply never runs.
#pragma once

#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/xpc/Error.hpp"
#include "platform/xpc/Interface.hpp"

namespace platform::xpc {

// What a connection does with a proxy's message: encodes and sends it, and
// hands the decoded reply, or the failure, to one of the two callbacks.
class MessageSender {
 public:
  virtual ~MessageSender() = default;
  // `reply` is empty for a method without a reply block.
  virtual void send(const MethodDescriptor& method, WireValues arguments,
                    std::function<void(WireValues)> reply) = 0;
};

class RemoteProxy {
 public:
  explicit RemoteProxy(std::shared_ptr<MessageSender> sender) : sender_(std::move(sender)) {}

 protected:
  ~RemoteProxy() = default;

  template <auto M, class... A>
  void invoke(const InterfaceBase& interface, A&&... args) {
    using Traits = detail::MemberTraits<decltype(M)>;
    const MethodDescriptor* method = interface.findByKey(&detail::MethodKey<M>::tag);
    if (method == nullptr) return;  // not part of the interface: nothing is sent
    auto all = std::forward_as_tuple(std::forward<A>(args)...);
    WireValues values;
    values.reserve(Traits::argumentCount);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      using Params = typename Traits::Parameters;
      (values.emplace_back(std::in_place_type<std::tuple_element_t<I, Params>>,
                           std::get<I>(std::move(all))),
       ...);
    }
    (std::make_index_sequence<Traits::argumentCount>{});
    if constexpr (Traits::hasReply) {
      using Reply = typename Traits::Last;
      using Results = typename detail::ReplyTraits<Reply>::Results;
      Reply reply = std::get<Traits::argumentCount>(std::move(all));
      sender_->send(*method, std::move(values), [reply = std::move(reply)](WireValues results) {
        [&]<std::size_t... J>(std::index_sequence<J...>) {
          if (reply) reply(detail::take<std::tuple_element_t<J, Results>>(results[J])...);
        }
        (std::make_index_sequence<std::tuple_size_v<Results>>{});
      });
    } else {
      sender_->send(*method, std::move(values), nullptr);
    }
  }

 private:
  std::shared_ptr<MessageSender> sender_;
};

}  // namespace platform::xpc
