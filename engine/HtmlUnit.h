// The highlighting engine: byte-string text operations, highlight rules, the
// converter and the loading of rule sets. No window toolkit in here; the window
// and qorvel-convert use the engine through this header only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>  // std::unique_ptr
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Text in the locale's code page, handled as bytes. Positions are 1-based byte
// positions; 0 means "not found".
using AnsiText = std::string;
using TPos = std::int64_t;

enum class TByteClass { Single, Lead, Trail };

// The bytes that begin a double-byte character in the current code page.
class TLeadByteSet {
 public:
  bool Contains(unsigned char b) const { return member_[b]; }
  bool IsEmpty() const { return empty_; }
  void Clear();
  void AddRange(unsigned char first, unsigned char last);

 private:
  std::array<bool, 256> member_{};
  bool empty_ = true;
};

// Fixed once at start-up; every text operation below reads it.
extern TLeadByteSet LeadByteSet;

// The lead bytes for a locale given by its language code ("ja", "en", "C") and
// its charset name ("SHIFT_JIS", "UTF-8"): empty for the languages whose code
// pages have no double-byte characters and for every single-byte or UTF-8
// charset.
TLeadByteSet LeadBytesForLocale(std::string_view language, std::string_view charset);

// Sets LeadByteSet from the process locale; call setlocale(LC_ALL, "") first.
void SetLeadByteSetFromLocale();

// Sets LeadByteSet by code page name: "cp932", "cp936", "cp949", "cp950" or
// "none". Returns false, changing nothing, for any other name.
bool SetLeadByteSetByName(std::string_view name);

AnsiText Slice(const AnsiText& s, TPos start, TPos count);
AnsiText FoldUpper(const AnsiText& s);
TByteClass ByteClassAt(const AnsiText& s, TPos i);
// First occurrence of needle in haystack that starts on a character boundary.
// Both texts end at their first 0x00 byte.
TPos FindOnBoundary(const AnsiText& needle, const AnsiText& haystack);
// Like FindOnBoundary, ignoring ASCII case, within the part of line that starts
// at from; the result counts within that part.
TPos FindFolded(const AnsiText& pattern, const AnsiText& line, TPos from);
AnsiText ReplaceAll(const AnsiText& s, const AnsiText& oldText, const AnsiText& newText);

// Bytes that may stand next to a reserved word: tab, space, parentheses and
// the semicolon.
inline constexpr std::array<bool, 256> kDelimiterBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned char b : {0x09, 0x20, 0x28, 0x29, 0x3B}) table[b] = true;
  return table;
}();
inline bool IsDelimiter(unsigned char b) { return kDelimiterBytes[b]; }

// Bytes that belong to an SQL word: ASCII letters and digits, "_", "$", "@",
// "#", and every byte from 0x80 up. The second byte of a double-byte
// character belongs to one too, whatever its value.
inline constexpr std::array<bool, 256> kSqlWordBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
               b == '$' || b == '@' || b == '#' || b >= 0x80;
  }
  return table;
}();
inline bool IsSqlWordByte(unsigned char b) { return kSqlWordBytes[b]; }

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
  // This is the plain form, kept as the reference for FindMatchIn.
  virtual bool FindMatch(const AnsiText& line, TPos from) = 0;
  // The same probe with the same result, on a line prepared once for all
  // rules. It also sets MatchValidThrough: the last position up to which a
  // probe of this line gives this same answer, provided the byte before that
  // position is no lead byte (a lead byte there changes where characters
  // begin). A converter need not probe again until then.
  virtual bool FindMatchIn(const TLineScan& scan, TPos from);
  // False when no probe of this line can find a token, in the rule's present
  // state: a converter may then leave the rule out for the line.
  virtual bool MayMatchIn(const TLineScan&) const { return true; }
  // True when, in the rule's present state, no probe can find a token in a
  // line that lacks the first byte (in either case) of every one of
  // Needles(): a converter may then leave the rule out of such lines without
  // asking MayMatchIn.
  virtual bool NeedsNeedle() const { return false; }
  // Wraps a token of this rule's last match; the converter calls it only for
  // the match it takes.
  virtual void DecorateTo(std::string_view token, AnsiText& out);
  AnsiText Decorate(const AnsiText& token);
  // Forgets any state carried from line to line; called before each conversion.
  virtual void ResetState() {}
  // Whether the last line ended inside one of this rule's tokens, so that
  // its CloseTag is still owed.
  virtual bool InsideToken() const { return false; }
  // What FindMatchIn searches the line for, folded and cut at a NUL.
  virtual std::vector<std::string_view> Needles() const { return {}; }

  AnsiText Pattern;
  TPos MatchPos = 0;
  TTag OpenTag;
  TTag CloseTag;
  TPos MatchValidThrough = 0;
};

