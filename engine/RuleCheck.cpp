// The rule-set check (RuleCheck.h): the entry file's lines as the loader reads
// them, then each rule file's tags and patterns against what its kind can
// match on an escaped line.
#include "RuleCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "RuleLoader.h"

namespace {

using TSeverity = TRuleFinding::TSeverity;

// Bytes shown as they are, control bytes as \xNN.
std::string Shown(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be negative, pass the test below as a control
    // byte and index kHex below zero. Such bytes are shown unchanged; a tab becomes \x09.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Two words give "A and B", three give "A, B and C".
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

// The first byte of text that can never stand in an escaped line as it is:
// "<", ">", or an "&" that starts none of the entities escaping writes.
std::string RawMarkupIn(std::string_view text) {
  // Only the first offending byte is reported, and an empty result means there is none. A mark
  // "<=" is reported because the line holds "&lt;=", while "&lt;=" passes: its "&" begins an
  // entity.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!IsEscaped(b)) continue;
    if (b == '&' && std::any_of(kEscapedByteList.begin(), kEscapedByteList.end(),
                                [&](unsigned char e) { return text.substr(i).rfind(EntityOf(e), 0) == 0; })) {
      continue;
    }
    const std::string entity(EntityOf(b));
    return "\"" + std::string(1, text[i]) + "\" stands in the escaped line as " + entity + ": write " +
           entity;
  }
  return "";
}

// The elements markup opens and closes, in order: "b" for <b ...>, "/b" for
// </b>; comments, void elements and self-closed tags left out.
std::vector<std::string> Elements(std::string_view markup) {
  static constexpr std::string_view kVoid[] = {"area", "br",    "col",  "embed", "hr",
                                               "img",  "input", "link", "meta",  "wbr"};
  std::vector<std::string> out;
  // An unfinished comment or a "<" without a later ">" ends the scan, and what was collected so
  // far is still returned.
  for (std::size_t i = markup.find('<'); i != std::string_view::npos; i = markup.find('<', i + 1)) {
    if (markup.substr(i, 4) == "<!--") {
      // Moving i to the comment's end hides any tags written inside it.
      i = markup.find("-->", i);
      if (i == std::string_view::npos) break;
      continue;
    }
    const std::size_t close = markup.find('>', i);
    if (close == std::string_view::npos) break;
    std::size_t j = i + 1;
    const bool end = j < close && markup[j] == '/';
    if (end) ++j;
    std::string name;
    while (j < close && (std::isalnum(static_cast<unsigned char>(markup[j])) || markup[j] == '-')) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(markup[j++])));
    }
    // No name follows the "<", as in "<!DOCTYPE>", so there is nothing to pair.
    if (name.empty()) continue;
    const bool selfClosed = markup[close - 1] == '/';
    // Only opening tags are dropped here. A closing tag of a void element, such as </br>, stays in
    // the list, and Walk then reports it as closing something that is not open.
    if (!end && (selfClosed || std::find(std::begin(kVoid), std::end(kVoid), name) != std::end(kVoid)))
      continue;
    out.push_back(end ? "/" + name : name);
  }
  return out;
}

// One pass over a rule set. Each entry line is followed at once by the check of the file it names,
// so findings stand in the order the loader would meet their causes. An object serves for one Run,
// which moves the report out.
class TChecker {
 public:
  explicit TChecker(std::string dataDir) : dataDir_(std::move(dataDir)) {}

  TRuleSetReport Run() {
    const std::string entryPath = dataDir_ + "__entry.txt";
    std::string entry;
    try {
      entry = ReadRuleSetFile(TLoadError::Kind::RuleList, entryPath);
    } catch (const TLoadError& e) {
      // Without the list there is nothing further to check, so this is the report's only finding.
      Add(TSeverity::Error, entryPath, 0, "cannot read the rule list: " + e.Reason());
      return std::move(report_);
    }
    std::size_t lineNo = 0;
    for (const AnsiText& line : EntryLines(entry)) {
      // Counted for blank lines too, so that the number is the line's place in the file, from 1.
      ++lineNo;
      CheckEntryLine(entryPath, lineNo, line);
    }
    // Files are counted once they have been read, so this also appears when entries exist but each
    // of them failed.
    if (report_.files == 0)
      Add(TSeverity::Warning, entryPath, 0, "lists no rule file: nothing is highlighted");
    return std::move(report_);
  }

 private:
  void Add(TSeverity severity, const std::string& path, std::size_t line, std::string message) {
    report_.findings.push_back({severity, path, line, std::move(message)});
  }

