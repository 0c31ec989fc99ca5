// Highlight rules: each kind finds its tokens in an escaped line and wraps
// them in its tags. FindMatch is the plain form the converter is defined by;
// the other probes are its fast twins, defined in fast/Probes.cpp (see
// docs/engine.md, "Probing a prepared line"). Tested by tests/rules_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TextOps.h"

class TLineScan;

// Markup put before or after a token, as a rule file gives it. Copies share
// one text, so the many rules of one file hold their tags once.
class TTag {
 public:
  TTag() : TTag(AnsiText()) {}
  TTag(AnsiText text) : text_(std::make_shared<const AnsiText>(std::move(text))) {}
  TTag(const char* text) : TTag(AnsiText(text)) {}
  const AnsiText& Text() const { return *text_; }
  operator const AnsiText&() const { return *text_; }
  friend bool operator==(const TTag& tag, std::string_view text) { return tag.Text() == text; }

 private:
  std::shared_ptr<const AnsiText> text_;
};

// A rule recognises one kind of token in an escaped line and wraps it in markup.
// A new kind needs only MatchLength, FindMatch and, if it carries state from
// line to line, TakeMatch, ResetState and InsideToken (and AtRest,
// TakeCarried and CarriesAs, to be converted in parts at once): the fast hooks'
// defaults make the converter probe it plainly at every step, which gives
// the reference's answer (docs/engine.md, "A new rule kind").
class THighlight {
 public:
  THighlight(const AnsiText& pattern, TTag openTag, TTag closeTag)
      : Pattern(pattern), OpenTag(std::move(openTag)), CloseTag(std::move(closeTag)) {}
  virtual ~THighlight() = default;

  // Length of the match reported by the last successful probe.
  virtual TPos MatchLength() const = 0;
  // Looks for this rule's first token that starts at or after from (1 <= from
  // <= Length(line)); on success sets MatchPos and the match length. A probe
  // changes nothing else: a rule's state moves only when its match is taken.
  virtual bool FindMatch(const AnsiText& line, TPos from) = 0;
  // Wraps a token of this rule's last match; the converter calls it only for
  // the match it takes. It is TakeMatch and the writing, so that a converter
  // may write the tags itself.
  void DecorateTo(std::string_view token, AnsiText& out);
  // Takes the last match: moves the rule's state as its token is written,
  // and tells which tags go around the token, OpenTag before it when open
  // and CloseTag after it when close.
  virtual void TakeMatch(bool& open, bool& close) { open = close = true; }
  AnsiText Decorate(const AnsiText& token);
  // Forgets any state carried from line to line; called before each conversion.
  virtual void ResetState() {}
  // Whether the last line ended inside one of this rule's tokens, so that
  // its CloseTag is still owed.
  virtual bool InsideToken() const { return false; }
  // Whether the rule carries nothing from the lines before into the next,
  // so that a clone, reset, converts the lines that follow as this one
  // does: a text may then be converted in parts at once, each part by a
  // reset clone. False, the default, is always sound; it only costs the
  // parts after this rule's line being converted again, in order.
  virtual bool AtRest() const { return false; }
  // What the rule carries into the next line, for a text whose parts are
  // converted at once from a state guessed rather than from rest. from is a
  // rule of the same kind and pattern: TakeCarried makes this rule, reset,
  // carry what from carries, false where the kind cannot; CarriesAs tells
  // whether the two carry the same. The defaults know only rest, which is
  // always sound: a part is then converted again from the state before it.
  virtual bool TakeCarried(const THighlight& from) { return from.AtRest(); }
  virtual bool CarriesAs(const THighlight& other) const { return AtRest() && other.AtRest(); }
  // A guess of a nesting depth: a rule that nests its tokens converts a body
  // the same at every depth that its closing marks never bring down to the
  // outermost's. CarriesLike tells whether the two carry the same but for
  // that depth. Deepen makes a rule that TakeCarried left inside such a
  // token deeper than any text comes back from, and from then on notes the
  // least depth it comes to; false where it nests nothing, unchanged.
  // Rebase makes a rule deepened so carry what it would after the lines it
  // converted, had it begun them in start's state (a rule of which it
  // CarriesLike before them); false where its token would have ended in
  // them. A rule not deepened is left as it is.
  virtual bool CarriesLike(const THighlight& other) const { return CarriesAs(other); }
  virtual bool Deepen() { return false; }
  virtual bool Rebase(const THighlight& /*start*/) { return true; }
  // A rule of the same kind, pattern and tags, outside any token and with
  // nothing remembered of any line, for another converter.
  std::unique_ptr<THighlight> Clone() const { return CloneTagged(OpenTag, CloseTag); }
  // The same with the tags given: clones made on several threads at once
  // from one rule then share no count of its tags (TQorvel's copy).
  virtual std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const = 0;

