// The rule kinds' plain probes and their markup (Rules.h); their fast twins
// are in fast/Probes.cpp.
#include "Rules.h"

#include <algorithm>

#include "Converter.h"
#include "fast/LineScan.h"

#ifdef __SSE2__
#  include <emmintrin.h>
#endif

namespace {

// Finds the stretches of a line that each kind of rule highlights and wraps them in the rule's
// tags. FindMatch probes from a 1-based position and records where the match begins and how long
// it runs. TakeMatch then moves the rule past that match and says whether a tag opens or closes
// there, so it must follow the probe whose result it reads. Kinds whose tokens span lines keep
// flags and depths between calls: TakeCarried copies that state, CarriesAs compares it and
// ResetState drops it. Patterns are text, split by the constructors, and the newer kinds check
// them through PatternError.
TPos Length(const AnsiText& s) { return static_cast<TPos>(s.size()); }

// Positions count from 1, so ByteAt(s, 1) reads s[0]. There is no range check: callers test for
// the line's ends before they ask for a neighbouring byte.
unsigned char ByteAt(const AnsiText& s, TPos i) {
  return static_cast<unsigned char>(s[static_cast<std::size_t>(i - 1)]);
}

}  // namespace

// TakeMatch advances the rule's state, so this must run once per matched piece. A token that spans
// lines gets OpenTag on its first piece and CloseTag on its last; the pieces between go out bare.
void THighlight::DecorateTo(std::string_view token, AnsiText& out) {
  bool open = false;
  bool close = false;
  TakeMatch(open, close);
  if (open) out += OpenTag;
  out += token;
  if (close) out += CloseTag;
}

AnsiText THighlight::Decorate(const AnsiText& token) {
  AnsiText out;
  DecorateTo(token, out);
  return out;
}

bool THighlightReserved::FindMatch(const AnsiText& line, TPos from) {
  // base is the place in the line of rest's first byte, so a hit at rel within rest lies at base +
  // rel - 1: base 5 and rel 3 give 7.
  TPos base = from;
  AnsiText rest = Slice(line, from, Length(line));
  const TPos n = Length(Pattern);
  const AnsiText folded = FoldUpper(Pattern);
  while (!rest.empty()) {
    const TPos rel = FindOnBoundary(folded, FoldUpper(rest));
    if (rel == 0) return false;
    const TPos start = base + rel - 1;
    if (StandsAlone(line, start)) {
      MatchPos = start;
      return true;
    }
    // rest and base must move together. With base 5, rel 3 and a word of 4 bytes, start is 7; rest
    // resumes at its byte 7, which is line byte 11, the same as start + n.
    rest = Slice(rest, rel + n, Length(line));
    base = start + n;
  }
  return false;
}

// The bytes around the word are read in the whole line, not in the probed part.

bool THighlightReserved::StandsAlone(const AnsiText& line, TPos start) const {
  const TPos n = Length(Pattern);
  // The line's two ends count as delimiters. They are tested first because there is no byte to
  // read at position 0 or past the last one.
  return (start == 1 || IsDelimiter(ByteAt(line, start - 1))) &&
         (start + n - 1 >= Length(line) || IsDelimiter(ByteAt(line, start + n)));
}

// Looser than the reserved word's test: punctuation and operators may touch a keyword, and only a
// byte that would lengthen the word rules it out. An '&' in front also rules it out, since in an
// escaped line that makes the word an entity's name, as LT in "&lt;".
bool THighlightKeyword::StandsAlone(const AnsiText& line, TPos start) const {
  const TPos n = Length(Pattern);
  const auto inWord = [&](TPos i) {
    // A trail byte can have the value of an ASCII punctuation mark, so its class is asked as well
    // as its value.
    return IsSqlWordByte(ByteAt(line, i)) || ByteClassAt(line, i) == TByteClass::Trail;
  };
  return (start == 1 || (!inWord(start - 1) && ByteAt(line, start - 1) != '&')) &&
         (start + n - 1 >= Length(line) || !inWord(start + n));
}