class THighlightReserved : public THighlight {
 public:
  THighlightReserved(const AnsiText& pattern, TTag openTag, TTag closeTag);
  TPos MatchLength() const override { return static_cast<TPos>(Pattern.size()); }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  std::vector<std::string_view> Needles() const override { return {needle_}; }

 protected:
  // Whether the occurrence at start may be taken, by the bytes before and
  // after it in the whole line: a delimiter or the line's end on each side.
  virtual bool StandsAlone(const AnsiText& line, TPos start) const;
  // The same on a prepared line.
  virtual bool StandsAloneIn(const TLineScan& scan, TPos start) const;

 private:
  TPos FirstVisible(const TLineScan& scan, TPos base) const;

  AnsiText needle_;  // folded, up to the pattern's first NUL
  // The line's occurrences of the needle and, for each, the occurrence the
  // search goes on to accept once it has visited it (memo).
  unsigned long serial_ = 0;
  std::vector<TPos> occurrences_;
  std::vector<std::int64_t> accepted_;
  std::vector<std::int64_t> path_;
};

// A reserved word found wherever it stands as a whole SQL word, also before a
// comma, a dot or an operator: the search is the reserved word's, but the
// byte before must belong to no SQL word and be no "&" (so that no word is
// found inside an entity that escaping wrote), and the byte after must belong
// to no SQL word.
class THighlightKeyword : public THighlightReserved {
 public:
  using THighlightReserved::THighlightReserved;

 protected:
  bool StandsAlone(const AnsiText& line, TPos start) const override;
  bool StandsAloneIn(const TLineScan& scan, TPos start) const override;
};

class THighlightComment : public THighlight {
 public:
  THighlightComment(const AnsiText& pattern, TTag openTag, TTag closeTag);
  TPos MatchLength() const override { return CommentLength; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  std::vector<std::string_view> Needles() const override { return {needle_}; }

  TPos CommentLength = 0;

 private:
  AnsiText needle_;
};

class THighlightString : public THighlight {
 public:
  // The quote is the pattern's first byte; the pattern itself is not kept.
  THighlightString(const AnsiText& pattern, TTag openTag, TTag closeTag);
  TPos MatchLength() const override { return StringLength; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  bool NeedsNeedle() const override { return true; }
  std::vector<std::string_view> Needles() const override { return {needle_}; }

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
  TPos MatchLength() const override { return CommentLength; }
  bool FindMatch(const AnsiText& line, TPos from) override;
  bool FindMatchIn(const TLineScan& scan, TPos from) override;
  bool MayMatchIn(const TLineScan& scan) const override;
  // Inside a comment every line holds the rest of it.
  bool NeedsNeedle() const override { return !InComment; }
  void DecorateTo(std::string_view token, AnsiText& out) override;
  void ResetState() override;
  bool InsideToken() const override { return InComment; }
  std::vector<std::string_view> Needles() const override { return {startNeedle_, endNeedle_}; }

  AnsiText StartMark;
  AnsiText EndMark;
  TPos CommentLength = 0;
  bool OpenPending = false;
  bool ClosePending = false;
  bool InComment = false;

 private:
  // What the last probe found, applied by DecorateTo when the match is taken.
  bool foundEndMark_ = false;
  AnsiText startNeedle_;
  AnsiText endNeedle_;
  // Where a search found no end mark on the current line: none lies from
  // noEndFrom_ up to noEndUntil_, so later searches there need not look
  // again (else a long line of start marks, each covered by another token,
  // would be searched to its end once per mark).
  unsigned long noEndSerial_ = 0;
  TPos noEndFrom_ = 0;
  TPos noEndUntil_ = 0;
};

using TRules = std::vector<std::unique_ptr<THighlight>>;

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

// Splits text into lines that end at CR LF, a lone CR or a lone LF; a line
// break at the very end adds no empty line.
std::vector<AnsiText> SplitTextLines(std::string_view text);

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

// The folder of the running executable followed by "dat/".
std::string DataDir();

// Appends the rules of one rule file: its first two lines are the tags, every
// later non-empty line that fits the class gives one rule. Throws TLoadError.
void LoadRuleFile(const TRuleClass& ruleClass, const std::string& path, TRules& rules);

// An ordered list of lines, as the converter reads and fills it.
class TLineList {
 public:
  virtual ~TLineList() = default;
  virtual std::size_t Count() const = 0;
  virtual AnsiText Get(std::size_t i) const = 0;
  virtual void Clear() = 0;
  virtual void Add(const AnsiText& line) = 0;
  virtual void Insert(std::size_t i, const AnsiText& line) = 0;
  void Append(const AnsiText& line) { Add(line); }
};

// A line list held in memory.
class TStringLineList : public TLineList {
 public:
  TStringLineList() = default;
  explicit TStringLineList(std::vector<AnsiText> lines) : lines_(std::move(lines)) {}
  std::size_t Count() const override { return lines_.size(); }
  AnsiText Get(std::size_t i) const override { return lines_.at(i); }
  void Clear() override { lines_.clear(); }
  void Add(const AnsiText& line) override { lines_.push_back(line); }
  void Insert(std::size_t i, const AnsiText& line) override;
  const std::vector<AnsiText>& Lines() const { return lines_; }

