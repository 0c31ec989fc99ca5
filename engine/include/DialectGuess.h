// Which rule set fits a text: the SQL dialect its first part shows, read from
// clues such as a dump's header line, backtick-quoted names or "::" casts.
// Tested by tests/dialect_guess_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A guess reads at most this much of a text: enough for a dump's header and
// its first statements, little enough to cost nothing beside the conversion.
inline constexpr std::size_t kGuessBytes = 64 * 1024;

// The sets a guess may name, each a folder of the rule sets beside the program.
inline constexpr const char* kGuessedSets[] = {"mysql",  "postgresql", "sqlserver", "oracle",
                                               "sqlite", "bigquery",   "snowflake"};

// One kind of clue, with how often it was found.
struct TClue {
  std::string set;    // the set it speaks for
  std::string label;  // as a message names it: header "-- MySQL dump", backticks, ENGINE=
  unsigned count = 0;
};

struct TDialectGuess {
  // The chosen set; empty for the generic one (dat/).
  std::string set;
  // The set the clues point to, even when it is not installed; empty when
  // they point nowhere or disagree.
  std::string indicated;
  // Every kind of clue found, in the order of kGuessedSets, then of the clue table.
  std::vector<TClue> clues;

  // The chosen set's name, "generic" for dat/.
  std::string SetName() const { return set.empty() ? "generic" : set; }
  // Why, for a message: the chosen set's clues ("header \"-- MySQL dump\",
  // backticks, ENGINE="), or why none was chosen.
  std::string Reason() const;
};

// Guesses the dialect of head, a text's first part (only its first
// kGuessBytes are read). Clues in comments and strings do not count, but for
// a dump's header line, which alone decides; otherwise a set wins only when
// its clues clearly outweigh every other's. A set missing from installed is
// never chosen: the generic set stands in. The same text always gets the same
// answer (lead bytes as LeadByteSet has them).
TDialectGuess GuessDialect(std::string_view head, const std::vector<std::string>& installed);

// The rule sets in folder ("rules/" beside the program, ending in "/"): each
// sub-folder holding an __entry.txt file, sorted by name; none when the
// folder cannot be read.
std::vector<std::string> RuleSetsIn(const std::string& folder);
