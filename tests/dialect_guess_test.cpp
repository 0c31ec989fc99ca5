// The dialect guess: which clues count, where they do not, and when a set wins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialectGuess.h"
#include "temp_folder.h"
#include "test_support.h"

namespace {

// Feeds short SQL texts to GuessDialect with the list of sets it may choose from, and checks both
// the set it picks and the exact wording of Reason, so renaming or reordering a clue fails here as
// surely as a wrong guess. kAll offers the names in kGuessedSets; a shorter list stands for an
// installation that lacks some of them. One test switches the code page first, because the bytes
// of a string are read by it. The last test leaves guessing aside and checks how RuleSetsIn finds
// sets on disk.
const std::vector<std::string> kAll(std::begin(kGuessedSets), std::end(kGuessedSets));

// Some clues decide alone, such as a dump header or COPY ... FROM stdin, while others win only
// together. In the COPY case the data rows hold an unpaired quote and a backtick, and the SELECT
// after the closing \. is ordinary SQL again.
TEST(DialectGuess, ChoosesTheSetTheCluesPointTo) {
  struct {
    const char* text;
    const char* set;  // "" for the generic set
    // Clues are joined by commas in a fixed order, not the order of the text: the REM line opens
    // its script but is reported last, after q'[, NUMBER( and NVL(.
    const char* reason;
  } cases[] = {
      {"-- MySQL dump 10.13  Distrib 8.0.36\n--\nCREATE TABLE `t` (id int) ENGINE=InnoDB;\n", "mysql",
       "header \"-- MySQL dump\", backticks, ENGINE="},
      {"-- MariaDB dump 10.19\nselect 1;\n", "mysql", "header \"-- MariaDB dump\""},
      {"-- phpMyAdmin SQL Dump\n-- version 5.2.1\n", "mysql", "header \"-- phpMyAdmin SQL Dump\""},
      {"/*!40101 SET NAMES utf8 */;\nLOCK TABLES `t` WRITE;\n", "mysql", "backticks, LOCK TABLES, /*!nnnnn"},
      {"CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY) ENGINE = MyISAM;", "mysql",
       "ENGINE=, AUTO_INCREMENT"},
      {"--\n-- PostgreSQL database dump\n--\nSET search_path = public;\n", "postgresql",
       "header \"-- PostgreSQL database dump\", SET search_path"},
      {"COPY public.t (a, b) FROM stdin;\n1\t'x\n2\t`y\n\\.\nSELECT 1;\n", "postgresql",
       "COPY ... FROM stdin;"},
      {"CREATE EXTENSION hstore;\nSELECT '1'::int, x::text;", "postgresql", "::type casts, CREATE EXTENSION"},
      {"CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END $body$ LANGUAGE plpgsql;", "postgresql",
       "$$ bodies, LANGUAGE plpgsql"},
      {"/****** Object:  Table [dbo].[T]    Script Date: 1/2/2024 ******/\nSELECT 1\n", "sqlserver",
       "header \"/****** Object:\""},
      {"SET ANSI_NULLS ON\nGO\nCREATE TABLE [dbo].[t] (id int IDENTITY(1,1), n nvarchar(9) DEFAULT N'x')\ngo "
       "2\n",
       "sqlserver", "GO lines, [dbo], N', SET ANSI_NULLS, IDENTITY("},
      {"CREATE OR REPLACE PACKAGE p AS\n  x VARCHAR2(10);\nEND p;\n/\n", "oracle",
       "VARCHAR2, / after PL/SQL, CREATE OR REPLACE PACKAGE"},
      {"REM setup\nSELECT NVL(a, 0), q'[it's]' FROM t WHERE n = NUMBER (5);", "oracle",
       "q'[, NUMBER(, NVL(, REM lines"},
      {"PRAGMA foreign_keys=OFF;\r\nBEGIN TRANSACTION;\r\nCREATE TABLE t(a);\r\n", "sqlite",
       "header \"PRAGMA foreign_keys=OFF; BEGIN TRANSACTION;\""},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT) WITHOUT ROWID;", "sqlite",
       "AUTOINCREMENT, WITHOUT ROWID"},
      {"SELECT name FROM sqlite_master;", "sqlite", "sqlite_ names"},
      {"BEGIN TRANSACTION;\nCREATE TABLE \"t\" (\"id\" integer PRIMARY KEY AUTOINCREMENT);", "sqlite",
       "AUTOINCREMENT, \"BEGIN TRANSACTION;\" first"},
      {"SELECT SAFE_CAST(x AS INT64) FROM `proj.ds.t`;", "bigquery",
       "`project.dataset.table` names, INT64, SAFE_CAST"},
      {"CREATE TABLE t (s STRUCT<a INT64>);", "bigquery", "INT64, STRUCT<"},
      {"CREATE OR REPLACE WAREHOUSE w; // size\nCREATE TABLE t (v VARIANT, ts TIMESTAMP_NTZ);", "snowflake",
       "VARIANT, CREATE OR REPLACE WAREHOUSE, // comments, TIMESTAMP_NTZ"},
      // A JavaScript body's template strings are no MySQL names, nor its $$ PostgreSQL's.
      {"CREATE PROCEDURE p() RETURNS STRING LANGUAGE JAVASCRIPT AS $$ var s = `x`; var t = `y`; $$;",
       "snowflake", "$$ with LANGUAGE JAVASCRIPT"},
  };
  for (const auto& c : cases) {
    const TDialectGuess guess = GuessDialect(c.text, kAll);
    EXPECT_EQ(guess.set, c.set) << c.text;
    EXPECT_EQ(guess.Reason(), c.reason) << c.text;
  }
}

