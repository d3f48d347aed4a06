// The wrapper: exceptions, sessions, statements absorbing failures, binders.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <string>

#include "arena/db/sqlitepp.h"
#include "tests/db/raw_db.h"
#include "tests/support/temp_dir.h"

namespace {

using sqlitepp::make_into;
using sqlitepp::make_use;

// The wrapper's own errors carry fixed negative codes and fixed texts. An engine error keeps
// whatever code and message it was built with, here 19 with a constraint message.
TEST(sqlitepp_exception, fixed_texts_and_codes) {
  sqlitepp::session_not_open not_open;
  EXPECT_EQ(not_open.code(), -3);
  EXPECT_STREQ(not_open.what(), "session not open");

  sqlitepp::multi_stmt_not_supported multi;
  EXPECT_EQ(multi.code(), -4);
  EXPECT_STREQ(multi.what(), "only one statement is supported");

  sqlitepp::exception engine(19, "NOT NULL constraint failed: t.a");
  EXPECT_EQ(engine.code(), 19);
  EXPECT_STREQ(engine.what(), "NOT NULL constraint failed: t.a");

  // All three are caught as the one base and as std::runtime_error.
  try {
    throw sqlitepp::multi_stmt_not_supported();
  } catch (const sqlitepp::exception& e) {
    EXPECT_EQ(e.code(), -4);
  }
  try {
    throw sqlitepp::session_not_open();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "session not open");
  }
}

