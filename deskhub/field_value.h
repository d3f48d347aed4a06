#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tapir::deskhub {

// One value read from a message field by name. The alternative's index is
// its tag: 0 nothing, 1 string, 2 uint32 (enums too), 3 uint64, 4 string
// list, 5 uint32 list (enum lists too), 6 uint64 list. The getters never
// convert between kinds.
class field_value_t {
 public:
  using value_t = std::variant<std::monostate, std::string, std::uint32_t, std::uint64_t,
                               std::vector<std::string>, std::vector<std::uint32_t>,
                               std::vector<std::uint64_t>>;

  field_value_t() = default;
  explicit field_value_t(value_t value) : value_(std::move(value)) {}

  std::size_t tag() const { return value_.index(); }
  const value_t& value() const { return value_; }

  // Throw std::runtime_error "bad cast" unless the tag is 2, resp. 5.
  std::uint32_t& as_uint32();
  const std::uint32_t& as_uint32() const;
  std::vector<std::uint32_t>& as_uint32_list();
  const std::vector<std::uint32_t>& as_uint32_list() const;

 private:
  value_t value_;
};

}  // namespace tapir::deskhub