// A guess without a winner still reports what it found, with a semicolon between the dialects.
// Even two dump headers, each enough alone, cancel out when they name different dialects. In the
// it\'s case the backslash must keep the string open, or ENGINE=x would stand outside it and
// count.
TEST(DialectGuess, StaysGenericWithoutAClearLead) {
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "no clues"},
      {"SELECT a, b FROM t WHERE x = 'y';\n", "no clues"},
      // In comments and strings clues do not count, nor a comment that only mentions a dump.
      {"-- from a MySQL dump: `a` ENGINE=InnoDB AUTO_INCREMENT\n/* VARCHAR2 [dbo] */ SELECT 'x::int', \"LOCK "
       "TABLES\"",
       "no clues"},
      {"SELECT 'it\\'s ENGINE=x', 'C:\\' FROM t; # ENGINE=InnoDB\n", "no clues"},
      // One shared construct is not enough.
      {"SELECT x::int FROM t;", "undecided: postgresql ::type casts"},
      {"SELECT `a` FROM t", "undecided: mysql backticks"},
      // Two dialects' clues, neither far ahead.
      {"CREATE TABLE t (a VARCHAR2(5)) ENGINE=InnoDB;", "undecided: mysql ENGINE=; oracle VARCHAR2"},
      {"-- MySQL dump\n--\n-- PostgreSQL database dump\n",
       "undecided: mysql header \"-- MySQL dump\"; postgresql header \"-- PostgreSQL database dump\""},
      // SQL Server's SCHEMA::name is no cast.
      {"GRANT SELECT ON SCHEMA::sales TO u", "no clues"},
  };
  for (const auto& c : cases) {
    const TDialectGuess guess = GuessDialect(c.text, kAll);
    EXPECT_EQ(guess.set, "") << c.text;
    // The empty set name is what callers test; SetName turns it into a word for display.
    EXPECT_EQ(guess.SetName(), "generic") << c.text;
    EXPECT_EQ(guess.Reason(), c.reason) << c.text;
  }
}

TEST(DialectGuess, OnlyInstalledSetsAndOnlyTheFirstPart) {
  const TDialectGuess missing = GuessDialect("CREATE TABLE t (a) WITHOUT ROWID;", {"mysql", "postgresql"});
  EXPECT_EQ(missing.set, "");
  // The winner is still named when it cannot be used: set stays empty, and indicated carries the
  // dialect that Reason calls not installed.
  EXPECT_EQ(missing.indicated, "sqlite");
  EXPECT_EQ(missing.Reason(), "sqlite is not installed: WITHOUT ROWID");

  // A clue past the first part is never read; the same text, the same answer.
  const std::string late = std::string(kGuessBytes - 4, ' ') + "ENGINE=InnoDB AUTO_INCREMENT";
  // The padding leaves room for four bytes, so the limit cuts ENGINE= after "ENGI" and
  // AUTO_INCREMENT lies wholly beyond it.
  EXPECT_EQ(GuessDialect(late, kAll).Reason(), "no clues");
  // Here the clues come first and the filler pushes the text over the limit, so cutting it must
  // not lose them.
  const std::string early = "ENGINE=InnoDB AUTO_INCREMENT\n" + std::string(kGuessBytes, 'x');
  for (int run = 0; run < 3; ++run) EXPECT_EQ(GuessDialect(early, kAll).set, "mysql");
}

TEST(DialectGuess, SecondBytesOfCharactersAreNoQuotes) {
  // In code page 932 the second byte of 表 is "\": the string ends at its quote.
  const CodePage sjis("cp932");
  // If the 0x5C byte counted as an escape, the closing quote would be skipped and the string would
  // swallow both clues up to the end of the text.
  EXPECT_EQ(GuessDialect("SELECT '\x95\\'||x FROM t ENGINE=x AUTO_INCREMENT", kAll).set, "mysql");
}

class RuleSetsInTest : public TempFolderTest {};

// An empty __entry.txt is enough to make a folder a set; a folder without one and a plain file are
// passed over. zeta is written before alpha so that creation order cannot pass for sorting, and a
// folder that does not exist gives an empty list.
TEST_F(RuleSetsInTest, FoldersWithAnEntryFileSorted) {
  Write("rules/zeta/__entry.txt", "");
  Write("rules/alpha/__entry.txt", "");
  Write("rules/empty/notes.txt", "");
  Write("rules/file", "");
  EXPECT_EQ(RuleSetsIn(Path("rules/")), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(RuleSetsIn(Path("none/")), std::vector<std::string>{});
}

}  // namespace
