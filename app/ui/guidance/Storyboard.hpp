// The screen factories. Every screen is a class with a Designer form
// compiled in, so a factory cannot miss its scene: each call makes a new
// screen with fresh state.
#pragma once

#include <memory>

// A new screen of class T, made from the form named like the class (what the
// device-detail popover and the other form-based screens use).
template <typename T>
std::unique_ptr<T> instantiateWithClassNib() {
  return std::make_unique<T>();
}