// needleInPlace_ is computed from needle_, so needle_ has to stay declared before it in the class:
// members are initialized in order of declaration, not in the order written here.
THighlightComment::THighlightComment(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight(pattern, std::move(openTag), std::move(closeTag)),
      needle_(SearchNeedle(pattern)),
      needleInPlace_(TLineScan::TakesInPlace(needle_)) {}

bool THighlightComment::FindMatch(const AnsiText& line, TPos from) {
  const TPos rel = FindFolded(Pattern, line, from);
  if (rel == 0) return false;
  MatchPos = from + rel - 1;
  // The comment takes the rest of the line: in a line of 20 bytes with from 5 and rel 4, MatchPos
  // is 8 and the length 13. Nothing carries over to the next line.
  CommentLength = Length(line) - MatchPos + 1;
  return true;
}

// Only the pattern's first byte counts, and an empty pattern leaves a NUL as the quote. The base
// gets an empty Pattern, so QuoteChar is what a clone is rebuilt from.
THighlightString::THighlightString(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)),
      QuoteChar(pattern.empty() ? '\0' : pattern[0]),
      needle_(SearchNeedle(AnsiText(1, QuoteChar))) {}

// Takes a literal from its quote to the closing one. In 'it''s' the quote at 4 is followed by
// another, so the scan jumps to 6; the quote at 7 stands single and closes, which gives a length
// of 7.
bool THighlightString::FindMatch(const AnsiText& line, TPos from) {
  const TPos rel = FindFolded(AnsiText(1, QuoteChar), line, from);
  if (rel == 0) return false;
  const TPos start = from + rel - 1;
  const TPos len = Length(line);
  // close equal to start means that no closing quote was found: the scan begins one byte later, so
  // a real one can't land there.
  TPos close = start;
  for (TPos b = start + 1; b <= len;) {
    // No byte of a double-byte character is ever a quote.
    if (ByteClassAt(line, b) != TByteClass::Single ||
        ByteAt(line, b) != static_cast<unsigned char>(QuoteChar)) {
      ++b;
    } else if (b >= len || ByteAt(line, b + 1) != static_cast<unsigned char>(QuoteChar)) {
      // A quote that is the line's last byte closes too. The end is tested before the byte after
      // it is read.
      close = b;
      break;
    } else {
      b += 2;  // a doubled quote stands for one quote inside the literal
    }
  }
  // An unclosed literal runs to the end of its line and is not continued on the next.
  if (close == start) close = len;
  StringLength = close - start + 1;
  MatchPos = start;
  return true;
}

THighlightMultiComment::THighlightMultiComment(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)) {
  // The first comma splits the pattern, so an end mark may hold commas and a start mark may not.
  // Without a comma the whole pattern is the start mark and EndMark stays empty.
  const std::size_t comma = pattern.find(',');
  StartMark = pattern.substr(0, comma);
  if (comma != AnsiText::npos) EndMark = pattern.substr(comma + 1);
  startNeedle_ = SearchNeedle(StartMark);
  endNeedle_ = SearchNeedle(EndMark);
  marksInPlace_ = TLineScan::TakesInPlace(startNeedle_) && TLineScan::TakesInPlace(endNeedle_);
}

bool THighlightMultiComment::FindMatch(const AnsiText& line, TPos from) {
  if (InComment) {
    const TPos rel = FindFolded(EndMark, line, from);
    foundEndMark_ = rel != 0;
    MatchPos = from;
    // rel counts from the probe's start: with from 1 and a two-byte end mark at rel 5, the piece
    // is 6 bytes long and includes the mark.
    CommentLength = foundEndMark_ ? rel + Length(EndMark) - 1 : Length(line) - from + 1;
    return true;
  }
  const TPos rel = FindFolded(StartMark, line, from);
  if (rel == 0) return false;
  const TPos start = from + rel - 1;
  const TPos rel2 = FindFolded(EndMark, line, start + Length(StartMark));
  foundEndMark_ = rel2 != 0;
  MatchPos = start;
  CommentLength = foundEndMark_ ? Length(StartMark) + rel2 + Length(EndMark) - 1 : Length(line) - start + 1;
  return true;
}

// Turns the last probe's foundEndMark_ into state. A comment within one line opens and closes in
// one call; one over three lines opens on the first, does neither on the second and closes on the
// third.
void THighlightMultiComment::TakeMatch(bool& open, bool& close) {
  if (!InComment) OpenPending = true;
  if (foundEndMark_) {
    ClosePending = true;
    InComment = false;
  } else {
    InComment = true;
  }
  open = OpenPending;
  close = ClosePending;
  OpenPending = false;
  ClosePending = false;
}

void THighlightMultiComment::ResetState() {
  OpenPending = false;
  ClosePending = false;
  InComment = false;
  foundEndMark_ = false;
}

// Between lines a comment carries only whether the line ends inside it:
// the marks pending are the taken match's, and the end mark found its probe's.
bool THighlightMultiComment::TakeCarried(const THighlight& from) {
  // The cast is unchecked: from must be a rule of this same kind.
  InComment = static_cast<const THighlightMultiComment&>(from).InComment;
  return true;
}

