// Kept statements: reloaded with new values, prepared once for the same
// text, and still right after refusals and changes of the schema.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arena/db/sqlitepp.h"
#include "tests/db/raw_db.h"
#include "tests/support/temp_dir.h"

namespace {

using sqlitepp::make_into;
using sqlitepp::make_use;

// Tests reuse of sqlitepp::statement. reuse() followed by the text and comma-separated make_use or
// make_into binders loads a run, step() executes it, and failed() and error() report a refusal.
// Each test opens s_ on a fresh file whose table t has a NOT NULL text column, then checks the
// file through raw_db_t. The same text keeps its prepared handle, another text is prepared anew,
// unbound parameters become NULL, and a refusal, a schema change or an unfinished select does not
// affect the next run.
const char* const insert_text = "insert into t(a, b) values(:a, :b)";

class sqlitepp_reuse : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.db");
    db_test::raw_db_t raw(path_);
    raw.exec("create table t(a text not null, b integer)");
    s_.open(path_);
  }

  void insert(sqlitepp::statement& st, const std::string& a, std::int64_t b) {
    st.reuse() << insert_text, make_use(a), make_use(b);
    // An insert yields no row, so step() returns false even on success. A refusal shows only
    // through failed().
    EXPECT_FALSE(st.step());
  }

  std::vector<std::string> rows() {
    db_test::raw_db_t raw(path_);
    return raw.rows("select a, b from t order by rowid");
  }

  test_support::temp_dir_t dir_{"sqlitepp_reuse"};
  std::string path_;
  sqlitepp::session s_;
};

TEST_F(sqlitepp_reuse, same_text_keeps_its_handle_and_takes_new_values) {
  sqlitepp::statement st(s_);
  insert(st, "x", 1);
  // The handle is compared after later inserts to show that the same text was not prepared again.
  sqlite3_stmt* const first = st.handle();
  ASSERT_NE(first, nullptr);
  insert(st, "y", 2);
  insert(st, "z", 3);
  EXPECT_EQ(st.handle(), first);
  EXPECT_FALSE(st.failed());
  EXPECT_EQ(s_.last_insert_rowid(), 3);
  EXPECT_EQ(rows(), (std::vector<std::string>{"x|1", "y|2", "z|3"}));
}

TEST_F(sqlitepp_reuse, another_text_is_prepared_anew) {
  sqlitepp::statement st(s_);
  insert(st, "x", 1);
  // Binders follow the parameter order of the new text, not the earlier one.
  st.reuse() << "insert into t(b, a) values(:b, :a)", make_use(std::int64_t{2}),
      make_use(std::string("y"));
  EXPECT_FALSE(st.step());
  EXPECT_FALSE(st.failed());
  EXPECT_EQ(rows(), (std::vector<std::string>{"x|1", "y|2"}));
}

TEST_F(sqlitepp_reuse, parameters_left_without_a_binder_are_null) {
  sqlitepp::statement st(s_);
  insert(st, "x", 1);
  // Only :a gets a binder, so :b must not keep the 1 bound by the earlier run.
  st.reuse() << insert_text, make_use(std::string("y"));
  EXPECT_FALSE(st.step());
  EXPECT_EQ(rows(), (std::vector<std::string>{"x|1", "y|NULL"}));
}

TEST_F(sqlitepp_reuse, a_refused_run_does_not_spoil_the_next) {
  sqlitepp::statement st(s_);
  insert(st, "x", 1);
  // An empty text binds as NULL, which the column refuses.
  st.reuse() << insert_text, make_use(std::string()), make_use(std::int64_t{2});
  EXPECT_FALSE(st.step());
  EXPECT_TRUE(st.failed());
  EXPECT_EQ(st.error(), "NOT NULL constraint failed: t.a");
  // The next successful run on the same statement clears failed().
  insert(st, "z", 3);
  EXPECT_FALSE(st.failed());
  EXPECT_EQ(rows(), (std::vector<std::string>{"x|1", "z|3"}));
}

TEST_F(sqlitepp_reuse, a_schema_changed_between_runs_costs_no_row) {
  sqlitepp::statement st(s_);
  insert(st, "x", 1);
  {
    // Another program changes the schema; the kept handle predates it.
    db_test::raw_db_t other(path_);
    other.exec("create table other(c integer)");
  }
  insert(st, "y", 2);
  EXPECT_FALSE(st.failed()) << st.error();
  // The same through this connection.
  (sqlitepp::one_shot(s_) << "create index t_b on t(b)").execute();
  insert(st, "z", 3);
  EXPECT_FALSE(st.failed()) << st.error();
  EXPECT_EQ(rows(), (std::vector<std::string>{"x|1", "y|2", "z|3"}));
}

TEST_F(sqlitepp_reuse, a_select_left_between_rows_starts_over) {
  db_test::raw_db_t raw(path_);
  raw.exec("insert into t values('a', 1), ('b', 2), ('c', 3)");

  std::string a;
  sqlitepp::statement st(s_);
  st.reuse() << "select a from t where b >= :min order by b", make_into(a),
      make_use(std::int64_t{1});
  ASSERT_TRUE(st.step());
  EXPECT_EQ(a, "a");
  // Reloaded before its end: the next step is the new run's first row.
  st.reuse() << "select a from t where b >= :min order by b", make_into(a),
      make_use(std::int64_t{2});
  ASSERT_TRUE(st.step());
  EXPECT_EQ(a, "b");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(a, "c");
  EXPECT_FALSE(st.step());
  EXPECT_FALSE(st.failed());
}

}  // namespace
