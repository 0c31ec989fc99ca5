// Checking a rule set: every line the loader ignores, and every rule that can
// never match or does not fit its kind, with where it is. The loader itself
// stays as lenient as ever. Tested by tests/rule_check_test.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct TRuleFinding {
  enum class TSeverity { Error, Warning };
  TSeverity severity;
  std::string path;  // the entry file or a rule file
  std::size_t line;  // 1-based; 0 for the file as a whole
  std::string message;
};

struct TRuleSetReport {
  std::vector<TRuleFinding> findings;  // by file, in the entry file's order, then by line
  std::size_t files = 0;               // rule files read
  std::size_t rules = 0;               // rules the loader would make
  std::size_t Count(TRuleFinding::TSeverity severity) const;
};

// Reads the rule set in dataDir (ending in "/") as TQorvel's loader does and
// reports what it finds; an entry file that cannot be read is itself a
// finding. Never throws for what the files hold.
TRuleSetReport CheckRuleSet(const std::string& dataDir);

// "PATH:LINE: error: MESSAGE" (no LINE for a whole file), as compilers write
// them, so that editors can go to the place.
std::string FindingText(const TRuleFinding& finding);