bool THighlightMultiComment::CarriesAs(const THighlight& other) const {
  return InComment == static_cast<const THighlightMultiComment&>(other).InComment;
}

void CloseOpenTokens(TRules& rules, AnsiText& out) {
  for (const auto& rule : rules) {
    if (!rule->InsideToken()) continue;
    out += rule->CloseTag;
    // Without the reset the rule would still count as inside its token, and a later call would
    // write its CloseTag again.
    rule->ResetState();
  }
}

// Clones are built afresh from what the rule was made of, so that no probe's
// memory of a line passes to a converter whose lines it never saw.
std::unique_ptr<THighlight> THighlightReserved::CloneTagged(TTag openTag, TTag closeTag) const {
  return std::make_unique<THighlightReserved>(Pattern, std::move(openTag), std::move(closeTag));
}

std::unique_ptr<THighlight> THighlightKeyword::CloneTagged(TTag openTag, TTag closeTag) const {
  return std::make_unique<THighlightKeyword>(Pattern, std::move(openTag), std::move(closeTag));
}

std::unique_ptr<THighlight> THighlightComment::CloneTagged(TTag openTag, TTag closeTag) const {
  return std::make_unique<THighlightComment>(Pattern, std::move(openTag), std::move(closeTag));
}

std::unique_ptr<THighlight> THighlightString::CloneTagged(TTag openTag, TTag closeTag) const {
  return std::make_unique<THighlightString>(AnsiText(1, QuoteChar), std::move(openTag), std::move(closeTag));
}

std::unique_ptr<THighlight> THighlightMultiComment::CloneTagged(TTag openTag, TTag closeTag) const {
  // Joined the way the constructor splits: StartMark holds no comma, so the first one found is
  // again the one between the marks.
  return std::make_unique<THighlightMultiComment>(StartMark + "," + EndMark, std::move(openTag),
                                                  std::move(closeTag));
}

