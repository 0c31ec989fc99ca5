// The dialect guess (DialectGuess.h): one pass over the text that skips
// comments and strings as SQL has them and counts the clues of the code.
#include "DialectGuess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "TextOps.h"

namespace {

enum TSet : unsigned char { kMySql, kPostgreSql, kSqlServer, kOracle, kSqlite, kBigQuery, kSnowflake, kSets };

static_assert(std::size(kGuessedSets) == kSets);

enum TClueId : unsigned char {
  kMySqlDump,
  kMariaDbDump,
  kPhpMyAdminDump,
  kPostgreSqlDump,
  kSsmsObject,
  kSqliteDump,
  kBackticks,
  kEngine,
  kAutoIncrement,
  kLockTables,
  kVersionComment,
  kCopyFromStdin,
  kDollarBody,
  kCast,
  kSearchPath,
  kCreateExtension,
  kPlpgsql,
  kGoLine,
  kDbo,
  kNationalString,
  kAnsiNulls,
  kIdentity,
  kQuoteOperator,
  kVarchar2,
  kNumber,
  kNvl,
  kRemLine,
  kSlashLine,
  kPackage,
  kAutoincrement,
  kSqliteName,
  kWithoutRowid,
  kSqliteBegin,
  kDottedName,
  kInt64,
  kStruct,
  kSafeCast,
  kVariant,
  kWarehouse,
  kSlashComment,
  kJavaScriptBody,
  kTimestampNtz,
  kClueKinds
};

struct TClueKind {
  TSet set;
  const char* label;
  // What one find adds to its set's score; 0 for a header, which decides alone.
  unsigned weight;
};

// Weight 4 for what only one dialect writes, less for what others share or a
// name may happen to spell.
constexpr std::array<TClueKind, kClueKinds> kClueTable = {{
    {kMySql, "header \"-- MySQL dump\"", 0},
    {kMySql, "header \"-- MariaDB dump\"", 0},
    {kMySql, "header \"-- phpMyAdmin SQL Dump\"", 0},
    {kPostgreSql, "header \"-- PostgreSQL database dump\"", 0},
    {kSqlServer, "header \"/****** Object:\"", 0},
    {kSqlite, "header \"PRAGMA foreign_keys=OFF; BEGIN TRANSACTION;\"", 0},
    {kMySql, "backticks", 2},
    {kMySql, "ENGINE=", 4},
    {kMySql, "AUTO_INCREMENT", 4},
    {kMySql, "LOCK TABLES", 4},
    {kMySql, "/*!nnnnn", 4},
    {kPostgreSql, "COPY ... FROM stdin;", 4},
    {kPostgreSql, "$$ bodies", 2},
    {kPostgreSql, "::type casts", 2},
    {kPostgreSql, "SET search_path", 4},
    {kPostgreSql, "CREATE EXTENSION", 4},
    {kPostgreSql, "LANGUAGE plpgsql", 4},
    {kSqlServer, "GO lines", 4},
    {kSqlServer, "[dbo]", 4},
    {kSqlServer, "N'", 2},
    {kSqlServer, "SET ANSI_NULLS", 4},
    {kSqlServer, "IDENTITY(", 2},
    {kOracle, "q'[", 4},
    {kOracle, "VARCHAR2", 4},
    {kOracle, "NUMBER(", 3},
    {kOracle, "NVL(", 2},
    {kOracle, "REM lines", 3},
    {kOracle, "/ after PL/SQL", 3},
    {kOracle, "CREATE OR REPLACE PACKAGE", 4},
    {kSqlite, "AUTOINCREMENT", 3},
    {kSqlite, "sqlite_ names", 4},
    {kSqlite, "WITHOUT ROWID", 4},
    // Python's sqlite3 dumps start so, without the PRAGMA line.
    {kSqlite, "\"BEGIN TRANSACTION;\" first", 2},
    {kBigQuery, "`project.dataset.table` names", 3},
    {kBigQuery, "INT64", 4},
    {kBigQuery, "STRUCT<", 3},
    {kBigQuery, "SAFE_CAST", 4},
    {kSnowflake, "VARIANT", 2},
    {kSnowflake, "CREATE OR REPLACE WAREHOUSE", 4},
    {kSnowflake, "// comments", 2},
    {kSnowflake, "$$ with LANGUAGE JAVASCRIPT", 4},
    {kSnowflake, "TIMESTAMP_NTZ", 4},
}};

// A clue counts up to this many times: a long file repeating one construct
// is no surer than a few repeats.
constexpr unsigned kMostCounted = 3;
// A winner needs this score, and to lead the second by kMargin and by half
// its own score, and two kinds of clue or one of weight kStrong: one shared
// construct, however often repeated, or two dialects' worth of clues decide
// nothing.
constexpr unsigned kEnough = 4;
constexpr unsigned kMargin = 4;
constexpr unsigned kStrong = 4;

// The words the clues are made of; any other word is kOtherWord.
enum TWord : unsigned char {
  kOtherWord,
  kWordAnsiNulls,
  kWordAutoIncrement,
  kWordAutoincrement,
  kWordCreate,
  kWordEngine,
  kWordExtension,
  kWordFrom,
  kWordIdentity,
  kWordInt64,
  kWordJavaScript,
  kWordLanguage,
  kWordLock,
  kWordNumber,
  kWordNvl,
  kWordOn,
  kWordOr,
  kWordPackage,
  kWordPlpgsql,
  kWordReplace,
  kWordRowid,
  kWordSafeCast,
  kWordSearchPath,
  kWordSet,
  kWordStdin,
  kWordStruct,
  kWordTables,
  kWordTimestampNtz,
  kWordVarchar2,
  kWordVariant,
  kWordWarehouse,
  kWordWithout,
};

struct TWordEntry {
  std::string_view upper;
  TWord word;
};

constexpr TWordEntry kWords[] = {
    {"ANSI_NULLS", kWordAnsiNulls},
    {"AUTO_INCREMENT", kWordAutoIncrement},
    {"AUTOINCREMENT", kWordAutoincrement},
    {"CREATE", kWordCreate},
    {"ENGINE", kWordEngine},
    {"EXTENSION", kWordExtension},
    {"FROM", kWordFrom},
    {"IDENTITY", kWordIdentity},
    {"INT64", kWordInt64},
    {"JAVASCRIPT", kWordJavaScript},
    {"LANGUAGE", kWordLanguage},
    {"LOCK", kWordLock},
    {"NUMBER", kWordNumber},
    {"NVL", kWordNvl},
    {"ON", kWordOn},
    {"OR", kWordOr},
    {"PACKAGE", kWordPackage},
    {"PLPGSQL", kWordPlpgsql},
    {"REPLACE", kWordReplace},
    {"ROWID", kWordRowid},
    {"SAFE_CAST", kWordSafeCast},
    {"SEARCH_PATH", kWordSearchPath},
    {"SET", kWordSet},
    {"STDIN", kWordStdin},
    {"STRUCT", kWordStruct},
    {"TABLES", kWordTables},
    {"TIMESTAMP_NTZ", kWordTimestampNtz},
    {"VARCHAR2", kWordVarchar2},
    {"VARIANT", kWordVariant},
    {"WAREHOUSE", kWordWarehouse},
    {"WITHOUT", kWordWithout},
};

constexpr std::size_t kLongestWord = 16;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsWordStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsWordByte(unsigned char c) {
  return IsWordStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#' || c == '@';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Whether a and b are the same but for ASCII case; b is upper case.
bool SameFolded(std::string_view a, std::string_view upperB) {
  if (a.size() != upperB.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != upperB[i]) return false;
  }
  return true;
}

bool StartsFolded(std::string_view s, std::string_view upperPrefix) {
  return s.size() >= upperPrefix.size() && SameFolded(s.substr(0, upperPrefix.size()), upperPrefix);
}

// Whether some word of kWords has this first letter and length: most words
// of a text are told apart from all of them by that alone.
constexpr auto kFirstAndLength = [] {
  std::array<std::array<bool, kLongestWord + 1>, 26> table{};
  for (const TWordEntry& e : kWords) table[static_cast<std::size_t>(e.upper[0] - 'A')][e.upper.size()] = true;
  return table;
}();

TWord WordOf(std::string_view w) {
  if (w.size() > kLongestWord) return kOtherWord;
  const char first = Upper(w[0]);
  if (first < 'A' || first > 'Z' || !kFirstAndLength[static_cast<std::size_t>(first - 'A')][w.size()]) {
    return kOtherWord;
  }
  char folded[kLongestWord];
  for (std::size_t i = 0; i < w.size(); ++i) folded[i] = Upper(w[i]);
  const std::string_view f(folded, w.size());
  for (const TWordEntry& e : kWords) {
    if (e.upper == f) return e.word;
  }
  return kOtherWord;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The pass over the text. Positions are 0-based here; the text is never
// copied.
class TClueScan {
 public:
  explicit TClueScan(std::string_view text) : s_(text), n_(text.size()) {}

  std::array<unsigned, kClueKinds> Run() {
    std::size_t i = 0;
    bool lineStart = true;
    while (i < n_) {
      if (lineStart) {
        lineStart = false;
        i = AtLineStart(i);
        continue;
      }
      const char c = s_[i];
      if (IsLineEnd(c)) {
        ++i;
        lineStart = c == '\n' || i >= n_ || s_[i] != '\n';
        continue;
      }
      if (IsBlank(c)) {
        ++i;
        continue;
      }
      i = IsWordStart(static_cast<unsigned char>(c)) ? AtWord(i) : AtPunctuation(i);
    }
    return counts_;
  }

 private:
  void Count(TClueId id) { ++counts_[id]; }

  // Skips a lead byte with the byte after it, which may look like a quote
  // or a backslash; one byte otherwise.
  std::size_t Step(std::size_t i) const {
    return LeadByteSet.Contains(static_cast<unsigned char>(s_[i])) && i + 1 < n_ ? i + 2 : i + 1;
  }

  std::size_t LineEndFrom(std::size_t i) const {
    while (i < n_ && !IsLineEnd(s_[i])) ++i;
    return i;
  }

  // The line after the line end at end.
  std::string_view LineAfter(std::size_t end) const {
    std::size_t next = end < n_ && s_[end] == '\r' ? end + 1 : end;
    next = std::min(next < n_ && s_[next] == '\n' ? next + 1 : next, n_);
    return s_.substr(next, LineEndFrom(next) - next);
  }

  // SQL Server's batch separator: "GO", or "GO 5" to run the batch five times.
  static bool IsGoLine(std::string_view text) {
    if (!StartsFolded(text, "GO")) return false;
    if (text.size() == 2) return true;
    return IsBlank(text[2]) &&
           Trimmed(text.substr(2)).find_first_not_of("0123456789") == std::string_view::npos;
  }

  std::size_t NextNonBlank(std::size_t i) const {
    while (i < n_ && IsBlank(s_[i])) ++i;
    return i;
  }

  bool At(std::size_t i, std::string_view what) const { return s_.substr(i, what.size()) == what; }

  // Past the "*/" that closes the comment opened at i, or the end.
  std::size_t SkipBlockComment(std::size_t i) const {
    const std::size_t close = s_.find("*/", i + 2);
    return close == std::string_view::npos ? n_ : close + 2;
  }

  // Past the string or quoted name opened by the quote at i; a doubled
  // quote stays inside. A backslash before the quote keeps it inside too
  // (MySQL), unless what follows the quote could only come after a string's
  // end: so 'it\'s' and 'C:\' both end where they should.
  std::size_t SkipQuoted(std::size_t i) const {
    const char q = s_[i];
    std::size_t k = i + 1;
    while (k < n_) {
      const char c = s_[k];
      if (c == q) {
        if (k + 1 < n_ && s_[k + 1] == q) {
          k += 2;
          continue;
        }
        return k + 1;
      }
      if (c == '\\' && k + 1 < n_ && (s_[k + 1] == '\\' || (s_[k + 1] == q && !EndsString(k + 2)))) {
        k += 2;
        continue;
      }
      k = Step(k);
    }
    return n_;
  }

  bool EndsString(std::size_t i) const {
    if (i >= n_) return true;
    const char c = s_[i];
    return IsLineEnd(c) || IsBlank(c) || c == ',' || c == ')' || c == ';';
  }

  std::size_t AtLineStart(std::size_t i) {
    ++lineNumber_;
    const std::size_t end = LineEndFrom(i);
    const std::string_view line = s_.substr(i, end - i);
    if (copyData_) {
      // A COPY's rows are tab-separated values, not SQL, up to a line "\.".
      if (line == "\\.") copyData_ = false;
      return end;
    }
    const std::string_view text = Trimmed(line);
    if (text.empty()) return end;
    const std::string_view previous = previousLine_;
    previousLine_ = text;
    for (const auto& [header, id] : {std::pair<std::string_view, TClueId>{"-- MySQL dump", kMySqlDump},
                                     {"-- MariaDB dump", kMariaDbDump},
                                     {"-- phpMyAdmin SQL Dump", kPhpMyAdminDump},
                                     {"-- PostgreSQL database dump", kPostgreSqlDump}}) {
      if (text.substr(0, header.size()) == header) {
        Count(id);
        return end;
      }
    }
    const std::size_t start = static_cast<std::size_t>(text.data() - s_.data());
    if (text.substr(0, 15) == "/****** Object:") {
      Count(kSsmsObject);
      return SkipBlockComment(start);
    }
    if (lineNumber_ == 1 && text == "BEGIN TRANSACTION;") Count(kSqliteBegin);
    if (lineNumber_ == 1 && text == "PRAGMA foreign_keys=OFF;") {
      if (Trimmed(LineAfter(end)) == "BEGIN TRANSACTION;") Count(kSqliteDump);
      return start;
    }
    if (IsGoLine(text)) {
      Count(kGoLine);
      return end;
    }
    for (std::string_view rem : {"REM", "REMARK"}) {
      if (StartsFolded(text, rem) && (text.size() == rem.size() || IsBlank(text[rem.size()]))) {
        Count(kRemLine);
        return end;
      }
    }
    if (text == "/") {
      // SQL*Plus runs the PL/SQL block before it; after anything else a lone
      // "/" says nothing.
      if (StartsFolded(previous, "END") &&
          (previous.size() == 3 || !IsWordByte(static_cast<unsigned char>(previous[3]))) &&
          previous.back() == ';') {
        Count(kSlashLine);
      }
      return end;
    }
    return start;
  }

  std::size_t AtWord(std::size_t i) {
    std::size_t end = i;
    while (end < n_ && IsWordByte(static_cast<unsigned char>(s_[end]))) end = Step(end);
    const std::string_view w = s_.substr(i, end - i);
    if (end < n_ && s_[end] == '\'') {
      if (SameFolded(w, "N")) {
        Count(kNationalString);
        return SkipQuoted(end);
      }
      if ((SameFolded(w, "Q") || SameFolded(w, "NQ")) && end + 1 < n_ && !IsBlank(s_[end + 1]) &&
          !IsLineEnd(s_[end + 1])) {
        Count(kQuoteOperator);
        return SkipQuoteOperator(end);
      }
    }
    const TWord word = WordOf(w);
    const std::size_t after = NextNonBlank(end);
    const char next = after < n_ ? s_[after] : '\0';
    switch (word) {
      case kWordEngine:
        if (next == '=') Count(kEngine);
        break;
      case kWordAutoIncrement:
        Count(kAutoIncrement);
        break;
      case kWordTables:
        if (prev_[0] == kWordLock) Count(kLockTables);
        break;
      case kWordStdin:
        if (prev_[0] == kWordFrom && next == ';') {
          Count(kCopyFromStdin);
          copyData_ = true;
          return LineEndFrom(end);
        }
        break;
      case kWordSearchPath:
        if (prev_[0] == kWordSet) Count(kSearchPath);
        break;
      case kWordExtension:
        if (prev_[0] == kWordCreate) Count(kCreateExtension);
        break;
      case kWordPlpgsql:
        if (prev_[0] == kWordLanguage) Count(kPlpgsql);
        break;
      case kWordAnsiNulls:
        if (prev_[0] == kWordSet) Count(kAnsiNulls);
        break;
      case kWordIdentity:
        if (next == '(') Count(kIdentity);
        break;
      case kWordVarchar2:
        Count(kVarchar2);
        break;
      case kWordNumber:
        if (next == '(') Count(kNumber);
        break;
      case kWordNvl:
        if (next == '(') Count(kNvl);
        break;
      case kWordPackage:
        if (CreateOrReplace()) Count(kPackage);
        break;
      case kWordAutoincrement:
        Count(kAutoincrement);
        break;
      case kWordRowid:
        if (prev_[0] == kWordWithout) Count(kWithoutRowid);
        break;
      case kWordInt64:
        Count(kInt64);
        break;
      case kWordStruct:
        if (next == '<') Count(kStruct);
        break;
      case kWordSafeCast:
        Count(kSafeCast);
        break;
      case kWordVariant:
        Count(kVariant);
        break;
      case kWordWarehouse:
        if (CreateOrReplace() || prev_[0] == kWordCreate) Count(kWarehouse);
        break;
      case kWordTimestampNtz:
        Count(kTimestampNtz);
        break;
      case kWordJavaScript:
        if (prev_[0] == kWordLanguage) {
          Count(kJavaScriptBody);
          javaScriptAhead_ = true;
        }
        break;
      default:
        if (StartsFolded(w, "SQLITE_")) Count(kSqliteName);
        break;
    }
    prev_ = {word, prev_[0], prev_[1]};
    wordsSinceOn_ = word == kWordOn ? 0 : wordsSinceOn_ + 1;
    // SQL Server's "ON SCHEMA::name", "ON XML SCHEMA COLLECTION::name" (in
    // GRANT and the like) are no casts.
    if (wordsSinceOn_ >= 1 && wordsSinceOn_ <= 4) noCastAt_ = end;
    return end;
  }

  bool CreateOrReplace() const {
    return prev_[0] == kWordReplace && prev_[1] == kWordOr && prev_[2] == kWordCreate;
  }

  // Past Oracle's q'<delimiter>...<delimiter>' whose quote is at i.
  std::size_t SkipQuoteOperator(std::size_t i) const {
    const char open = s_[i + 1];
    const char close = open == '[' ? ']' : open == '{' ? '}' : open == '(' ? ')' : open == '<' ? '>' : open;
    for (std::size_t k = i + 2; k + 1 < n_; k = Step(k)) {
      if (s_[k] == close && s_[k + 1] == '\'') return k + 2;
    }
    return n_;
  }

  // The length of a "$$" or "$tag$" at i, 0 for none ("$1" is a parameter).
  std::size_t DollarTagAt(std::size_t i) const {
    std::size_t k = i + 1;
    if (k < n_ && s_[k] != '$') {
      if (!IsWordStart(static_cast<unsigned char>(s_[k]))) return 0;
      while (k < n_ && IsWordByte(static_cast<unsigned char>(s_[k])) && s_[k] != '$') ++k;
    }
    return k < n_ && s_[k] == '$' ? k + 1 - i : 0;
  }

  std::size_t SkipPast(std::size_t from, std::string_view tag) const {
    const std::size_t close = s_.find(tag, from);
    return close == std::string_view::npos ? n_ : close + tag.size();
  }

  std::size_t AtPunctuation(std::size_t i) {
    const char c = s_[i];
    const char next = i + 1 < n_ ? s_[i + 1] : '\0';
    const bool castAllowed = noCastAt_ != i;
    const TWord before = prev_[0];
    prev_ = {kOtherWord, kOtherWord, kOtherWord};
    wordsSinceOn_ = kNoOn;
    switch (c) {
      case '-':
        return next == '-' ? LineEndFrom(i) : i + 1;
      case '/':
        if (next == '*') {
          if (i + 3 < n_ && s_[i + 2] == '!' && s_[i + 3] >= '0' && s_[i + 3] <= '9') {
            // MySQL runs what such a comment holds: its clues count.
            Count(kVersionComment);
            return i + 3;
          }
          return SkipBlockComment(i);
        }
        if (next == '/') {
          Count(kSlashComment);
          return LineEndFrom(i);
        }
        return i + 1;
      case '\'':
        if (before == kWordLanguage && SameFolded(s_.substr(i + 1, 8), "PLPGSQL'")) Count(kPlpgsql);
        return SkipQuoted(i);
      case '"':
        return At(i, "\"\"\"") ? SkipPast(i + 3, "\"\"\"") : SkipQuoted(i);
      case '`': {
        const std::size_t close = s_.find('`', i + 1);
        const std::size_t end = LineEndFrom(i);
        if (close == std::string_view::npos || close > end) return i + 1;
        Count(s_.substr(i + 1, close - i - 1).find('.') == std::string_view::npos ? kBackticks : kDottedName);
        return close + 1;
      }
      case '#':
        // MySQL's comment; "#temp" is a name.
        return next == '\0' || IsBlank(next) || IsLineEnd(next) ? LineEndFrom(i) : i + 1;
      case '[':
        if (SameFolded(s_.substr(i + 1, 4), "DBO]")) {
          Count(kDbo);
          return i + 5;
        }
        return i + 1;
      case ':':
        if (next == ':' && castAllowed && i + 2 < n_ && IsWordStart(static_cast<unsigned char>(s_[i + 2]))) {
          Count(kCast);
        }
        return next == ':' ? i + 2 : i + 1;
      case ';':
        javaScriptAhead_ = false;
        return i + 1;
      case '$':
        return AtDollar(i);
      default:
        return Step(i);
    }
  }

  // A dollar-quoted body: PostgreSQL's (and Snowflake's SQL ones) are code,
  // read on for clues; a JavaScript body is skipped whole, its backticks
  // being template strings.
  std::size_t AtDollar(std::size_t i) {
    const std::size_t length = DollarTagAt(i);
    if (length == 0) return i + 1;
    const std::string_view tag = s_.substr(i, length);
    if (javaScriptAhead_) return SkipPast(i + length, tag);
    if (!bodyTag_.empty()) {
      if (tag == bodyTag_) {
        bodyTag_ = {};
        return i + length;
      }
      return SkipPast(i + length, tag);
    }
    Count(kDollarBody);
    bodyTag_ = tag;
    return i + length;
  }

  std::string_view s_;
  std::size_t n_;
  std::array<unsigned, kClueKinds> counts_{};
  std::array<TWord, 3> prev_{kOtherWord, kOtherWord, kOtherWord};  // the last words, the latest first
  static constexpr unsigned kNoOn = 1000;
  unsigned wordsSinceOn_ = kNoOn;  // words since an ON, with nothing else between
  std::size_t noCastAt_ = std::string_view::npos;
  bool javaScriptAhead_ = false;  // LANGUAGE JAVASCRIPT, and no ";" since
  bool copyData_ = false;
  std::string_view bodyTag_;  // the tag of the dollar-quoted body being read
  std::string_view previousLine_;
  std::size_t lineNumber_ = 0;
};

std::string Labels(const std::vector<TClue>& clues, const std::string& set) {
  std::string text;
  for (const TClue& clue : clues) {
    if (clue.set != set) continue;
    if (!text.empty()) text += ", ";
    text += clue.label;
  }
  return text;
}

}  // namespace

std::string TDialectGuess::Reason() const {
  if (!set.empty()) return Labels(clues, set);
  if (!indicated.empty()) return indicated + " is not installed: " + Labels(clues, indicated);
  if (clues.empty()) return "no clues";
  std::string text = "undecided:";
  std::string last;
  for (const TClue& clue : clues) {
    if (clue.set == last) continue;
    last = clue.set;
    text += (text.back() == ':' ? " " : "; ") + clue.set + " " + Labels(clues, clue.set);
  }
  return text;
}

TDialectGuess GuessDialect(std::string_view head, const std::vector<std::string>& installed) {
  const std::array<unsigned, kClueKinds> counts = TClueScan(head.substr(0, kGuessBytes)).Run();
  TDialectGuess guess;
  std::array<unsigned, kSets> score{};
  std::array<bool, kSets> header{};
  std::array<bool, kSets> sure{};  // two kinds of clue, or a strong one
  for (unsigned set = 0; set < kSets; ++set) {
    unsigned kinds = 0;
    for (std::size_t id = 0; id < kClueKinds; ++id) {
      const TClueKind& kind = kClueTable[id];
      if (kind.set != set || counts[id] == 0) continue;
      guess.clues.push_back({kGuessedSets[set], kind.label, counts[id]});
      score[set] += kind.weight * std::min(counts[id], kMostCounted);
      header[set] = header[set] || kind.weight == 0;
      sure[set] = sure[set] || kind.weight >= kStrong || ++kinds >= 2;
    }
  }
  const auto headers = std::count(header.begin(), header.end(), true);
  int winner = -1;
  if (headers == 1) {
    winner = static_cast<int>(std::find(header.begin(), header.end(), true) - header.begin());
  } else if (headers == 0) {
    std::array<unsigned, kSets> sorted = score;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const unsigned best = sorted[0], second = sorted[1];
    const auto leader = static_cast<int>(std::find(score.begin(), score.end(), best) - score.begin());
    if (best >= kEnough && best - second >= kMargin && best >= 2 * second && sure[leader]) winner = leader;
  }
  if (winner >= 0) {
    guess.indicated = kGuessedSets[winner];
    if (std::find(installed.begin(), installed.end(), guess.indicated) != installed.end())
      guess.set = guess.indicated;
  }
  return guess;
}

std::vector<std::string> RuleSetsIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code fileEc;
    if (std::filesystem::is_regular_file(e.path() / "__entry.txt", fileEc))
      names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}
