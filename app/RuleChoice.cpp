// Choosing and loading rule sets (RuleChoice.h).
#include "RuleChoice.h"

// Loads each folder's rule set once under a lock, remembering success or failure, and lets each
// TConverters copy it on first use. The guess picks the folder that serves as key to both maps.
const TQorvel& TLoadedSets::Get(const std::string& dataDir) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto it = loaded_.find(dataDir); it != loaded_.end()) return *it->second;
  if (const auto it = failed_.find(dataDir); it != failed_.end()) std::rethrow_exception(it->second);
  try {
    return *loaded_.emplace(dataDir, std::make_unique<TQorvel>(dataDir)).first->second;
  } catch (const TLoadError&) {
    // Only a load error is remembered; after running out of memory, the next call tries again.
    failed_.emplace(dataDir, std::current_exception());
    throw;
  }
}

TQorvel& TConverters::For(const std::string& dataDir) {
  std::unique_ptr<TQorvel>& own = own_[dataDir];
  if (!own) own = std::make_unique<TQorvel>(sets_.Get(dataDir));
  return *own;
}

TGuessedSet::TGuessedSet(std::string rulesDir, std::string genericDir)
    : rulesDir_(std::move(rulesDir)), genericDir_(std::move(genericDir)), installed_(RuleSetsIn(rulesDir_)) {}

TChosenSet TGuessedSet::Choose(std::string_view head) const {
  const TDialectGuess guess = GuessDialect(head, installed_);
  // The name is appended directly, so rulesDir_ must end in a slash.
  return {guess.set.empty() ? genericDir_ : rulesDir_ + guess.set + "/",
          guess.SetName() + " (" + guess.Reason() + ")"};
}