namespace {

// The fields of a pattern of the newer kinds: runs of bytes between blanks.
std::vector<AnsiText> PatternFields(const AnsiText& pattern) {
  std::vector<AnsiText> fields;
  std::size_t i = 0;
  while (i < pattern.size()) {
    while (i < pattern.size() && (pattern[i] == ' ' || pattern[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < pattern.size() && pattern[i] != ' ' && pattern[i] != '\t') ++i;
    // Blanks at the pattern's end leave an empty run, which is no field. An empty or blank pattern
    // therefore gives no fields at all.
    if (i > start) fields.push_back(pattern.substr(start, i - start));
  }
  return fields;
}

// A mark as it stands in an escaped line, folded as every search folds it.
AnsiText EscapedMark(const AnsiText& mark) { return FoldUpper(TQorvel::EscapeHtml(mark)); }

bool IsTagByte(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

}  // namespace

// Reads the marks and options once and derives from them what the probes ask for at each byte. The
// options must be read first, since the watch bytes, the stop table and the flags for quick paths
// depend on them. With fewer than two fields both marks stay empty.
THighlightQuoted::THighlightQuoted(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)), source_(pattern) {
  const std::vector<AnsiText> fields = PatternFields(pattern);
  if (fields.size() >= 2) {
    open_ = EscapedMark(fields[0]);
    close_ = EscapedMark(fields[1]);
  }
  for (std::size_t i = 2; i < fields.size(); ++i) {
    const AnsiText& f = fields[i];
    // "escape=" is seven bytes, so a field of eight holds exactly one escape byte, at index 7.
    if (f.rfind("escape=", 0) == 0 && f.size() == 8) escape_ = static_cast<unsigned char>(f[7]);
    doubled_ = doubled_ || f == "doubled";
    nested_ = nested_ || f == "nested";
    tag_ = tag_ || f == "tag";
    delimiter_ = delimiter_ || f == "delimiter";
    code_ = code_ || f == "code";
  }
  openNeedle_ = SearchNeedle(open_);
  wordStart_ = !open_.empty() && IsSqlWordByte(static_cast<unsigned char>(open_[0]));
  plainOpening_ = !wordStart_ && !tag_ && !delimiter_;
  // E' is watched by its quote, rarer than its E; /* by its slash, rarer than its star.
  if (!open_.empty()) openWatch_ = wordStart_ ? open_.substr(open_.size() - 1) : open_.substr(0, 1);
  // With tag the closing mark repeats the opening one, tag included, so it begins with the opening
  // mark's first byte.
  const AnsiText& closing = tag_ ? open_ : close_;
  if (!closing.empty()) closeWatch_ = closing.substr(0, 1);
  // Marks are folded: a letter in them is upper case.
  const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  // True for E': it begins with an ASCII word byte and its last byte has no case. A mark that ends
  // in a letter is left out, because the line may hold that letter in either case.
  byLastByte_ = wordStart_ && static_cast<unsigned char>(open_[0]) < 0x80 && !openWatch_.empty() &&
                !letter(openWatch_[0]);
  plainInPlace_ = plainOpening_ && !byLastByte_ && !code_ && TLineScan::TakesInPlace(openNeedle_);
  const std::size_t n = open_.size();
  pairOpening_ = (byLastByte_ && n >= 2) || (plainOpening_ && n >= 3 && !letter(open_[n - 1]));
  // Marks are folded but the line is not, so a letter has to stop the scan in both cases: 'E'
  // (0x45) also sets 0x65.
  const auto stop = [this](unsigned char b) {
    stops_[b] = true;
    if (b >= 'A' && b <= 'Z') stops_[b + 0x20] = true;
  };
  // The escape is set in one case only, as BodyEnd compares it byte for byte.
  if (escape_ >= 0) stops_[static_cast<unsigned char>(escape_)] = true;
  if (!close_.empty()) stop(static_cast<unsigned char>(close_[0]));
  if ((nested_ || tag_) && !open_.empty()) stop(static_cast<unsigned char>(open_[0]));
  // What closes a token opened by a delimiter is known only from the text.
  if (delimiter_) stops_.fill(true);
  for (unsigned b = 0; b < 256; ++b) {
    if (stops_[b]) stopList_.push_back(static_cast<char>(b));
  }
  quickBody_ = !nested_ && !tag_ && !delimiter_ && close_.size() == 1 && !letter(close_[0]);
}

// Takes and returns 0-based indexes, unlike the probes' positions. A stop is only a candidate:
// BodyEnd still decides what the byte means there.
std::size_t THighlightQuoted::NextStop(std::string_view line, std::size_t i) const {
  // Most bodies stop at one byte or two (the quote, the escape): memchr and
  // a pair of compares a block find those faster than a table a byte.
  if (stopList_.size() == 1) return line.find(stopList_[0], i);
#ifdef __SSE2__
  if (stopList_.size() == 2) {
    const __m128i a = _mm_set1_epi8(stopList_[0]);
    const __m128i b = _mm_set1_epi8(stopList_[1]);
    // Only whole blocks inside the line are loaded; the last bytes, fewer than 16, go to the table
    // loop below.
    for (; i + 16 <= line.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
      const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)));
      // Bit k of the mask stands for byte i + k, so the lowest set bit is the first stop: 0x28
      // gives i + 3. The count is undefined for 0, hence the test.
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < line.size(); ++i) {
    if (stops_[static_cast<unsigned char>(line[i])]) return i;
  }
  return std::string_view::npos;
}

// Returns the first error as a message, or an empty string if there is none. The constructor
// passes over options it doesn't know, so this is where a misspelt one is reported.
std::string THighlightQuoted::PatternError(const AnsiText& pattern) {
  const std::vector<AnsiText> fields = PatternFields(pattern);
  if (fields.size() < 2) return "a QUOTED pattern is OPEN CLOSE, then any options, separated by blanks";
  if (pattern.find('\0') != AnsiText::npos) return "a mark holds a NUL byte";
  bool tag = false, delimiter = false, nested = false, code = false, escapeOrDoubled = false;
  for (std::size_t i = 2; i < fields.size(); ++i) {
    const AnsiText& f = fields[i];
    if (f.rfind("escape=", 0) == 0) {
      if (f.size() != 8) return "escape= takes one byte, as in escape=\\";
      escapeOrDoubled = true;
    } else if (f == "tag") {
      tag = true;
    } else if (f == "delimiter") {
      delimiter = true;
    } else if (f == "nested") {
      nested = true;
    } else if (f == "code") {
      code = true;
    } else if (f == "doubled") {
      escapeOrDoubled = true;
    } else {
      return "unknown option \"" + f +
             "\": the options are escape=B, doubled, nested, tag, delimiter and code";
    }
  }
  if (code && (nested || delimiter || escapeOrDoubled))
    return "code reads no body: not with nested, delimiter, escape= or doubled";
  // OpeningAt builds the closing text in one of two ways and tries tag first, so delimiter would
  // have no effect beside it.
  if (tag && delimiter) return "tag and delimiter cannot be used together";
  if (nested && (tag || delimiter)) return "nested takes fixed marks: not with tag or delimiter";
  return "";
}

