#pragma once

// A statement built and run once, for texts whose result nobody reads.
//
//   (sqlitepp::one_shot(s) << "PRAGMA foreign_keys = OFF;").execute();
//
// Failures of the statement itself are absorbed as in sqlitepp::statement;
// only a session without a connection raises (sqlitepp::session_not_open).

#include "arena/db/sql_parts.h"

namespace sqlitepp {

class session;

class one_shot : public parts_builder<one_shot> {
 public:
  explicit one_shot(session& s);

  one_shot(const one_shot&) = delete;
  one_shot& operator=(const one_shot&) = delete;

  // Runs the gathered statement once (one step) and drops it.
  void execute();

 private:
  session& session_;
};

}  // namespace sqlitepp
