// The outcome of a helper request: a value on success, or an error of the
// request's own error type on failure.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace app::helperclient {

template <class T, class E>
class OperationResult {
 public:
  static OperationResult success(T value) { return OperationResult(std::move(value)); }
  static OperationResult failure(E error) { return OperationResult(std::move(error)); }

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const {
    assert(ok());
    return std::get<0>(data_);
  }
  const E& error() const {
    assert(!ok());
    return std::get<1>(data_);
  }

 private:
  explicit OperationResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  explicit OperationResult(E error) : data_(std::in_place_index<1>, std::move(error)) {}

  std::variant<T, E> data_;
};

}  // namespace app::helperclient