std::string THighlightQuoted::PatternWarning(const AnsiText& pattern) {
  const std::vector<AnsiText> fields = PatternFields(pattern);
  for (std::size_t i = 2; i < fields.size(); ++i) {
    // BodyEnd tests for the escape before the closing mark. The loop starts at the third field, so
    // fields[1] exists whenever this runs.
    if (fields[i].size() == 8 && fields[i].rfind("escape=", 0) == 0 &&
        FoldUpper(fields[i].substr(7)) == FoldUpper(fields[1].substr(0, 1))) {
      return "the escape byte begins the closing mark, so the mark never closes the token: for a mark "
             "written twice, use doubled";
    }
  }
  return "";
}

std::unique_ptr<THighlight> THighlightQuoted::CloneTagged(TTag openTag, TTag closeTag) const {
  // Cloned from the pattern as given: open_ and close_ are already escaped, and building from them
  // would escape them twice.
  return std::make_unique<THighlightQuoted>(source_, std::move(openTag), std::move(closeTag));
}

TPos THighlightQuoted::BodyEnd(std::string_view line, TPos b, std::string_view close, std::int64_t& depth,
                               std::int64_t& lowest, const TClassOf& classOf) const {
  const TPos len = static_cast<TPos>(line.size());
  // A closing text taken from the line, such as a tag, must match byte for byte; a fixed mark
  // matches in either case.
  const bool exact = tag_ || delimiter_;
  const auto cs = static_cast<TPos>(close.size());
  const bool doubleByte = !LeadByteSet.IsEmpty();
  while (b <= len) {
    const std::size_t stop = NextStop(line, static_cast<std::size_t>(b - 1));
    if (stop == std::string_view::npos) break;
    b = static_cast<TPos>(stop) + 1;
    const auto c = static_cast<unsigned char>(line[static_cast<std::size_t>(b - 1)]);
    // Half of a double-byte character can have a mark's or the escape's value, so it is stepped
    // over before those are tested.
    if (doubleByte && !classOf.Single(b)) {
      ++b;
    } else if (c == escape_) {
      // An escape that is the line's last byte takes b past the end and the body stays open. The
      // skip does not reach into the next line.
      b += 2;
    } else if (MarkAt(line, b, close, exact)) {
      // The doubled mark has to be tested before the closing one, or its first half would end the
      // token.
      if (doubled_ && MarkAt(line, b + cs, close, exact)) {
        b += 2 * cs;
      } else if (depth > 0) {
        // lowest keeps the smallest depth reached on the way down, which Rebase needs later.
        lowest = std::min(lowest, --depth);
        b += cs;
      } else {
        return b + cs - 1;
      }
    } else if (nested_ && MarkAt(line, b, open_, false)) {
      ++depth;
      b += static_cast<TPos>(open_.size());
    } else {
      ++b;
    }
  }
  return 0;
}

// Returns the length of the opening at start, with its tag or delimiter, or 0 if none opens there.
// On success it also sets probeClose_, the text that BodyEnd then looks for.
TPos THighlightQuoted::OpeningAt(std::string_view line, TPos start, const TClassOf& classOf) {
  const TPos len = static_cast<TPos>(line.size());
  const auto byteAt = [&](TPos i) {
    return static_cast<unsigned char>(line[static_cast<std::size_t>(i - 1)]);
  };
  // E'...' but not LIKE'...': a mark that could end a word opens only where none ends.
  if (wordStart_ && start > 1 && (IsSqlWordByte(byteAt(start - 1)) || !classOf.Single(start - 1))) return 0;
  const TPos after = start + static_cast<TPos>(open_.size());
  if (tag_) {
    TPos p = after;
    // A tag can't begin with a digit, so $1$ opens nothing.
    if (p <= len && byteAt(p) >= '0' && byteAt(p) <= '9') return 0;
    while (p <= len && IsTagByte(byteAt(p))) ++p;
    if (!MarkAt(line, p, close_, false) || !classOf.Single(p)) return 0;
    // For "$ab$" at byte 1 with "$" as both marks, p stops at 4 and n is 4 + 1 - 1 = 4: the whole
    // of "$ab$", which is also the closing text.
    const TPos n = p + static_cast<TPos>(close_.size()) - start;
    probeCloseText_.assign(line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n)));
    probeClose_ = probeCloseText_;
    return n;
  }
  if (delimiter_) {
    // A blank, a control byte or half of a double-byte character can't be the delimiter, nor can
    // one be missing at the line's end.
    if (after > len || byteAt(after) <= 0x20 || !classOf.Single(after)) return 0;
    std::string_view d = line.substr(static_cast<std::size_t>(after - 1), 1);
    // "<" stands in the escaped line as "&lt;": the delimiter is the character.
    for (const unsigned char e : kEscapedByteList) {
      if (MarkAt(line, after, EntityOf(e), true)) d = EntityOf(e);
    }
    // Brackets close with their partner, and other characters with themselves: with the marks q'
    // and ', q'[ is closed by ]' and q'! by !'.
    std::string_view mirror = d;
    if (d == "[") mirror = "]";
    if (d == "{") mirror = "}";
    if (d == "(") mirror = ")";
    if (d == "&lt;") mirror = "&gt;";
    probeCloseText_.assign(mirror);
    probeCloseText_ += close_;
    probeClose_ = probeCloseText_;
    // The delimiter counts at its escaped length: q'[ is 3 bytes, while q'< is 6, because "&lt;"
    // takes four.
    return static_cast<TPos>(open_.size() + d.size());
  }
  probeClose_ = close_;
  return static_cast<TPos>(open_.size());
}