 private:
  std::vector<AnsiText> lines_;
};

// The lines of the page around the converted text, with no character set
// declared.
inline constexpr std::array<std::string_view, 6> kDocumentHead = {
    R"(<html lang="ja"><head><style TYPE="text/css"><!--)",
    "pre.code{font-family:monospace;}",
    ".comment{color:#339933;}",
    ".string{color:#993333;}",
    ".reserved{color:#0000ff;font-weight:bold;}",
    "--></style></head><body>",
};
// The head as a page in charset writes it: the first line declares the
// character set, so that a browser never has to guess it. An empty charset
// gives kDocumentHead as it stands.
std::array<AnsiText, 6> DocumentHead(std::string_view charset);
// The name a page declares for text in a code page, given as a locale's
// codeset ("UTF-8", "SHIFT_JIS") or as a code page name ("cp932"): Shift_JIS,
// GBK, EUC-KR or Big5 for the double-byte ones, UTF-8 for "none", UTF-8 and
// ASCII, and any other codeset as it is named.
std::string HtmlCharsetOf(std::string_view codeset);
// The same for the process locale; call setlocale(LC_ALL, "") first.
std::string HtmlCharsetOfLocale();
// Whether name may stand in the meta element as it is: letters, digits and
// "-", "_", ".", ":", at least one.
bool IsCharsetName(std::string_view name);
inline constexpr std::string_view kPreOpen = R"(<pre class="code">)";
inline constexpr std::string_view kPreClose = "</pre>";
inline constexpr std::string_view kDocumentTail = "</body></html>";

class TWordIndex;

// Takes a long line's output before the line is done, so that the whole of it
// need not be held at once.
class TOutputSink {
 public:
  virtual ~TOutputSink() = default;
  // Takes every byte of out (writes it on) and leaves out empty.
  virtual void Drain(AnsiText& out) = 0;
  // Output is handed over once it holds about this many bytes.
  static constexpr std::size_t kDrainAt = 1 << 20;
};

// Holds the rule set and turns lines of SQL into lines of HTML.
class TQorvel {
 public:
  // Loads the rule set from dataDir (ending in "/"). Throws TLoadError when
  // the rule list or a listed rule file cannot be read.
  explicit TQorvel(std::string dataDir = DataDir());
  // Uses rules built by the caller; loads nothing.
  explicit TQorvel(TRules rules);
  virtual ~TQorvel();

  // Escapes every "&", "<" and ">" byte.
  static AnsiText EscapeHtml(const AnsiText& s);
  static void EscapeHtmlTo(std::string_view s, AnsiText& out);
  // One line of SQL to one line of HTML. Multi-line comments carry their
  // state to the next call; BeginConversion starts afresh.
  AnsiText ConvertLine(const AnsiText& line);
  // The same, appended to out.
  void ConvertLineTo(std::string_view line, AnsiText& out);
  // Converts text made of whole lines, each ended by LF, as ConvertLineTo
  // does line by line, and ends every line with eol. Much quicker than a call
  // a line for text of many short lines.
  void ConvertLinesTo(std::string_view lines, std::string_view eol, AnsiText& out);
  // From now on ConvertLineTo and ConvertLinesTo hand what they have
  // appended to out to sink whenever it grows past TOutputSink::kDrainAt,
  // the line still being converted; nullptr (the default) keeps it all in
  // out. ConvertLine and ConvertLines always return whole lines.
  void SetOutputSink(TOutputSink* sink) { sink_ = sink; }
  // Puts every rule outside any comment, as at the start of a text.
  void BeginConversion();
  // Ends a text: appends, in rule order, the CloseTag of every rule whose
  // token the last line left open, so that the page's markup is balanced;
  // out is the last converted line. Puts those rules outside.
  void EndConversion(AnsiText& out);
  // Clears dst and fills it with the converted lines of src, wrapped in a pre
  // element when there is at least one; the last line closes what is open.
  void ConvertLines(const TLineList& src, TLineList& dst);

  const std::string& DataFolder() const { return dataDir_; }
  // Fixed after construction; only this converter's calls move their state.
  TRules Rules;

 private:
  void LoadRules();
  void Prepare();
  // ConvertLineTo's work; padded as for TLineScan::Reset.
  void Convert(std::string_view line, bool padded, AnsiText& out);

