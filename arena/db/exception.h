#pragma once

// The wrapper's failures. Engine results other than OK, ROW and DONE become
// sqlitepp::exception carrying the engine's code and message; the two fixed
// ones below are the wrapper's own.

#include <stdexcept>
#include <string>

namespace sqlitepp {

class exception : public std::runtime_error {
 public:
  exception(int code, const std::string& text);
  ~exception() override;

  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Whether a result code means another connection holds the database (busy
// or locked): the same statement can succeed once it lets go.
bool held_by_another(int code) noexcept;

// One-shot run on a session without a connection.
class session_not_open : public exception {
 public:
  session_not_open();
  ~session_not_open() override;
};

// SQL text holding more than one statement (or anything after the first).
class multi_stmt_not_supported : public exception {
 public:
  multi_stmt_not_supported();
  ~multi_stmt_not_supported() override;
};

}  // namespace sqlitepp