  // The fast converter's hooks. Each must answer as FindMatch would.

  // FindMatch on a line prepared once for all rules. It also sets
  // MatchValidThrough: the last position up to which a probe of this line
  // gives this same answer, provided the byte before that position is no
  // lead byte (a lead byte there changes where characters begin). A
  // converter need not probe again until then.
  virtual bool FindMatchIn(const TLineScan& scan, TPos from);
  // False when no probe of this line can find a token, in the rule's present
  // state: a converter may then leave the rule out for the line.
  virtual bool MayMatchIn(const TLineScan&) const { return true; }
  // True when, in the rule's present state, no probe can find a token in a
  // line that lacks the first byte (in either case) of every one of
  // Needles(): a converter may then leave the rule out of such lines without
  // asking MayMatchIn.
  virtual bool NeedsNeedle() const { return false; }
  // What FindMatchIn searches the line for, as SearchNeedle makes them.
  virtual std::vector<std::string_view> Needles() const { return {}; }
  // True when the rule matches only where one of Needles() starts the line
  // after its blanks (spaces and tabs): a converter may then look for the
  // needles' first bytes there alone.
  virtual bool OnlyAtLineStart() const { return false; }
  // Not empty when, while NeedsNeedle, the rule matches only in a line that
  // ends with this mark (folded, as MarkAt compares it): a converter may then
  // look at the line's end instead of for Needles() along it.
  virtual std::string_view OnlyAtLineEnd() const { return {}; }
  // True when the rule is inside a token that its probe of line from the
  // first byte on would find to fill the whole line, writing no tag and
  // leaving the rule's state as it is, so that a converter may copy the line
  // as it stands without asking. line holds no NUL and nothing to escape,
  // and 16 readable bytes follow it.
  virtual bool ContinuesThrough(std::string_view /*line*/) const { return false; }
  // While NeedsNeedle, how many bytes at most a token the rule finds starts
  // before the first byte (in either case) of one of Needles() that it
  // holds: a converter may then look at a line's first bytes alone to know
  // whether the rule can find a token that starts at the first. SIZE_MAX
  // when there is no such bound.
  virtual std::size_t NeedleReach() const { return SIZE_MAX; }
  // True when, while NeedsNeedle, the rule matches only in a line that holds
  // last with prev or prevLower before it: a converter may then leave the
  // rule out of a line that lacks the pair without asking MayMatchIn.
  virtual bool NeedlePair(char& /*prev*/, char& /*prevLower*/, char& /*last*/) const { return false; }

  AnsiText Pattern;
  TPos MatchPos = 0;
  TTag OpenTag;
  TTag CloseTag;
  TPos MatchValidThrough = 0;
};

class THighlightReserved : public THighlight {
 public:
  THighlightReserved(const AnsiText& pattern, TTag openTag, TTag closeTag);
  ~THighlightReserved() override;
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override { return static_cast<TPos>(Pattern.size()); }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  bool AtRest() const override { return true; }
  std::vector<std::string_view> Needles() const override;
  std::size_t NeedleReach() const override { return 0; }

 protected:
  // Whether the occurrence at start may be taken, by the bytes before and
  // after it in the whole line: a delimiter or the line's end on each side.
  virtual bool StandsAlone(const AnsiText& line, TPos start) const;
  // The same on a prepared line.
  virtual bool StandsAloneIn(const TLineScan& scan, TPos start) const;

