/*
 * Gives typed access to field_value_t's variant. Each getter goes through one helper that checks
 * the held alternative with std::get_if and returns a reference into the stored value, or throws.
 */
#include "deskhub/field_value.h"

#include <stdexcept>

namespace tapir::deskhub {

namespace {

// V is deduced with its constness, so the const getters get a const reference and the others a
// mutable one from the same code.
template <typename T, typename V>
auto& get_or_throw(V& value) {
  auto* p = std::get_if<T>(&value);
  if (p == nullptr) throw std::runtime_error("bad cast");
  return *p;
}

}  // namespace

std::uint32_t& field_value_t::as_uint32() { return get_or_throw<std::uint32_t>(value_); }

const std::uint32_t& field_value_t::as_uint32() const {
  return get_or_throw<std::uint32_t>(value_);
}

std::vector<std::uint32_t>& field_value_t::as_uint32_list() {
  return get_or_throw<std::vector<std::uint32_t>>(value_);
}

const std::vector<std::uint32_t>& field_value_t::as_uint32_list() const {
  return get_or_throw<std::vector<std::uint32_t>>(value_);
}

}  // namespace tapir::deskhub
