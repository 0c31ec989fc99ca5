// Reading rule sets: the entry file's lines and the rule files they name.
// TQorvel's constructor loads a whole set through these. Tested by
// tests/rule_loader_test.cpp.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Rules.h"

// A rule kind, named by its keyword in the entry file; the class builds its
// rules and decides which pattern lines fit it.
struct TRuleClass {
  std::string_view Keyword;
  bool (*Accepts)(const AnsiText& pattern);
  std::unique_ptr<THighlight> (*Construct)(const AnsiText& pattern, const TTag& openTag,
                                           const TTag& closeTag);
};

// The class for an entry-file keyword (upper case only), or nullptr.
const TRuleClass* RuleClassOf(std::string_view keyword);

// The fields of an entry line: separated by a comma, blanks or both; a field
// in double quotes may hold blanks and commas, "" standing for one quote.
std::vector<AnsiText> SplitFields(const AnsiText& line);

// A rule list or rule file that exists but cannot be read. The engine never
// prints; callers decide how to show it.
class TLoadError : public std::runtime_error {
 public:
  enum class Kind { RuleList, RuleFile };
  TLoadError(Kind kind, std::string path, std::string reason);
  Kind What() const { return kind_; }
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  Kind kind_;
  std::string path_;
  std::string reason_;
};

// Reads a whole file of a rule set; throws TLoadError naming the path and the
// system's reason (a folder or a FIFO is no file to read).
std::string ReadRuleSetFile(TLoadError::Kind kind, const std::string& path);
// The entry file's lines, as the loader takes them: up to the first NUL.
std::vector<AnsiText> EntryLines(std::string_view data);
// A rule file's lines, as the loader takes them: up to a 0x1A byte, split at
// LF, every CR dropped.
std::vector<AnsiText> RuleFileLines(std::string_view data);
// Where a rule file named in the entry file lies: in dataDir, a "\" in the
// name read as "/".
std::string RuleFilePath(const std::string& dataDir, AnsiText name);
// The kinds' keywords, in the loader's order.
std::vector<std::string_view> RuleKinds();

// Appends the rules of one rule file: its first two lines are the tags, every
// later non-empty line that fits the class gives one rule. Throws TLoadError.
void LoadRuleFile(const TRuleClass& ruleClass, const std::string& path, TRules& rules);