 private:
  struct TLineSearch;
  TLineSearch& Search() const;
  TPos FirstVisible(const TLineScan& scan, TPos base) const;
  // The occurrence a search visits after the one at at, or 0.
  TPos After(const TLineScan& scan, TPos at) const;
  // Remembers the answer of a long search, for the searches that meet it.
  void Remember(const TLineScan& scan, TPos first, std::size_t fresh, TPos result);

  // What the fast probe searches for and knows of the line it last
  // searched; made when first asked for, so that the many rules a word
  // index takes carry none.
  mutable std::unique_ptr<TLineSearch> search_;
};

// A reserved word found wherever it stands as a whole SQL word, also before a
// comma, a dot or an operator: the search is the reserved word's, but the
// byte before must belong to no SQL word and be no "&" (so that no word is
// found inside an entity that escaping wrote), and the byte after must belong
// to no SQL word.
class THighlightKeyword : public THighlightReserved {
 public:
  using THighlightReserved::THighlightReserved;
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;

 protected:
  bool StandsAlone(const AnsiText& line, TPos start) const override;
  bool StandsAloneIn(const TLineScan& scan, TPos start) const override;
};

class THighlightComment : public THighlight {
 public:
  THighlightComment(const AnsiText& pattern, TTag openTag, TTag closeTag);
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override { return CommentLength; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  bool AtRest() const override { return true; }
  std::vector<std::string_view> Needles() const override { return {needle_}; }
  std::size_t NeedleReach() const override { return 0; }

  TPos CommentLength = 0;

 private:
  AnsiText needle_;
  bool needleInPlace_ = false;  // TLineScan::TakesInPlace(needle_)
};

class THighlightString : public THighlight {
 public:
  // The quote is the pattern's first byte; the pattern itself is not kept.
  THighlightString(const AnsiText& pattern, TTag openTag, TTag closeTag);
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override { return StringLength; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  bool AtRest() const override { return true; }
  std::vector<std::string_view> Needles() const override { return {needle_}; }
  std::size_t NeedleReach() const override { return 0; }

  char QuoteChar = '\0';
  TPos StringLength = 0;

 private:
  AnsiText needle_;
};

// A comment between a start and an end mark that may span lines. OpenTag goes
// before the start mark, CloseTag after the end mark, and lines wholly inside
// get no markup, so that one element spans several lines of the page.
class THighlightMultiComment : public THighlight {
 public:
  // pattern is "start,end", split at its first comma.
  THighlightMultiComment(const AnsiText& pattern, TTag openTag, TTag closeTag);
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override { return CommentLength; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  // Inside a comment every line holds the rest of it.
  bool NeedsNeedle() const override { return !InComment; }
  void TakeMatch(bool& open, bool& close) override;
  void ResetState() override;
  bool InsideToken() const override { return InComment; }
  bool AtRest() const override { return !InComment; }
  bool TakeCarried(const THighlight& from) override;
  bool CarriesAs(const THighlight& other) const override;
  std::vector<std::string_view> Needles() const override { return {startNeedle_, endNeedle_}; }
  bool ContinuesThrough(std::string_view line) const override;
  // Outside a comment a token starts with its start mark.
  std::size_t NeedleReach() const override { return 0; }

  AnsiText StartMark;
  AnsiText EndMark;
  TPos CommentLength = 0;
  bool OpenPending = false;
  bool ClosePending = false;
  bool InComment = false;

 private:
  // FindMatchIn outside a comment, with find searching the prepared line
  // as TLineScan::Find does; and FindMatchIn's other cases, out of line.
  template <class TFind>
  bool FindOutside(const TLineScan& scan, TPos from, TFind find);
  bool FindMatchInPlace(const TLineScan& scan, TPos from);
  bool FindMatchOfCharacters(const TLineScan& scan, TPos from);
  bool FindMatchInAny(const TLineScan& scan, TPos from);

  // What the last probe found, applied by TakeMatch.
  bool foundEndMark_ = false;
  AnsiText startNeedle_;
  AnsiText endNeedle_;
  bool marksInPlace_ = false;  // TLineScan::TakesInPlace of both
  // Where a search found no end mark on the current line: none lies from
  // noEndFrom_ up to noEndUntil_, so later searches there need not look
  // again (else a long line of start marks, each covered by another token,
  // would be searched to its end once per mark).
  unsigned long noEndSerial_ = 0;
  TPos noEndFrom_ = 0;
  TPos noEndUntil_ = 0;
};

// A quoted token that may span lines: a string, a quoted name or a comment,
// between an opening and a closing mark, with what real SQL adds to quoting.
// The pattern is the marks and options separated by blanks:
//   OPEN CLOSE [escape=B] [doubled] [nested] [tag | delimiter]
// escape=B: the byte after B never ends the token ('It\'s'); doubled: the
// closing mark twice stands for itself ('It''s'); nested: an opening mark
// inside needs a closing mark of its own (/* /* */ */); tag: the opening
// mark, a tag and the closing mark open the token, and only the same three,
// byte for byte, close it ($body$ ... $body$); delimiter: the byte after the
// opening mark picks the closing one: itself, or ] } ) > for [ { ( < (q'[
// ... ]'). An opening mark that begins with a byte of an SQL word opens only
// where no such byte stands before it (E'...', not LIKE'...'). Marks are
// written as the SQL spells them ("&" and "<" included) and compared
// ignoring ASCII case, except where tag or delimiter copies them from the
// text. A byte of a double-byte character is never a mark or the escape.
class THighlightQuoted : public THighlight {
 public:
  THighlightQuoted(const AnsiText& pattern, TTag openTag, TTag closeTag);
  // "" when the pattern makes a rule, else why it does not.
  static std::string PatternError(const AnsiText& pattern);
  // For a pattern that makes a rule: "", or why the rule cannot do what it
  // seems to say.
  static std::string PatternWarning(const AnsiText& pattern);
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override;
  bool FindMatch(const AnsiText& line, TPos from) override;
  void TakeMatch(bool& open, bool& close) override;
  void ResetState() override;
  // With code, each mark is a token of its own: nothing is owed at a text's end.
  bool InsideToken() const override { return inside_ && !code_; }
  // Inside code, too, the rule carries its closing mark.
  bool AtRest() const override { return !inside_; }
  bool TakeCarried(const THighlight& from) override;
  bool CarriesAs(const THighlight& other) const override;
  bool CarriesLike(const THighlight& other) const override;
  bool Deepen() override;
  bool Rebase(const THighlight& start) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  // With code, inside, only the closing mark matches.
  bool NeedsNeedle() const override { return !inside_ || code_; }
  std::vector<std::string_view> Needles() const override;
  bool ContinuesThrough(std::string_view line) const override;
  // A token starts with its opening, watched by its first byte, or by its
  // last where the first is a byte of SQL words; or with code inside, with
  // its closing mark.
  std::size_t NeedleReach() const override { return wordStart_ ? open_.size() - 1 : 0; }
  bool NeedlePair(char& prev, char& prevLower, char& last) const override;

