#pragma once

// Binders between program variables and a statement: a use binder writes a
// value into a parameter, an into binder reads a result column of the current
// row into a variable. Positions follow the order of addition to a statement.
//
//   st << "select kills from t where user = :user", make_into(kills), make_use(name);
//
// Parameters: bool (0 or 1), 32-bit unsigned and enums (sign-widened, so
// 4294967295 is stored as -1), 64-bit integers (their bits), std::string
// (an empty text is SQL NULL). Columns: bool, 32-bit integers (the low 32
// bits), 64-bit integers, std::string (NULL reads as "").

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace sqlitepp {

class statement;

class into_binder {
 public:
  virtual ~into_binder();
  // Records the result column this binder reads.
  virtual void bind(statement& st, int position) = 0;
  // Reads that column of the current row into the variable.
  virtual void update(statement& st) = 0;
};

class use_binder {
 public:
  virtual ~use_binder();
  // Writes the held value into the parameter at position (from 1).
  virtual void bind(statement& st, int position) = 0;
};

namespace detail {

// Engine calls; each checks its outcome and raises sqlitepp::exception.
void bind_int64(statement& st, int position, std::int64_t value);
void bind_text(statement& st, int position, const std::string& value);
std::int32_t column_int32(statement& st, int position);
std::int64_t column_int64(statement& st, int position);
void column_text(statement& st, int position, std::string& out);

template <typename T>
struct always_false : std::false_type {};

template <typename T>
void write_param(statement& st, int position, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    bind_int64(st, position, value ? 1 : 0);
  } else if constexpr (std::is_enum_v<T>) {
    bind_int64(st, position, static_cast<std::int32_t>(value));
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4 && std::is_unsigned_v<T>) {
    bind_int64(st, position, static_cast<std::int32_t>(value));
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    bind_int64(st, position, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    bind_text(st, position, value);
  } else {
    static_assert(always_false<T>::value, "no parameter binder for this type");
  }
}

template <typename T>
void read_column(statement& st, int position, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = column_int32(st, position) != 0;
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4) {
    out = static_cast<T>(column_int32(st, position));
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    out = static_cast<T>(column_int64(st, position));
  } else if constexpr (std::is_same_v<T, std::string>) {
    column_text(st, position, out);
  } else {
    static_assert(always_false<T>::value, "no column binder for this type");
  }
}

}  // namespace detail

template <typename T>
class into_pos_binder : public into_binder {
 public:
  explicit into_pos_binder(T& variable) : variable_(&variable) {}

  void bind(statement&, int position) override { position_ = position; }
  void update(statement& st) override { detail::read_column(st, position_, *variable_); }

 private:
  std::int32_t position_ = -1;
  T* variable_;
};

template <typename T>
class use_pos_binder_const : public use_binder {
 public:
  explicit use_pos_binder_const(const T& value) : value_(value) {}

  void bind(statement& st, int position) override { detail::write_param(st, position, value_); }

 private:
  T value_;
};

template <typename T>
std::unique_ptr<into_pos_binder<T>> make_into(T& variable) {
  return std::make_unique<into_pos_binder<T>>(variable);
}

// The value is copied now; the variable may change before the statement runs.
template <typename T>
std::unique_ptr<use_pos_binder_const<std::decay_t<T>>> make_use(const T& value) {
  return std::make_unique<use_pos_binder_const<std::decay_t<T>>>(value);
}

}  // namespace sqlitepp
