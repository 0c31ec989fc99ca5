// The converter's calls (Converter.h); each line's conversion is
// fast/LineConverter.cpp's.
#include "Converter.h"

#include <algorithm>
#include <unordered_map>

#include "fast/Kernels.h"
#include "fast/LineConverter.h"

// Runs texts through the rules, either a whole line list at once or piece by piece into a growing
// buffer. For the second way BeginText comes first, then AppendLines or AppendLine as often as
// needed, then EndText. The rules carry open tokens from line to line, so a conversion starts by
// resetting them and ends by closing what is still open. A line's end is owed until the next line
// or EndText writes it.
std::unique_ptr<TQorvel> Converter;

std::string_view LineEndText(TLineEnd end) { return end == TLineEnd::CrLf ? "\r\n" : "\n"; }

TQorvel::TQorvel(std::string dataDir) : dataDir_(std::move(dataDir)) {
  LoadRules();
  fast_ = std::make_unique<TLineConverter>(Rules);
  carriers_ = fast_->Probed();
}

TQorvel::TQorvel(TRules rules)
    : Rules(std::move(rules)), fast_(std::make_unique<TLineConverter>(Rules)), carriers_(fast_->Probed()) {}

namespace {

TRules CloneRules(const TRules& rules) {
  TRules clones;
  clones.reserve(rules.size());
  // The clones share their tags among themselves but not with rules, whose
  // tags' counts they never touch: copies made at once on several threads
  // from one converter would each wait for the others at every count.
  std::unordered_map<const AnsiText*, TTag> own;
  const auto retag = [&](const TTag& tag) -> const TTag& {
    return own.try_emplace(&tag.Text(), tag.Text()).first->second;
  };
  for (const auto& rule : rules)
    clones.push_back(rule->CloneTagged(retag(rule->OpenTag), retag(rule->CloseTag)));
  return clones;
}

// A clone of rule that carries what rule does; nullptr where its kind
// cannot say (never for a clone in a TCarried).
std::unique_ptr<THighlight> CarrierOf(const THighlight& rule) {
  auto clone = rule.Clone();
  if (!clone->TakeCarried(rule)) return nullptr;
  return clone;
}

}  // namespace

TQorvel::TQorvel(const TQorvel& other)
    : Rules(CloneRules(other.Rules)),
      dataDir_(other.dataDir_),
      fast_(std::make_unique<TLineConverter>(*other.fast_, Rules)),
      carriers_(other.carriers_) {}

TQorvel::~TQorvel() = default;

void TQorvel::EscapeHtmlTo(std::string_view s, AnsiText& out) {
  // Every byte is escaped, NUL bytes and stray lead bytes notwithstanding: none
  // of the three can be the second byte of a double-byte character.
  std::size_t done = 0;
  // done marks where the text not yet written begins. For "a<b", the "<" at 1 writes "a" and its
  // entity and sets done to 2; the last append adds "b".
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 16 <= s.size() && !HoldsEscaped16(s.data() + i)) {
      i += 16;
      continue;
    }
    const std::size_t stop = std::min(s.size(), i + 16);
    for (; i < stop; ++i) {
      const char c = s[i];
      if (!IsEscaped(static_cast<unsigned char>(c))) continue;
      out.append(s, done, i - done);
      out += EntityOf(static_cast<unsigned char>(c));
      done = i + 1;
    }
  }
  out.append(s, done);
}

AnsiText TQorvel::EscapeHtml(const AnsiText& s) {
  AnsiText out;
  out.reserve(s.size());
  EscapeHtmlTo(s, out);
  return out;
}

AnsiText TQorvel::ConvertLine(const AnsiText& line) {
  AnsiText out;
  fast_->Convert(line, out, nullptr);
  return out;
}

void TQorvel::BeginConversion() {
  // The others never move their state.
  for (const std::size_t i : carriers_) Rules[i]->ResetState();
  fast_->Forget();
}

void TQorvel::EndConversion(AnsiText& out) {
  CloseOpenTokens(Rules, out);
  fast_->Forget();
}

void TQorvel::ConvertLines(const TLineList& src, TLineList& dst) {
  dst.Clear();
  BeginConversion();
  const std::size_t n = src.Count();
  AnsiText out;
  for (std::size_t i = 0; i < n; ++i) {
    out.clear();
    fast_->Convert(src.Get(i), out, nullptr);
    // Closing markup must join the last line's text before that is added. An empty list never gets
    // here and only receives the pre wrapping.
    if (i + 1 == n) EndConversion(out);
    dst.Add(out);
  }
  WrapInPre(dst);
}