  // Where the body of a token ends, read from b: the position of the closing
  // mark's last byte, or 0 when the line ends first. depth counts the nested
  // tokens still open (0: the outermost only), and lowest comes down to the
  // least it comes to. classOf.Single(i) tells whether
  // the byte at i is a character of its own; it is asked only at marks and
  // escapes, and only under a double-byte code page.
  struct TClassOf {
    virtual ~TClassOf() = default;
    virtual bool Single(TPos i) const = 0;
  };
  TPos BodyEnd(std::string_view line, TPos b, std::string_view close, std::int64_t& depth,
               std::int64_t& lowest, const TClassOf& classOf) const;
  // Byte classes read on the whole line, as the plain probes read them.
  class TClassInText : public TClassOf {
   public:
    explicit TClassInText(std::string_view line) : line_(line) {}
    bool Single(TPos i) const override {
      return LeadByteSet.IsEmpty() || ByteClassAt(line_, i) == TByteClass::Single;
    }

   private:
    std::string_view line_;
  };

 private:
  // The length of the opening at start (mark, and tag or delimiter), setting
  // probeClose_ to the mark that closes it; 0 when no token opens there.
  TPos OpeningAt(std::string_view line, TPos start, const TClassOf& classOf);
  // FindMatchIn's other cases, out of line.
  bool FindMatchInAny(const TLineScan& scan, TPos from);
  // FindMatchIn for a plain opening of a byte or two under a double-byte
  // code page, out of line too.
  bool FindPlainOfCharacters(const TLineScan& scan, TPos from);
  // FindMatchIn for such an opening, find searching for it.
  template <class TFind>
  bool FindPlainOpening(const TLineScan& scan, TPos from, TFind find);
  // Works out the length of the match found last, once.
  void Settle() const {
    if (!settled_) SettleBody();
  }
  void SettleBody() const;
  // BodyEnd from b for a body that quickBody_ allows, whose closing mark is
  // close_: the stops are searched for in the scan's line itself.
  TPos QuickBodyEnd(const TLineScan& scan, TPos b) const;
  // With byLastByte_: the next occurrence of the opening mark from base.
  TPos NextByLastByte(const TLineScan& scan, TPos base) const;
  // With pairOpening_: the first offset from at on, before end, at which
  // its last two bytes stand, as TLineScan::FindAfterEither; end if none.
  std::size_t PairAfter(const TLineScan& scan, std::size_t at, std::size_t end) const;