// Works in one of three ways: inside a code token it searches for the closing mark alone, inside
// another token the match begins at from, and outside it searches for an opening that OpeningAt
// accepts. The carried state is only read here; TakeMatch changes it.
bool THighlightQuoted::FindMatch(const AnsiText& line, TPos from) {
  const TClassInText classOf(line);
  const TPos len = static_cast<TPos>(line.size());
  std::int64_t depth = 0;
  std::int64_t lowest = 0;
  TPos end = 0;
  if (inside_ && code_) {
    for (TPos base = from;; base = MatchPos + 1) {
      const TPos rel = base <= len ? FindFolded(insideNeedle_, line, base) : 0;
      if (rel == 0) return false;
      MatchPos = base + rel - 1;
      // The search ignores case but the closing text does not: after $Ab$ a found $AB$ is rejected
      // and the search goes on one byte later.
      if (MarkAt(line, MatchPos, insideClose_, true)) break;
    }
    end = MatchPos + static_cast<TPos>(insideClose_.size()) - 1;
  } else if (inside_) {
    MatchPos = from;
    probeClose_ = insideClose_;
    depth = insideDepth_;
    lowest = depth;
    end = BodyEnd(line, from, probeClose_, depth, lowest, classOf);
  } else {
    TPos base = from;
    TPos n = 0;
    for (;;) {
      if (base > len) return false;
      const TPos rel = FindFolded(open_, line, base);
      if (rel == 0) return false;
      MatchPos = base + rel - 1;
      n = OpeningAt(line, MatchPos, classOf);
      if (n > 0) break;
      // Moves on by one byte, not by the mark's length, so an opening that overlaps the rejected
      // one is still tried.
      base = MatchPos + 1;
    }
    // With code the opening mark alone is the token.
    end = code_ ? 0 : BodyEnd(line, MatchPos + n, probeClose_, depth, lowest, classOf);
    if (code_) length_ = n;
  }
  probeScan_ = nullptr;
  settled_ = true;
  closes_ = end != 0;
  // An opening with code keeps the length n set above. Otherwise the match runs through the
  // closing mark, or to the line's end: MatchPos 3 and end 9 give 7.
  if (!code_ || closes_) length_ = (closes_ ? end : len) - MatchPos + 1;
  depthAfter_ = depth;
  lowestAfter_ = lowest;
  return true;
}

void THighlightQuoted::TakeMatch(bool& open, bool& close) {
  Settle();
  if (code_) {
    // With code each mark is a token of its own, opened and closed at once, and inside_ flips from
    // one to the next. The text between them belongs to no match of this rule.
    open = true;
    close = true;
    inside_ = !inside_;
    if (inside_) {
      if (probeClose_.data() != insideClose_.data()) insideClose_.assign(probeClose_);
      insideNeedle_ = FoldUpper(insideClose_);
    }
    return;
  }
  // open must be read from inside_ before the next lines change it: only a piece that does not
  // continue a token opens one.
  open = !inside_;
  close = closes_;
  inside_ = !closes_;
  if (inside_) {
    // A probe that continued a token took probeClose_ from insideClose_. If it still points there,
    // the text is already in place and isn't copied onto itself.
    if (probeClose_.data() != insideClose_.data()) insideClose_.assign(probeClose_);
    insideDepth_ = depthAfter_;
    // While the depth is assumed, the lowest point is gathered over every piece taken, not just
    // the last.
    if (deep_) lowest_ = std::min(lowest_, lowestAfter_);
  }
}