void TQorvel::BeginText(TLineEnd end, bool lineOwed) {
  BeginConversion();
  lineEnd_ = LineEndText(end);
  endOwed_ = lineOwed;
}

bool TQorvel::AtRest() const {
  return std::all_of(carriers_.begin(), carriers_.end(), [&](std::size_t i) { return Rules[i]->AtRest(); });
}

std::unique_ptr<const TCarried> TQorvel::Carried() const {
  auto carried = std::make_unique<TCarried>();
  for (const std::size_t i : carriers_) {
    if (Rules[i]->AtRest()) continue;
    auto clone = CarrierOf(*Rules[i]);
    if (clone == nullptr) return nullptr;
    carried->rules_.emplace_back(i, std::move(clone));
  }
  return carried;
}

bool TCarried::Same(const TCarried& other) const {
  return std::equal(
      rules_.begin(), rules_.end(), other.rules_.begin(), other.rules_.end(),
      [](const auto& a, const auto& b) { return a.first == b.first && a.second->CarriesAs(*b.second); });
}

std::unique_ptr<const TCarried> TCarried::Deepened() const {
  auto deep = std::make_unique<TCarried>();
  deep->deep_ = true;
  bool any = false;
  for (const auto& [i, rule] : rules_) {
    auto clone = CarrierOf(*rule);
    any = clone->Deepen() || any;
    deep->rules_.emplace_back(i, std::move(clone));
  }
  if (!any) return nullptr;
  return deep;
}

bool TQorvel::Carries(const TCarried& carried) const {
  std::size_t next = 0;
  for (const std::size_t i : carriers_) {
    const bool listed = next < carried.rules_.size() && carried.rules_[next].first == i;
    if (!listed) {
      if (!Rules[i]->AtRest()) return false;
      continue;
    }
    const THighlight& rule = *carried.rules_[next++].second;
    if (!(carried.deep_ ? Rules[i]->CarriesLike(rule) : Rules[i]->CarriesAs(rule))) return false;
  }
  return next == carried.rules_.size();
}

std::unique_ptr<const TCarried> TQorvel::GoneOn(const TCarried& after) const {
  // A deepened token never ends: no text comes back from its depth.
  auto gone = std::make_unique<TCarried>();
  for (const auto& [i, rule] : after.rules_) {
    auto clone = CarrierOf(*rule);
    if (!clone->Rebase(*Rules[i])) return nullptr;
    gone->rules_.emplace_back(i, std::move(clone));
  }
  return gone;
}

void TQorvel::TakeCarried(const TCarried& carried) {
  for (const auto& [i, rule] : carried.rules_) Rules[i]->TakeCarried(*rule);
  // What the line converter knew of the rules' state is stale.
  fast_->Forget();
}

void TQorvel::AppendLines(std::string_view lines, AnsiText& out, bool padded) {
  static_assert(kLinePadding >= TLineScan::kPadding);
  fast_->ConvertRun(lines, lineEnd_, endOwed_, out, sink_, padded);
}

void TQorvel::AddLinePiece(std::string_view piece) { fast_->AddPiece(piece); }

bool TQorvel::InWindows(std::string_view line) const { return fast_->InWindows(line); }

bool TQorvel::ConvertsInWindows() { return LeadByteSet.IsEmpty(); }

std::size_t TQorvel::AppendWindow(std::string_view line, std::size_t from, std::size_t stop, AnsiText& out,
                                  bool whole) {
  if (from == 0 && endOwed_) out.append(lineEnd_);
  // Whatever follows the line owes its end.
  endOwed_ = true;
  return fast_->ConvertWindow(line, from, stop, out, whole);
}

void TQorvel::AppendLine(std::string_view line, AnsiText& out, std::string_view lead) {
  if (endOwed_) out.append(lineEnd_);
  out.append(lead);
  fast_->Convert(line, out, sink_);
  endOwed_ = true;
}

bool TQorvel::EndText(AnsiText& out) {
  EndConversion(out);
  if (!endOwed_) return false;
  out.append(lineEnd_);
  endOwed_ = false;
  return true;
}