  std::string dataDir_;
  TOutputSink* sink_ = nullptr;
  std::unique_ptr<TLineScan> scan_;
  std::unique_ptr<TWordIndex> words_;
  std::string block_;  // ConvertLinesTo's text, padded
  // The rules probed one by one, in list order, with their last answers;
  // the word index answers for the other reserved words at once.
  struct TProbed {
    THighlight* rule;
    std::size_t index;  // place in Rules
    bool found = false;
    TPos start = 0;
    TPos through = 0;  // the answer holds for probes up to here
    TPos base = 0;     // where it was probed
  };
  std::vector<TProbed> probed_;
  std::vector<TProbed*> active_;  // those that may match in the current line
  // Whether every probed rule needs its needle, as NeedsNeedle says; asked
  // again after any of them takes a match, since only that moves their state.
  bool AllNeedNeedles();
  enum class TNeed { Unknown, All, NotAll } need_ = TNeed::Unknown;
};

// The converter in its plain form: every rule probed at every step with
// FindMatch. Slow on purpose; the fast converter is checked against it.
class TReferenceConverter {
 public:
  explicit TReferenceConverter(TRules& rules) : rules_(rules) {}
  AnsiText ConvertLine(const AnsiText& line);
  void BeginConversion();
  void EndConversion(AnsiText& out);
  void ConvertLines(const TLineList& src, TLineList& dst);

 private:
  TRules& rules_;
};

// Reads a file descriptor line by line; lines end at CR LF, a lone CR or a
// lone LF, and a line break at the very end adds no empty line. Lines are
// never cut, whatever their length; memory is bounded by the longest line.
class TLineReader {
 public:
  // bufferSize: bytes asked of each read; small sizes are for tests.
  explicit TLineReader(int fd, std::size_t bufferSize = 1 << 16) : fd_(fd), buf_(bufferSize, '\0') {}
  // Puts the next line into line and returns true, or returns false at the
  // end of the input. Throws std::system_error when reading fails.
  bool Next(AnsiText& line);
  // The same without a copy: line stays valid until the next call.
  bool Next(std::string_view& line);
  // As many whole lines as the last read holds from here on, when each of
  // them ends at a lone LF; lines stays valid until the next call. False,
  // taking nothing, when the next line ends otherwise or goes on past the
  // read: Next takes that one.
  bool NextLines(std::string_view& lines);

 private:
  bool Fill();
  void FindCr();

  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t nextCr_ = 0;  // the first CR at or after pos_, or end_; stale when below pos_
  bool eof_ = false;
  bool skipLf_ = false;  // the last line ended at a CR whose LF may follow
  std::string spill_;    // a line that runs over more than one read
};

// A file written whole or not at all: the bytes go to a temporary file in the
// target's folder, which Commit moves into place. Until then the target is
// untouched, and a writer destroyed without a commit leaves nothing behind.
// Where the file system allows, the temporary file has no name until the
// commit links it in, so that even a killed program leaves nothing.
class TAtomicFile {
 public:
  enum class Mode { Replace, NoReplace };
  // Unnamed: no name until the commit, where the file system allows (else
  // Named); Named: a hidden name in the target's folder from the start.
  enum class Temporary { Unnamed, Named };
  // Throws TFileError (Stage::Create) when the temporary file cannot be made.
  explicit TAtomicFile(std::string path, Temporary temporary = Temporary::Unnamed);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Throws TFileError (Stage::Write).
  void Write(std::string_view data);
  // Makes the file durable and moves it to target, a path in the same folder.
  // Replace gives it the permission bits of the file it replaces (and, run
  // as root, its owner and group). With NoReplace an existing file keeps its
  // place and the call returns false; the written file stays ready for
  // another target. Throws TFileError.
  bool CommitAs(const std::string& target, Mode mode);
  bool Commit(Mode mode) { return CommitAs(path_, mode); }
  const std::string& Path() const { return path_; }
  // The temporary file's name while it has one, for a signal handler to
  // remove; nullptr when it has none.
  const char* TemporaryName() const { return named_ && pending_ ? tempPath_.c_str() : nullptr; }

 private:
  void Sync();
  void CloseFile();
  bool LinkAs(const std::string& target);
  void TakeOwnershipOf(const std::string& target);

  std::string path_;
  std::string dir_;       // the target's folder, ending in "/", or ""
  std::string tempPath_;  // the temporary file's name, when it has one
  int fd_ = -1;
  bool named_ = false;   // made with a name, where no unnamed file could be
  bool pending_ = true;  // the temporary file still exists
  bool synced_ = false;
};

class TFileError : public std::runtime_error {
 public:
  enum class Stage { Create, Write };
  TFileError(Stage stage, std::string path, std::string reason);
  Stage When() const { return stage_; }
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  Stage stage_;
  std::string path_;
  std::string reason_;
};

// Writes all of data to fd, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, std::string_view data);

// The one converter of a running program.
extern std::unique_ptr<TQorvel> Converter;