void THighlightQuoted::ResetState() {
  inside_ = false;
  insideClose_.clear();
  insideNeedle_.clear();
  insideDepth_ = 0;
  deep_ = false;
  lowest_ = 0;
}

bool THighlightQuoted::TakeCarried(const THighlight& from) {
  const auto& other = static_cast<const THighlightQuoted&>(from);
  inside_ = other.inside_;
  insideClose_ = other.insideClose_;
  insideNeedle_ = other.insideNeedle_;
  insideDepth_ = other.insideDepth_;
  deep_ = other.deep_;
  lowest_ = other.lowest_;
  return true;
}

bool THighlightQuoted::CarriesAs(const THighlight& other) const {
  // Depth matters only inside a token. CarriesLike leaves it out, so that Rebase can match states
  // whose depths differ.
  return CarriesLike(other) &&
         (!inside_ || insideDepth_ == static_cast<const THighlightQuoted&>(other).insideDepth_);
}

bool THighlightQuoted::CarriesLike(const THighlight& other) const {
  const auto& o = static_cast<const THighlightQuoted&>(other);
  if (inside_ != o.inside_) return false;
  // Outside a token, what the last one held is never read again.
  return !inside_ || insideClose_ == o.insideClose_;
}

// Lets lines be read before the nesting depth they start at is known: the depth is set to kDeep,
// and Rebase corrects it later. Only an open nested token has such a depth; for others this
// returns false and changes nothing.
bool THighlightQuoted::Deepen() {
  if (!inside_ || !nested_ || code_) return false;
  insideDepth_ = kDeep;
  deep_ = true;
  lowest_ = kDeep;
  return true;
}

// Replaces the assumed depth by the real one. If the text came down by 2 and ended 1 above kDeep,
// a real start of 3 gives 4. A start of 1 fails, since the second closing mark would have ended
// the token, and the lines must then be read otherwise than from this state.
bool THighlightQuoted::Rebase(const THighlight& start) {
  if (!deep_) return true;
  const auto& s = static_cast<const THighlightQuoted&>(start);
  // The token ends where a closing mark meets depth 0: begun at s's depth,
  // that is where this one came down by it.
  if (!inside_ || !CarriesLike(s) || s.insideDepth_ < kDeep - lowest_) return false;
  insideDepth_ = s.insideDepth_ + (insideDepth_ - kDeep);
  deep_ = false;
  lowest_ = 0;
  return true;
}

// The mark is kept escaped and folded, as the probes compare it; the options may stand in either
// order.
THighlightLineMark::THighlightLineMark(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)), source_(pattern) {
  const std::vector<AnsiText> fields = PatternFields(pattern);
  if (!fields.empty()) needle_ = EscapedMark(fields[0]);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    spaced_ = spaced_ || fields[i] == "spaced";
    first_ = first_ || fields[i] == "first";
  }
}

std::string THighlightLineMark::PatternError(const AnsiText& pattern) {
  const std::vector<AnsiText> fields = PatternFields(pattern);
  if (fields.empty()) return "a LINEMARK pattern is a mark, then spaced, first or both";
  if (pattern.find('\0') != AnsiText::npos) return "the mark holds a NUL byte";
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (fields[i] != "spaced" && fields[i] != "first")
      return "unknown option \"" + fields[i] + "\": the options are spaced and first";
  }
  return "";
}

std::unique_ptr<THighlight> THighlightLineMark::CloneTagged(TTag openTag, TTag closeTag) const {
  return std::make_unique<THighlightLineMark>(source_, std::move(openTag), std::move(closeTag));
}

bool THighlightLineMark::FitsAt(std::string_view line, TPos start) const {
  const TPos after = start + static_cast<TPos>(needle_.size());
  // A spaced mark must be followed by a blank or control byte, or by the line's end: "--" fits in
  // "-- x" but not in "--x". A NUL does not count as a blank.
  if (!spaced_ || after > static_cast<TPos>(line.size())) return true;
  const auto b = static_cast<unsigned char>(line[static_cast<std::size_t>(after - 1)]);
  return b >= 0x01 && b <= 0x20;
}

TPos THighlightLineMark::FirstMark(std::string_view line, TPos from) const {
  TPos s = 1;
  const auto len = static_cast<TPos>(line.size());
  while (s <= len &&
         (line[static_cast<std::size_t>(s - 1)] == ' ' || line[static_cast<std::size_t>(s - 1)] == '\t'))
    ++s;
  // The mark must be the first thing after the leading blanks. In "  # x" s is 3, so a probe from
  // 1 finds it and one from 4 gets 0, as the line's start is already behind it.
  return s >= from && MarkAt(line, s, needle_, false) && FitsAt(line, s) ? s : 0;
}