// wide_to_utf8 takes a null-terminated UTF-16 pointer. A null pointer and an empty text both give
// an empty string. ASCII passes through at one byte per unit, so the 16-unit text yields 16 bytes.
TEST(sqlitepp_unicode, wide_to_utf8) {
  EXPECT_EQ(sqlitepp::wide_to_utf8(nullptr), "");
  EXPECT_EQ(sqlitepp::wide_to_utf8(u""), "");
  std::string plain = sqlitepp::wide_to_utf8(u"session not open");
  EXPECT_EQ(plain, "session not open");
  EXPECT_EQ(plain.size(), 16u);
  EXPECT_EQ(sqlitepp::wide_to_utf8(u"\u00e9\u6740\u654c"), "\xc3\xa9\xe6\x9d\x80\xe6\x95\x8c");
  const char16_t pair[] = {0xD83D, 0xDE00, 0};  // U+1F600
  // A valid high and low surrogate pair is combined into one code point and written as a single
  // four-byte sequence, not as two separate units.
  EXPECT_EQ(sqlitepp::wide_to_utf8(pair), "\xf0\x9f\x98\x80");

  // Each malformed text is passed through c_str(), so its terminating zero ends the input. Each of
  // these raises std::runtime_error with the given text: a high surrogate at the end, a high
  // surrogate followed by a non-surrogate, and a lone low surrogate.
  struct bad_case {
    std::u16string text;
    const char* error;
  };
  const bad_case cases[] = {
      {std::u16string{u'a', char16_t(0xD83D)}, "unicode: utf16 high surrogate found without low surrogate"},
      {std::u16string{char16_t(0xD83D), u'a'}, "unicode: utf16 high surrogate found without low surrogate"},
      {std::u16string{char16_t(0xDE00), u'a'}, "unicode: utf16 low surrogate found without high surrogate"},
  };
  for (const auto& c : cases) {
    try {
      sqlitepp::wide_to_utf8(c.text.c_str());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Opening a missing path fails with the engine's cannot-open code 14 instead of creating the file.
// The session stays closed, so last_insert_rowid reports 0.
TEST(sqlitepp_session, open_missing_file_raises_and_stays_closed) {
  test_support::temp_dir_t dir("sqlitepp");
  sqlitepp::session s;
  try {
    s.open(dir.file("missing.db"));
    ADD_FAILURE() << "opened a missing file";
  } catch (const sqlitepp::exception& e) {
    EXPECT_EQ(e.code(), 14);
    EXPECT_STREQ(e.what(), "unable to open database file");
  }
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(s.last_insert_rowid(), 0);

  // A one-shot needs a connection; a statement just yields no row.
  EXPECT_THROW((sqlitepp::one_shot(s) << "select 1").execute(), sqlitepp::session_not_open);
  // A statement on a closed session does not throw; step just returns false, unlike one_shot,
  // which raises session_not_open.
  int value = 0;
  sqlitepp::statement st(s);
  st << "select 1", make_into(value);
  EXPECT_FALSE(st.step());
}

// One connection serves several threads; the rowid and column-read locking
// needs the engine in serialized mode, where each connection has a mutex.
TEST(sqlitepp_session, connection_has_its_own_mutex) {
  test_support::temp_dir_t dir("sqlitepp");
  std::string path = dir.file("m.db");
  { db_test::raw_db_t create(path); }
  sqlitepp::session s;
  s.open(path);
  ASSERT_TRUE(s.is_open());
  EXPECT_NE(sqlite3_db_mutex(s.connection()), nullptr);
}

// Each test gets a fresh file whose table is created through a separate raw connection before the
// session opens, because opening does not create a missing file. Column a is NOT NULL, which later
// tests use to force refusals.
class sqlitepp_statement : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.db");
    db_test::raw_db_t raw(path_);
    raw.exec("create table t(a text not null, b integer)");
    s_.open(path_);
  }

  // Counts through a new raw connection on each call and returns the single value as text, so
  // callers compare strings or parse it with stoi.
  std::string count() {
    db_test::raw_db_t raw(path_);
    return raw.one("select count(*) from t");
  }

  test_support::temp_dir_t dir_{"sqlitepp"};
  std::string path_;
  sqlitepp::session s_;
};

// Only one trailing semicolon may end the text. Anything after it, even a space or a newline,
// makes the statement refused, and nothing is inserted. step returns false in every case because
// an insert yields no row, so only the row count tells the cases apart.
TEST_F(sqlitepp_statement, only_one_whole_statement_runs) {
  struct text_case {
    const char* sql;
    bool runs;
  };
  const text_case cases[] = {
      {"insert into t values('x', 1)", true},
      {"insert into t values('x', 1);", true},
      {"insert into t values('x', 1); ", false},
      {"insert into t values('x', 1);\n", false},
      {"insert into t values('x', 1); insert into t values('y', 2)", false},
  };
  for (const auto& c : cases) {
    std::string before = count();
    sqlitepp::statement st(s_);
    st << c.sql;
    EXPECT_FALSE(st.step()) << c.sql;
    int added = std::stoi(count()) - std::stoi(before);
    EXPECT_EQ(added, c.runs ? 1 : 0) << c.sql;
  }
}

// Failures while preparing are absorbed: a missing table, an existing table and plain bad syntax
// all make step return false without throwing. one_shot's execute is likewise silent on an open
// session.
TEST_F(sqlitepp_statement, refused_statements_are_absorbed) {
  const char* refused[] = {
      "insert into missing values(1)",
      "create table t(x integer)",
      "this is not sql",
  };
  for (const char* sql : refused) {
    sqlitepp::statement st(s_);
    st << sql;
    EXPECT_NO_THROW(EXPECT_FALSE(st.step())) << sql;
  }
  EXPECT_NO_THROW((sqlitepp::one_shot(s_) << "insert into missing values(1)").execute());

  // An empty text bound is NULL: the NOT NULL column refuses the row.
  sqlitepp::statement st(s_);
  // Binders follow the text through the comma operator and fill the parameters in order.
  st << "insert into t(a, b) values(:a, :b)", make_use(std::string()),
      make_use(std::uint32_t{1});
  EXPECT_FALSE(st.step());
  EXPECT_EQ(count(), "0");

  // The connection goes on working after every refusal.
  sqlitepp::statement ok(s_);
  ok << "insert into t values(:a, :b)", make_use(std::string("x")), make_use(std::uint32_t{1});
  EXPECT_FALSE(ok.step());
  EXPECT_EQ(count(), "1");
  // The rowid is 1 because none of the refused inserts added a row before this one.
  EXPECT_EQ(s_.last_insert_rowid(), 1);
}

// failed() and error() keep the reason of the last refusal. That reason may come from preparing,
// from the one-statement rule, or from the engine while stepping.
TEST_F(sqlitepp_statement, a_refusal_keeps_the_engines_reason_until_a_step_runs) {
  struct refusal_case {
    const char* sql;
    const char* reason;
  };
  // Each binds one empty text, which is SQL NULL.
  const refusal_case cases[] = {
      {"insert into missing values(:a)", "no such table: missing"},
      {"insert into t(a) values(:a); ", "only one statement is supported"},
      // Refused while stepping: the engine's own reason, not a generic one.
      {"insert into t(a) values(:a)", "NOT NULL constraint failed: t.a"},
  };
  for (const auto& c : cases) {
    sqlitepp::statement st(s_);
    st << c.sql, make_use(std::string());
    EXPECT_FALSE(st.step()) << c.sql;
    EXPECT_TRUE(st.failed()) << c.sql;
    EXPECT_EQ(st.error(), c.reason);
  }

  // The engine's page limit stands for a full disk: no page beyond those
  // the file holds now (the limit never goes below them).
  (sqlitepp::one_shot(s_) << "PRAGMA max_page_count = 1").execute();
  sqlitepp::statement full(s_);
  // The large value needs a new page, which the lowered limit forbids, so stepping fails with the
  // engine's full-disk reason.
  full << "insert into t(a) values(:a)", make_use(std::string(8000, 'x'));
  EXPECT_FALSE(full.step());
  EXPECT_TRUE(full.failed());
  EXPECT_EQ(full.error(), "database or disk is full");

  // Once there is room the same statement runs and the failure is cleared.
  (sqlitepp::one_shot(s_) << "PRAGMA max_page_count = 1073741823").execute();
  // The second step reruns with the same bound 8000-character value, and its success also empties
  // error().
  EXPECT_FALSE(full.step());
  EXPECT_FALSE(full.failed());
  EXPECT_EQ(full.error(), "");
  EXPECT_EQ(count(), "1");
}

// Unsigned values are stored as their signed bit patterns. 4294967295 as a signed 32-bit value is
// -1. 0x8000000000000001 as a 64-bit two's complement value is -2^63 + 1 = -9223372036854775807.
TEST_F(sqlitepp_statement, integer_widths_round_trip) {
  const std::uint32_t u32 = 4294967295u;
  const std::uint64_t u64 = 0x8000000000000001ull;
  {
    sqlitepp::statement st(s_);
    st << "insert into t values('u32', :v)", make_use(u32);
    st.step();
    sqlitepp::statement st2(s_);
    st2 << "insert into t values('u64', :v)", make_use(u64);
    st2.step();
    sqlitepp::statement st3(s_);
    st3 << "insert into t values('big', 4294967296)";
    st3.step();
    sqlitepp::statement st4(s_);
    st4 << "insert into t values('null', NULL)";
    st4.step();
  }
  db_test::raw_db_t raw(path_);
  EXPECT_EQ(raw.one("select b from t where a = 'u32'"), "-1");
  EXPECT_EQ(raw.one("select b from t where a = 'u64'"), "-9223372036854775807");

  // Reading into the same unsigned types applies the reverse cast, so both original values come
  // back exactly.
  std::uint32_t back32 = 0;
  std::uint64_t back64 = 0;
  sqlitepp::statement r32(s_);
  r32 << "select b from t where a = 'u32'", make_into(back32);
  ASSERT_TRUE(r32.step());
  EXPECT_EQ(back32, u32);
  sqlitepp::statement r64(s_);
  r64 << "select b from t where a = 'u64'", make_into(back64);
  ASSERT_TRUE(r64.step());
  EXPECT_EQ(back64, u64);

  // Only the low 32 bits count for bool and 32-bit reads.
  bool flag = true;
  std::int32_t low = 7;
  sqlitepp::statement big(s_);
  // 4294967296 is 2^32, whose low 32 bits are all zero, so the bool reads false and the int32
  // reads 0.
  big << "select b, b from t where a = 'big'", make_into(flag), make_into(low);
  ASSERT_TRUE(big.step());
  EXPECT_FALSE(flag);
  EXPECT_EQ(low, 0);

  // NULL reads as 0, "" and false.
  std::int64_t number = 5;
  std::string text = "old";
  bool truth = true;
  sqlitepp::statement nul(s_);
  nul << "select b, b, b from t where a = 'null'", make_into(number), make_into(text),
      make_into(truth);
  ASSERT_TRUE(nul.step());
  EXPECT_EQ(number, 0);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(truth);
}

// The loop runs twice to show that the :min binding survives the reset at the end of the rows, so
// the second run returns the same two rows.
TEST_F(sqlitepp_statement, rows_step_and_rerun) {
  db_test::raw_db_t raw(path_);
  raw.exec("insert into t values('a', 1), ('b', 2)");

  std::string a;
  std::int64_t b = 0;
  sqlitepp::statement st(s_);
  st << "select a, b from t where b >= :min order by b", make_into(a), make_into(b),
      make_use(std::int64_t{1});
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(st.step());
    EXPECT_EQ(a, "a");
    EXPECT_EQ(b, 1);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(a, "b");
    EXPECT_EQ(b, 2);
    EXPECT_FALSE(st.step());  // done: a further step starts over
  }

  // Named parameters are filled by position, not by name.
  std::string found;
  sqlitepp::statement named(s_);
  // :second receives 2 and :first receives "b" purely from the order of the make_use calls, so the
  // row with b = 2 and a = 'b' is found.
  named << "select a from t where b = :second and a = :first", make_into(found),
      make_use(std::int64_t{2}), make_use(std::string("b"));
  ASSERT_TRUE(named.step());
  EXPECT_EQ(found, "b");

  // More into binders than columns: the read fails and ends the loop.
  std::string x, y, z;
  sqlitepp::statement too_many(s_);
  too_many << "select a, b from t", make_into(x), make_into(y), make_into(z);
  EXPECT_FALSE(too_many.step());
}

TEST_F(sqlitepp_statement, text_joins_integers_and_null_binders_raise) {
  std::int64_t n = 0;
  sqlitepp::statement st(s_);
  // Integers streamed with << become decimal text in the SQL, giving "select -5 + 7", which
  // evaluates to 2.
  st << "select " << std::int64_t{-5} << " + " << std::uint64_t{7}, make_into(n);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(n, 2);

  sqlitepp::statement nulls(s_);
  try {
    // A null binder pointer is refused with std::invalid_argument at the moment it is attached,
    // for statements and for one_shot alike.
    nulls << "select 1", std::unique_ptr<sqlitepp::into_binder>();
    ADD_FAILURE() << "null into binder accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "null into binder");
  }
  try {
    (sqlitepp::one_shot(s_) << "select 1", std::unique_ptr<sqlitepp::use_binder>());
    ADD_FAILURE() << "null use binder accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "null use binder");
  }
}

}  // namespace
