#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "arena/db/binders.h"

namespace sqlitepp {

// What a statement is made of: its SQL text and its binders, in order of
// addition. Owns the binders.
class sql_parts {
 public:
  std::string text;
  std::vector<std::unique_ptr<into_binder>> intos;
  std::vector<std::unique_ptr<use_binder>> uses;

  void swap(sql_parts& other) noexcept {
    text.swap(other.text);
    intos.swap(other.intos);
    uses.swap(other.uses);
  }
  void clear() {
    text.clear();
    intos.clear();
    uses.clear();
  }
};

// The operators shared by a statement's loader and a one-shot: text joined
// with <<, binders added with the comma.
template <typename Derived>
class parts_builder {
 public:
  Derived& operator<<(const std::string& text) {
    parts_.text += text;
    return self();
  }
  Derived& operator<<(const char* text) {
    parts_.text += text;
    return self();
  }
  // Integers are joined in decimal, signed or unsigned as their type.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>,
                                         int> = 0>
  Derived& operator<<(T number) {
    if constexpr (std::is_signed_v<T>) {
      parts_.text += std::to_string(static_cast<long long>(number));
    } else {
      parts_.text += std::to_string(static_cast<unsigned long long>(number));
    }
    return self();
  }

  Derived& operator,(std::unique_ptr<into_binder> binder) {
    if (!binder) throw std::invalid_argument("null into binder");
    parts_.intos.push_back(std::move(binder));
    return self();
  }
  Derived& operator,(std::unique_ptr<use_binder> binder) {
    if (!binder) throw std::invalid_argument("null use binder");
    parts_.uses.push_back(std::move(binder));
    return self();
  }

 protected:
  sql_parts parts_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace sqlitepp