  AnsiText source_;        // the pattern as written, for clones
  AnsiText open_, close_;  // escaped, and folded
  AnsiText openNeedle_;
  // A plain opening, outside code, that TLineScan::TakesInPlace: looked for
  // in the line itself while outside a token.
  bool plainInPlace_ = false;
  // The bytes a line must hold for an opening, and for a closing mark of
  // code: the opening's first byte, or its last where the first is a byte of
  // SQL words (the quote of E'...'), and the closing mark's first.
  AnsiText openWatch_, closeWatch_;
  // Openings are looked for by their last byte, which needs no folding.
  bool byLastByte_ = false;
  // An opening that stands only where its last two bytes do, and is worth
  // asking for them first: one looked for by its last byte, or a plain one
  // of three bytes or more whose last is no letter.
  bool pairOpening_ = false;
  int escape_ = -1;
  bool doubled_ = false, nested_ = false, tag_ = false, delimiter_ = false, code_ = false;
  bool wordStart_ = false;         // the opening mark starts with a byte of an SQL word
  bool plainOpening_ = false;      // no boundary, tag or delimiter: the mark alone opens
  std::array<bool, 256> stops_{};  // bytes at which a body's reading stops to look
  std::string stopList_;           // the same, listed
  // The body stops only at a closing mark of one byte that is no letter and
  // at the escape byte: neither nested nor closed by what the text opened
  // with. The fast converter reads such a body with a search for the two.
  bool quickBody_ = false;
  // The first byte at or after offset i of line where a body's reading stops.
  std::size_t NextStop(std::string_view line, std::size_t i) const;
  // Whether line holds such a byte; 16 readable bytes must follow it.
  bool HoldsStop(std::string_view line) const;

  // Between lines: inside a token, its closing mark and its nesting depth.
  bool inside_ = false;
  AnsiText insideClose_;
  AnsiText insideNeedle_;  // insideClose_ folded, for the searches of code
  std::int64_t insideDepth_ = 0;
  // Deepened (Deepen): the least depth the token came to since.
  static constexpr std::int64_t kDeep = std::int64_t{1} << 40;
  bool deep_ = false;
  std::int64_t lowest_ = 0;

