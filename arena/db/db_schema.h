#pragma once

// The tables, created on every open; on an existing file the CREATE TABLE
// texts fail harmlessly. The columns "wins" and "header_img_id" of
// usergamestatistics are filled by position in the message's field order, so
// "wins" holds header_img_id and "header_img_id" holds wins: files in use
// hold them so.

namespace tapir {
namespace arena {
namespace schema {

// The day's state beyond the header's date: kind 0, one line per activity
// with players' figures (id, type, reset date YYYYMMDD); kinds 1 and 2, the
// first prize row id counting toward the day and the week. Also created by
// the writes of it, for a file that another program held at open.
constexpr const char* day_table =
    R"sql(CREATE TABLE IF NOT EXISTS "dayreset" ("kind" INTEGER NOT NULL,"id" INTEGER NOT NULL,"type" INTEGER NOT NULL DEFAULT 0,"value" INTEGER NOT NULL DEFAULT 0,PRIMARY KEY("kind","id"));)sql";

// The row id the next prize row gets: past both the table's sequence and
// its largest row id, either of which a hand's edit or a rebuilt file can
// lack. A place written and a place read at start are measured by it alike.
constexpr const char* next_prize_row =
    "select max(ifnull((select seq from sqlite_sequence where name = 'prizelog'), 0), "
    "ifnull((select max(prizelogid) from prizelog), 0)) + 1";

constexpr const char* texts[] = {
    "PRAGMA foreign_keys = OFF;",
    R"sql(CREATE TABLE "prizelog" ("prizelogid" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL DEFAULT 0,"gamesid" INTEGER NOT NULL DEFAULT 0,"user" TEXT NOT NULL DEFAULT "","obtaintime" INTEGER DEFAULT 0,"computernumber" TEXT DEFAULT "");)sql",
    R"sql(CREATE TABLE "singledata" ("singledataid" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL DEFAULT 0,"user" TEXT NOT NULL DEFAULT "","is_valid" INTEGER DEFAULT "","time" INTEGER DEFAULT 0,"map_name" TEXT DEFAULT "","state_info" INTEGER DEFAULT 0,"pvp_type_info" INTEGER DEFAULT 0,"start_time" INTEGER DEFAULT 0,"stop_time" INTEGER DEFAULT 0,"duration_time" INTEGER DEFAULT 0,"best_over_all" INTEGER DEFAULT 0,"kills" INTEGER DEFAULT 0,"bekills" INTEGER DEFAULT 0,"continuoues" INTEGER DEFAULT 0,"contribution" INTEGER DEFAULT 0);)sql",
    R"sql(CREATE TABLE "usergamestatistics" ("user" TEXT NOT NULL DEFAULT "","gamesid" INTEGER NOT NULL DEFAULT 0,"duration_times" INTEGER DEFAULT 0,"best_over_all" INTEGER DEFAULT 0,"kills" INTEGER DEFAULT 0,"bekills" INTEGER DEFAULT 0,"continuoues" INTEGER DEFAULT 0,"continue_win" INTEGER DEFAULT 0,"continue_fail" INTEGER DEFAULT 0,"wins" INTEGER DEFAULT 0,"header_img_id" INTEGER DEFAULT 0,PRIMARY KEY("user" ASC, "gamesid" ASC));)sql",
    day_table,
};

}  // namespace schema
}  // namespace arena
}  // namespace tapir
