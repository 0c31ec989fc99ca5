// Which rule set converts an input: one set for the whole run, or, with
// --rules auto, the set each input's first part points to. Each set is
// loaded once, when first needed, and shared by every thread.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "DialectGuess.h"
#include "HtmlUnit.h"

// The sets a run has loaded, by folder.
class TLoadedSets {
 public:
  // The set in dataDir, loaded on the first call. Throws TLoadError (again
  // on each later call, without reading anything) when it cannot be loaded.
  // Several threads may ask at once; each converts with its own copy.
  const TQorvel& Get(const std::string& dataDir);

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<TQorvel>> loaded_;
  std::map<std::string, std::exception_ptr> failed_;
};

// A thread's converters, copied from the loaded sets as it meets them.
class TConverters {
 public:
  explicit TConverters(TLoadedSets& sets) : sets_(sets) {}
  TQorvel& For(const std::string& dataDir);

 private:
  TLoadedSets& sets_;
  std::map<std::string, std::unique_ptr<TQorvel>> own_;
};

struct TChosenSet {
  std::string dataDir;
  // What --verbose tells about the choice: "mysql (backticks, ENGINE=)".
  std::string why;
};

class TRuleChoice {
 public:
  virtual ~TRuleChoice() = default;
  // How much of an input's start Choose reads.
  virtual std::size_t HeadBytes() const = 0;
  virtual TChosenSet Choose(std::string_view head) const = 0;
};

// The same set for every input.
class TOneSet : public TRuleChoice {
 public:
  explicit TOneSet(std::string dataDir) : dataDir_(std::move(dataDir)) {}
  std::size_t HeadBytes() const override { return 0; }
  TChosenSet Choose(std::string_view) const override { return {dataDir_, "rule set " + dataDir_}; }

 private:
  std::string dataDir_;
};

// The set of rulesDir that an input's first part points to (GuessDialect),
// or the generic one.
class TGuessedSet : public TRuleChoice {
 public:
  TGuessedSet(std::string rulesDir, std::string genericDir);
  std::size_t HeadBytes() const override { return kGuessBytes; }
  TChosenSet Choose(std::string_view head) const override;

 private:
  std::string rulesDir_;
  std::string genericDir_;
  std::vector<std::string> installed_;
};