  // The last probe's match: where its body starts and what closes it. Its
  // end is found when MatchLength is first asked: a probe whose match another
  // token covers then costs no reading of the body.
  std::string_view probeClose_;  // close_, insideClose_ or probeCloseText_
  AnsiText probeCloseText_;      // what tag or delimiter took from the text
  TPos bodyFrom_ = 0;
  const TLineScan* probeScan_ = nullptr;
  mutable bool settled_ = false;
  mutable TPos length_ = 0;
  mutable bool closes_ = false;
  mutable std::int64_t depthAfter_ = 0;
  mutable std::int64_t lowestAfter_ = 0;  // the least depth the body came to
};

// A token bound to the line: a comment mark that counts only where a blank or
// the line's end follows it (-- in MySQL) or only at the start of a line,
// after blanks (REM in SQL*Plus). The pattern: MARK [spaced] [first]. The
// token runs from the mark to the line's end.
class THighlightLineMark : public THighlight {
 public:
  THighlightLineMark(const AnsiText& pattern, TTag openTag, TTag closeTag);
  static std::string PatternError(const AnsiText& pattern);
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override { return length_; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  bool AtRest() const override { return true; }
  std::vector<std::string_view> Needles() const override { return {needle_}; }
  std::size_t NeedleReach() const override { return 0; }
  bool OnlyAtLineStart() const override { return first_; }

 private:
  // Whether a blank or the line's end follows the mark at start, if it must.
  bool FitsAt(std::string_view line, TPos start) const;
  // With first: where the mark stands at the line's start, after blanks, if
  // there and at or after from; else 0.
  TPos FirstMark(std::string_view line, TPos from) const;

  AnsiText source_;
  AnsiText needle_;  // the mark, escaped and folded
  bool spaced_ = false, first_ = false;
  TPos length_ = 0;
};

// Lines of data inside a script: from the line after one that ends with the
// start mark (COPY ... FROM stdin;) to a line that is the end mark alone
// (\.), each taken whole, so that nothing in them opens a token. The pattern
// is START,END, split at the first comma. The start line itself converts as
// any other; its last byte is the rule's token, written without markup. List
// the rule first, so that at a line's start no other rule comes before it.
class THighlightDataBlock : public THighlight {
 public:
  THighlightDataBlock(const AnsiText& pattern, TTag openTag, TTag closeTag);
  static std::string PatternError(const AnsiText& pattern);
  std::unique_ptr<THighlight> CloneTagged(TTag openTag, TTag closeTag) const override;
  TPos MatchLength() const override { return length_; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  void TakeMatch(bool& open, bool& close) override;
  void ResetState() override;
  bool InsideToken() const override { return inside_; }
  bool AtRest() const override { return !armed_ && !inside_; }
  bool TakeCarried(const THighlight& from) override;
  bool CarriesAs(const THighlight& other) const override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return !(armed_ || inside_); }
  // The start mark's last byte is the line's: rarer than its first (the F of FROM).
  std::vector<std::string_view> Needles() const override {
    return {std::string_view(startNeedle_).substr(startNeedle_.empty() ? 0 : startNeedle_.size() - 1)};
  }
  std::string_view OnlyAtLineEnd() const override { return startNeedle_; }
  bool ContinuesThrough(std::string_view line) const override;

 private:
  // Where the start mark would stand in a line of len bytes that ends with it
  // (below 1 when it cannot).
  TPos StartMarkAt(TPos len) const { return len - static_cast<TPos>(startNeedle_.size()) + 1; }
  // Whether line ends with the start mark, the mark starting a character.
  bool EndsWithStart(std::string_view line, TByteClass classOfMark) const;
  bool Probe(std::string_view line, TPos from, TByteClass classOfMark);

  AnsiText source_;
  AnsiText startNeedle_, endNeedle_;  // escaped and folded
  bool armed_ = false;                // the start line was taken: the block begins on the next line
  bool inside_ = false;               // OpenTag is written, CloseTag owed
  TPos length_ = 0;
  bool probeEnds_ = false;  // the last probe's line is the end mark
};

using TRules = std::vector<std::unique_ptr<THighlight>>;

// Ends a text: appends to out, in rule order, the CloseTag of every rule
// whose token the last line left open, and puts those rules outside.
void CloseOpenTokens(TRules& rules, AnsiText& out);
