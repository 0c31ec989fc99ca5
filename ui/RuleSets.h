// The rule sets the window converts with: the standard one (dat/, the
// program's Converter), each set in rules/ beside the program, loaded when
// first chosen, or the one the upper pane's text points to at each Execute.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HtmlUnit.h"

class TRuleSets {
 public:
  // rulesDir ends in "/"; its sets are those found now.
  explicit TRuleSets(std::string rulesDir);
  const std::vector<std::string>& Names() const { return names_; }
  // The set named, loaded on the first call; throws TLoadError.
  TQorvel& Named(const std::string& name);
  // The set text's first part points to (GuessDialect), or the standard one.
  TQorvel& Guessed(const TLineList& text);

 private:
  std::string rulesDir_;
  std::vector<std::string> names_;
  std::map<std::string, std::unique_ptr<TQorvel>> loaded_;
};

// What the window's menu holds chosen.
class TRuleChoice {
 public:
  virtual ~TRuleChoice() = default;
  // The converter for Execute on text; throws TLoadError.
  virtual TQorvel& For(TRuleSets& sets, const TLineList& text) const = 0;
};

class TStandardRules : public TRuleChoice {
 public:
  TQorvel& For(TRuleSets&, const TLineList&) const override { return *Converter; }
};

class TGuessedRules : public TRuleChoice {
 public:
  TQorvel& For(TRuleSets& sets, const TLineList& text) const override { return sets.Guessed(text); }
};

class TNamedRules : public TRuleChoice {
 public:
  explicit TNamedRules(std::string name) : name_(std::move(name)) {}
  TQorvel& For(TRuleSets& sets, const TLineList&) const override { return sets.Named(name_); }

 private:
  std::string name_;
};