bool THighlightLineMark::FindMatch(const AnsiText& line, TPos from) {
  const TPos len = Length(line);
  if (first_) {
    MatchPos = FirstMark(line, from);
    if (MatchPos == 0) return false;
  } else {
    for (TPos base = from;; base = MatchPos + 1) {
      if (base > len) return false;
      const TPos rel = FindFolded(needle_, line, base);
      if (rel == 0) return false;
      MatchPos = base + rel - 1;
      if (FitsAt(line, MatchPos)) break;
    }
  }
  length_ = len - MatchPos + 1;
  return true;
}

THighlightDataBlock::THighlightDataBlock(const AnsiText& pattern, TTag openTag, TTag closeTag)
    : THighlight({}, std::move(openTag), std::move(closeTag)), source_(pattern) {
  // The first comma ends the start mark; later ones belong to the end mark. Both marks are escaped
  // because the lines they are compared with are.
  const std::size_t comma = pattern.find(',');
  startNeedle_ = EscapedMark(pattern.substr(0, comma));
  if (comma != AnsiText::npos) endNeedle_ = EscapedMark(pattern.substr(comma + 1));
}

std::string THighlightDataBlock::PatternError(const AnsiText& pattern) {
  const std::size_t comma = pattern.find(',');
  if (comma == AnsiText::npos) return "a DATABLOCK pattern is START,END";
  if (comma == 0) return "empty start mark: the rule never matches";
  if (comma + 1 == pattern.size()) return "empty end mark: a block it opens never ends";
  if (pattern.find('\0') != AnsiText::npos) return "a mark holds a NUL byte";
  return "";
}

std::unique_ptr<THighlight> THighlightDataBlock::CloneTagged(TTag openTag, TTag closeTag) const {
  return std::make_unique<THighlightDataBlock>(source_, std::move(openTag), std::move(closeTag));
}

bool THighlightDataBlock::EndsWithStart(std::string_view line, TByteClass classOfMark) const {
  const auto n = static_cast<TPos>(startNeedle_.size());
  const auto len = static_cast<TPos>(line.size());
  // The length is tested first so that the mark's position is at least 1. A mark whose first byte
  // is the second half of a double-byte character is no mark.
  return len >= n && MarkAt(line, len - n + 1, startNeedle_, false) && classOfMark != TByteClass::Trail;
}

// Once the start mark has been taken, each line from from on is data, and only a line that is the
// end mark and nothing else ends the block. Before that, the match is just the last byte of a line
// that ends with the start mark, which leaves the bytes before it to other rules.
bool THighlightDataBlock::Probe(std::string_view line, TPos from, TByteClass classOfMark) {
  const auto len = static_cast<TPos>(line.size());
  if (armed_ || inside_) {
    MatchPos = from;
    length_ = len - from + 1;
    probeEnds_ = len == static_cast<TPos>(endNeedle_.size()) && MarkAt(line, 1, endNeedle_, false);
    return true;
  }
  if (!EndsWithStart(line, classOfMark)) return false;
  MatchPos = len;
  length_ = 1;
  return true;
}

bool THighlightDataBlock::FindMatch(const AnsiText& line, TPos from) {
  const TPos at = StartMarkAt(Length(line));
  // A line shorter than the start mark has no byte at that place to classify; EndsWithStart turns
  // it down by its length.
  return Probe(line, from, at >= 1 ? ByteClassAt(line, at) : TByteClass::Single);
}

void THighlightDataBlock::TakeMatch(bool& open, bool& close) {
  if (!armed_ && !inside_) {
    // The start line's last byte: the block begins after it.
    open = false;
    close = false;
    armed_ = true;
    return;
  }
  // The first data line opens the token, not the start line. If that line is already the end mark,
  // open and close are both true and the block is one line long.
  open = !inside_;
  close = probeEnds_;
  armed_ = false;
  inside_ = !probeEnds_;
}

void THighlightDataBlock::ResetState() {
  armed_ = false;
  inside_ = false;
}

bool THighlightDataBlock::TakeCarried(const THighlight& from) {
  const auto& other = static_cast<const THighlightDataBlock&>(from);
  armed_ = other.armed_;
  inside_ = other.inside_;
  return true;
}

bool THighlightDataBlock::CarriesAs(const THighlight& other) const {
  const auto& o = static_cast<const THighlightDataBlock&>(other);
  // Both flags count: an armed rule has yet to write its OpenTag, while one inside has written it.
  return armed_ == o.armed_ && inside_ == o.inside_;
}