  // Takes the same steps as TQorvel::LoadRules, but reports each line that the loader passes over
  // in silence. A file that exists but cannot be read makes the loader throw; here it is one more
  // finding and the check goes on with the next entry.
  void CheckEntryLine(const std::string& entryPath, std::size_t lineNo, const AnsiText& line) {
    const std::vector<AnsiText> fields = SplitFields(line);
    // A blank line has no fields and is no mistake.
    if (fields.empty()) return;
    if (fields.size() != 2) {
      Add(TSeverity::Error, entryPath, lineNo,
          std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
              ": an entry is a kind and a file name (quote a name with blanks or commas); the line is "
              "ignored");
      return;
    }
    const TRuleClass* ruleClass = RuleClassOf(fields[0]);
    if (ruleClass == nullptr) {
      const std::vector<std::string_view> kinds = RuleKinds();
      const AnsiText upper = FoldUpper(fields[0]);
      // RuleClassOf compares case, so "string" is unknown although its folded form STRING is in
      // the list; the message then names the right spelling instead of all kinds.
      const bool wrongCase = std::find(kinds.begin(), kinds.end(), upper) != kinds.end();
      Add(TSeverity::Error, entryPath, lineNo,
          "unknown kind " + Shown(fields[0]) +
              (wrongCase ? ": kinds are written in upper case (" + upper + ")"
                         : ": the kinds are " + Joined(kinds)) +
              "; the line is ignored");
      return;
    }
    const std::string path = RuleFilePath(dataDir_, fields[1]);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      Add(TSeverity::Error, entryPath, lineNo,
          Shown(fields[1]) + ": " + std::strerror(errno) + " (" + path + "); the line is ignored");
      return;
    }
    // stat follows symbolic links, so a link to a regular file passes and a link to a folder is
    // reported as a folder.
    if (!S_ISREG(st.st_mode)) {
      Add(TSeverity::Error, entryPath, lineNo,
          Shown(fields[1]) + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file") +
              "; the line is ignored");
      return;
    }
    std::vector<AnsiText> lines;
    try {
      lines = RuleFileLines(ReadRuleSetFile(TLoadError::Kind::RuleFile, path));
    } catch (const TLoadError& e) {
      Add(TSeverity::Error, entryPath, lineNo, Shown(fields[1]) + " cannot be read: " + e.Reason());
      return;
    }
    // Counted only after a successful read, which Run's warning about an empty rule set relies on.
    ++report_.files;
    CheckRuleFile(*ruleClass, path, lines);
  }

  void CheckRuleFile(const TRuleClass& ruleClass, const std::string& path,
                     const std::vector<AnsiText>& lines) {
    // A file that is too short gets this error and then also the warning about having no pattern.
    if (lines.size() < 2) {
      Add(TSeverity::Error, path, 0, "a rule file begins with two lines, the opening and the closing markup");
    } else {
      CheckTags(path, lines[0], lines[1]);
    }
    std::size_t patterns = 0;
    for (std::size_t k = 2; k < lines.size(); ++k) {
      // The loader skips empty lines as well, so they are neither patterns nor faults.
      if (lines[k].empty()) continue;
      // Counted before the pattern is judged: a file whose patterns are all rejected has errors of
      // its own and needs no warning that it has none.
      ++patterns;
      CheckPattern(ruleClass, path, k + 1, lines[k]);
    }
    if (patterns == 0) Add(TSeverity::Warning, path, 0, "no pattern: the file gives no rule");
  }

  // Walks both markups with one stack, as if a token with no text stood between them. "<b><i>"
  // with "</i></b>" leaves it empty; with "</b></i>" the second walk stops at </b>, since <i> is
  // innermost.
  void CheckTags(const std::string& path, const AnsiText& openTag, const AnsiText& closeTag) {
    std::vector<std::string> open;
    // After a failed walk the stack no longer tells what is open, so going on would only report
    // consequences of the first mistake.
    if (!Walk(path, 1, openTag, open) || !Walk(path, 2, closeTag, open)) return;
    if (!open.empty()) {
      Add(TSeverity::Error, path, 2,
          "the closing markup leaves <" + open.back() + "> of the opening markup open");
    }
  }

  // Follows the elements of the markup on line 1 (opening) or 2 (closing),
  // with those still open; false after reporting one that closes another.
  bool Walk(const std::string& path, std::size_t line, const AnsiText& markup,
            std::vector<std::string>& open) {
    const std::string which = line == 1 ? "the opening markup" : "the closing markup";
    for (const std::string& e : Elements(markup)) {
      // Elements returns no empty names, so the first byte can be read.
      if (e[0] != '/') {
        open.push_back(e);
      } else if (!open.empty() && open.back() == e.substr(1)) {
        open.pop_back();
      } else {
        Add(TSeverity::Error, path, line,
            which + " closes <" + e + ">" +
                (open.empty() ? ", which nothing has opened" : " while <" + open.back() + "> is open"));
        return false;
      }
    }
    return true;
  }

  void CheckPattern(const TRuleClass& ruleClass, const std::string& path, std::size_t lineNo,
                    const AnsiText& p) {
    const std::string_view kind = ruleClass.Keyword;
    const auto error = [&](const std::string& message) { Add(TSeverity::Error, path, lineNo, message); };
    const auto warning = [&](const std::string& message) { Add(TSeverity::Warning, path, lineNo, message); };
    // This is the loader's own test, so what is rejected here is exactly what gives no rule there.
    // LINECOMMENT, WORD and KEYWORD accept any line, which leaves just the three newer kinds for
    // the last branch.
    if (!ruleClass.Accepts(p)) {
      if (kind == "STRING") {
        error(Shown(p) + " has " + std::to_string(p.size()) +
              " bytes: a STRING pattern is exactly one byte, the quote; the line is skipped");
      } else if (kind == "MULTICOMMENT") {
        error(Shown(p) + " has no comma: a MULTICOMMENT pattern is START,END; the line is skipped");
      } else {
        error(Shown(p) + ": " + NewerKindError(kind, p) + "; the line is skipped");
      }
      return;
    }
    ++report_.rules;
    // The newer kinds take their marks as the SQL spells them.
    if (kind == "QUOTED" || kind == "LINEMARK" || kind == "DATABLOCK") {
      const std::string doubt = kind == "QUOTED" ? THighlightQuoted::PatternWarning(p) : "";
      if (!doubt.empty()) warning(doubt);
      CheckRepeated(kind, p, path, lineNo, warning);
      return;
    }
    std::vector<std::pair<std::string, AnsiText>> marks;  // what the rule searches for, named
    if (kind == "MULTICOMMENT") {
      // Accepts has made sure of a comma. The first one splits, as in the rule's constructor, so
      // "a,b,c" has the end mark "b,c".
      const std::size_t comma = p.find(',');
      marks = {{"start mark", p.substr(0, comma)}, {"end mark", p.substr(comma + 1)}};
      if (marks[0].second.empty()) error("empty start mark: the rule never matches");
      if (marks[1].second.empty()) error("empty end mark: a comment it opens never ends");
    } else {
      marks = {{"pattern", p}};
    }
    for (const auto& [what, mark] : marks) {
      const std::string raw = RawMarkupIn(mark);
      if (!raw.empty()) error("the " + what + " " + Shown(mark) + " never matches: " + raw);
      if (mark.find('\0') != AnsiText::npos)
        warning("the " + what + " holds a NUL byte: only the part before it is matched");
    }
    if ((kind == "WORD" || kind == "KEYWORD") && !p.empty()) {
      // The bytes that a word of this kind should not have at its edges. The rule wants a boundary
      // outside the word too, so for WORD a pattern "(X" needs a delimiter before its own
      // parenthesis.
      const auto excluded = [&](unsigned char b) {
        return kind == "WORD" ? IsDelimiter(b) : !IsSqlWordByte(b);
      };
      for (const auto& [end, b] :
           {std::pair<std::string, unsigned char>{"starts", p.front()}, {"ends", p.back()}}) {
        if (!excluded(b)) continue;
        const std::string side = end == "starts" ? "before" : "after";
        warning(Shown(p) + " " + end + " with " + Shown(std::string(1, static_cast<char>(b))) +
                (kind == "WORD"
                     ? ": a WORD needs a blank, tab, parenthesis or semicolon " + side +
                           " it, so this one matches only beside two of them"
                     : ", no byte of an SQL word: a KEYWORD is matched as a whole word, so this one matches "
                       "only where another byte of no word stands " +
                           side + " it"));
        // One warning a pattern is enough, even if both edges are affected.
        break;
      }
    }
    CheckRepeated(kind, p, path, lineNo, warning);
  }

  // Called only for a pattern that Accepts refused, so the text is never empty; DATABLOCK is what
  // remains after the two tests.
  static std::string NewerKindError(std::string_view kind, const AnsiText& p) {
    if (kind == "QUOTED") return THighlightQuoted::PatternError(p);
    if (kind == "LINEMARK") return THighlightLineMark::PatternError(p);
    return THighlightDataBlock::PatternError(p);
  }

  template <class Warn>
  void CheckRepeated(std::string_view kind, const AnsiText& p, const std::string& path, std::size_t lineNo,
                     const Warn& warning) {
    // A pattern met again never takes a token: at the same place the first
    // one wins.
    const auto key = std::make_pair(std::string(kind), kind == "STRING" ? p : FoldUpper(p));
    // emplace leaves an existing entry alone, so a third copy is also reported against the first.
    const auto [it, fresh] = first_.emplace(key, std::make_pair(path, lineNo));
    if (!fresh) {
      warning(Shown(p) + " is listed twice (first at " + it->second.first + ":" +
              std::to_string(it->second.second) + "): this one never takes a token");
    }
  }

  // File names are appended to it directly, so it must end with its separator.
  std::string dataDir_;
  TRuleSetReport report_;
  // Where each pattern was first met. It is kept across rule files, so a file listed twice under
  // one kind has each of its accepted patterns reported.
  std::map<std::pair<std::string, AnsiText>, std::pair<std::string, std::size_t>> first_;
};

}  // namespace

std::size_t TRuleSetReport::Count(TRuleFinding::TSeverity severity) const {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [&](const TRuleFinding& f) { return f.severity == severity; }));
}

// A new checker each time, since first_ and the report belong to a single run.
TRuleSetReport CheckRuleSet(const std::string& dataDir) { return TChecker(dataDir).Run(); }

// Gives "path:3: error: message", or "path: warning: message" when the line is 0.
std::string FindingText(const TRuleFinding& finding) {
  return finding.path + (finding.line > 0 ? ":" + std::to_string(finding.line) : "") +
         (finding.severity == TRuleFinding::TSeverity::Error ? ": error: " : ": warning: ") + finding.message;
}
