// The window's rule sets (RuleSets.h).
#include "RuleSets.h"

#include "DialectGuess.h"

TRuleSets::TRuleSets(std::string rulesDir) : rulesDir_(std::move(rulesDir)), names_(RuleSetsIn(rulesDir_)) {}

TQorvel& TRuleSets::Named(const std::string& name) {
  std::unique_ptr<TQorvel>& set = loaded_[name];
  if (!set) {
    try {
      set = std::make_unique<TQorvel>(rulesDir_ + name + "/");
    } catch (...) {
      // Asked again, it is read again: it may have been mended meanwhile.
      loaded_.erase(name);
      throw;
    }
  }
  return *set;
}

TQorvel& TRuleSets::Guessed(const TLineList& text) {
  // The lines as a file would hold them, as far as the guess reads.
  AnsiText head;
  for (std::size_t i = 0; i < text.Count() && head.size() < kGuessBytes; ++i) head += text.Get(i) + "\n";
  const TDialectGuess guess = GuessDialect(head, names_);
  return guess.set.empty() ? *Converter : Named(guess.set);
}
