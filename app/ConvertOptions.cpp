// qorvel-convert's options (ConvertOptions.h).
#include "ConvertOptions.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DialectGuess.h"
#include "HtmlUnit.h"

namespace {

// Opens the usage text. UsageText adds the options below it from kOptions, so an option is
// described in its table row and not here.
constexpr const char* kSynopsis =
    "Usage: qorvel-convert [options] [-j N] [-o FILE] [INPUT]\n"
    "       qorvel-convert [options] -d OUTDIR [-r] [-j N] INPUT...\n"
    "       qorvel-convert --check-rules [--data DIR | --rules NAME]\n"
    "Converts SQL to a highlighted HTML page. Reads INPUT, or standard input when\n"
    "INPUT is absent or \"-\"; writes standard output, or FILE with -o. With -d,\n"
    "converts every INPUT to OUTDIR/NAME.html, NAME being its file name without\n"
    "its last extension.\n"
    "\n";

// Keys of the options that have no short letter: above every byte.
enum : int {
  // The tests for key < 256 in UsageText and ParseOptions decide whether an option has a letter. A
  // key added here must stay at 256 or above, or it would be cast to a char and offered as a short
  // option.
  kData = 256,
  kRules,
  kCodepage,
  kCharset,
  kFragment,
  kEol,
  kCheckRules,
  kVersion,
  kFormat,
  kInlineCss,
  kLineNumberStart,
  kListStyles,
  kPrintStyle,
};

// One row feeds the usage, getopt_long's two tables and the refusals, so a new option needs its
// row here and its case in ParseOptions. A row with a value must also have needs, which Refusal
// appends to its message, and a row without a name must have a letter, which Spelling falls back
// on.
struct TOptionEntry {
  const char* name;   // the long name, or nullptr
  int key;            // the short letter, or a key above
  const char* value;  // the value's name in the usage; nullptr for none
  const char* needs;  // what a missing value is told as
  const char* help;   // lines of the usage, split at '\n'
};

// Every option, in the order of the usage.
constexpr TOptionEntry kOptions[] = {
    {"data", kData, "DIR", "a folder", "load the rule set from DIR instead of dat/ beside the program"},
    {"rules", kRules, "NAME", "the name of a rule set",
     "load the rule set rules/NAME beside the program (postgresql,\n"
     "mysql, sqlserver, oracle, inline); --rules list lists them;\n"
     "--rules auto: for each INPUT, the set of rules/ its first\n"
     "64 KiB point to (a dump's header, backticks, \"::\" casts...),\n"
     "else dat/"},
    {"codepage", kCodepage, "NAME", "a name",
     "cp932, cp936, cp949, cp950 or none, instead of the locale's;\n"
     "auto: the one an INPUT that is not UTF-8 reads whole in"},
    {"charset", kCharset, "NAME", "a name",
     "the character set the page declares, instead of the code\n"
     "page's (Shift_JIS, GBK, EUC-KR, Big5 or UTF-8); none\n"
     "declares none"},
    {"fragment", kFragment, nullptr, nullptr, "write only the pre block, without the page around it"},
    {"eol", kEol, "lf|crlf", "lf or crlf", "end every output line with LF (default) or CR LF"},
    {"line-numbers", 'n', nullptr, nullptr,
     "number the lines beside the code (copying the code does not\ntake the numbers)"},
    {"line-number-start", kLineNumberStart, "N", "a number", "with -n: the first line's number (default 1)"},
    {"highlight-lines", 'H', "LIST", "a list of lines", "mark these input lines (3,5-7) with a background"},
    {"style", 's', "NAME", "a name (--list-styles lists them)",
     "the page's colours: default, accessible, dark or auto\n(follows the reader's light or dark "
     "preference)"},
    {"list-styles", kListStyles, nullptr, nullptr, "list the styles"},
    {"print-style", kPrintStyle, nullptr, nullptr, "print the style sheet of -s (with -n, -H) and stop"},
    {"title", 'T', "TEXT", "a text", "the page's title"},
    {"tabs", 't', "N", "a width", "expand tabs to columns of N (1 to 64)"},
    {"format", kFormat, "html|rtf", "html or rtf",
     "write the page (html, the default) or an RTF document of its\n"
     "text, colours and weights (rtf; with -d, OUTDIR/NAME.rtf)"},
    {"inline-css", kInlineCss, nullptr, nullptr,
     "write style attributes in place of the classes the page's\nstyle sheet defines"},
    {nullptr, 'o', "FILE", "a file name",
     "write FILE whole, or leave it untouched on failure; \"-o -\"\n"
     "writes standard output"},
    {nullptr, 'd', "OUTDIR", "a folder", "convert each INPUT to a page in OUTDIR, each written whole"},
    {nullptr, 'r', nullptr, nullptr, "with -d: walk INPUT folders for *.sql, keeping their layout"},
    {nullptr, 'j', "N", "a number",
     "with -d: convert N files at a time (default: the number of\n"
     "processors); with one INPUT of 2 MiB or more: convert it on\n"
     "up to N threads at once (default: one fewer, at most 8)"},
    {"check-rules", kCheckRules, nullptr, nullptr,
     "check the rule set (--data DIR, --rules NAME, or dat/)\n"
     "instead of converting: each problem as FILE:LINE:\n"
     "error|warning: ..."},
    {"quiet", 'q', nullptr, nullptr, "show no progress line on a terminal"},
    {"verbose", 'v', nullptr, nullptr, "tell on standard error which rule set converts each INPUT\nand why"},
    {"version", kVersion, nullptr, nullptr, "show the version"},
    {"help", 'h', nullptr, nullptr, "show this help"},
};

// Finds a row by the key that getopt_long returns or leaves in optopt. The pointer is into the
// constant table and stays valid; nullptr means that no option has this key, as for an unknown
// letter.
const TOptionEntry* EntryOf(int key) {
  for (const TOptionEntry& entry : kOptions) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// How the usage and the messages name an option: "-o" or "--data".
std::string Spelling(const TOptionEntry& entry) {
  // The long name wins where there are both: 'n' is told as "--line-numbers", while 'o', which has
  // no name, is told as "-o".
  return entry.name != nullptr ? std::string("--") + entry.name
                               : std::string{'-', static_cast<char>(entry.key)};
}

// Each option becomes a label and its help, the help set in a column of its own. The label shows
// what the row has: "  -n, --line-numbers", "  --data DIR" or "  -o FILE".
std::string UsageText() {
  std::string text = kSynopsis;
  constexpr std::size_t kColumn = 19;
  for (const TOptionEntry& entry : kOptions) {
    std::string label = "  ";
    if (entry.key < 256) label += std::string{'-', static_cast<char>(entry.key)};
    if (entry.key < 256 && entry.name != nullptr) label += ", ";
    if (entry.name != nullptr) label += std::string("--") + entry.name;
    if (entry.value != nullptr) label += std::string(" ") + entry.value;
    const std::string help = entry.help;
    std::size_t start = 0;
    // Takes the help one line at a time. A missing '\n' is clamped to the end of the text, and
    // start then lands one past it, which ends the loop: for "a\nb", end is 1, then 3, and start
    // becomes 4 with a size of 3.
    for (bool first = true; start <= help.size(); first = false) {
      const std::size_t end = std::min(help.find('\n', start), help.size());
      std::string line = first ? label : "";
      // Pads to the column, which leaves at least two spaces after a label. Lines after the first
      // have no label and become 19 spaces.
      line.resize(line.size() + 2 > kColumn ? line.size() + 2 : kColumn, ' ');
      // A label of up to 17 characters shares its line with the help: "  --codepage NAME" is 17
      // and just fits. "  -s, --style NAME" is 18, so it gets a line to itself and the help starts
      // on the next one.
      if (first && label.size() + 2 > kColumn) {
        text += label + "\n";
        line.assign(kColumn, ' ');
      }
      text += line + help.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  return text;
}

// The rule sets beside the program, one name a line.
int ListRuleSets() {
  std::string text;
  for (const std::string& name : RuleSetsIn(RuleSetsDir())) text += name + "\n";
  return PrintAndExit(text);
}

// 1, after a message naming the sets there are, when rules/NAME is none of
// them.
std::optional<int> UnknownRuleSet(const std::string& dir, const std::string& name) {
  // A set is a folder of rules/ whose entry is a file: asked of that file
  // alone, since the folder is listed only to name the sets there are.
  const std::string entry = dir + name + "/__entry.txt";
  struct stat st {};
  const bool found = stat(entry.c_str(), &st) == 0;
  if (found && S_ISREG(st.st_mode)) return std::nullopt;
  // errno means something only after a failed stat. An entry that exists but is no regular file is
  // told as EISDIR, whatever kind it is. The value is saved now because listing the sets below may
  // change errno.
  const int err = found ? EISDIR : errno;
  std::string names;
  for (const std::string& k : RuleSetsIn(dir)) names += (names.empty() ? "" : ", ") + k;
  std::fprintf(stderr, "qorvel-convert: no rule set %s (%s: %s); the sets are: %s\n", name.c_str(),
               entry.c_str(), std::strerror(err), names.empty() ? "none" : names.c_str());
  // Not the 2 of BadUsage: the command line was well formed and no usage is printed.
  return 1;
}

// The built-in styles, a name and what it looks like a line.
int ListStyles() {
  std::string text;
  for (const TStyle& style : Styles()) {
    // Lines the descriptions up at column 12: "accessible" gets two spaces, "dark" eight. A style
    // name must not be longer than 12 characters, since the subtraction is unsigned and would wrap
    // to a huge count.
    text += std::string(style.name) + std::string(12 - style.name.size(), ' ') +
            std::string(style.description) + "\n";
  }
  return PrintAndExit(text);
}

// A whole decimal number from low to high, digits only.
std::optional<std::uint64_t> Number(const std::string& text, std::uint64_t low, std::uint64_t high) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars takes no sign and no leading space, and reports a value too large for 64 bits
  // through ec. It stops at the first character that is no digit, so the test on end is what
  // refuses "12x".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < low || n > high) {
    return std::nullopt;
  }
  return n;
}

// What getopt_long refused: the word, an unknown option, one that needs a
// value or one given a value it does not take.
std::string Refusal(int got, const char* word) {
  // getopt_long leaves the key of the refused option in optopt, for long names as well, and 0 when
  // a long name is unknown or ambiguous. The cases below are told apart by that.
  const TOptionEntry* entry = EntryOf(optopt);
  // ':' comes back only because the short option string starts with ':'. "--data" as the last word
  // gives "--data needs a folder".
  if (got == ':' && entry != nullptr) return Spelling(*entry) + " needs " + entry->needs;
  // The case of "--fragment=x": the option is known and takes no value, yet the word has a '='.
  if (entry != nullptr && entry->value == nullptr && entry->name != nullptr &&
      std::strchr(word, '=') != nullptr) {
    return Spelling(*entry) + " takes no value";
  }
  if (optopt != 0) return std::string("unknown option -") + static_cast<char>(optopt);
  // A long option: unknown, or the start of more than one name.
  const std::string given(word, std::strcspn(word, "="));
  std::string matches;
  for (const TOptionEntry& s : kOptions) {
    // given still has its two dashes, so the comparison skips them. "--=x" leaves nothing after
    // them, and an empty start would match every name. "--line" matches both --line-numbers and
    // --line-number-start.
    if (s.name != nullptr && given.size() > 2 &&
        std::strncmp(s.name, given.c_str() + 2, given.size() - 2) == 0) {
      matches += (matches.empty() ? "" : ", ") + Spelling(s);
    }
  }
  // Option names hold no comma, so a comma in the list means at least two matches.
  if (matches.find(',') != std::string::npos) return "option " + given + " is ambiguous: " + matches;
  return "unknown option " + given;
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for a negative char, which bytes
  // above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Checks what the options say together, and settles the page's form.
std::optional<int> CheckTogether(TOptions& opt, bool data, bool rules) {
  // Checked after the whole command line is read, so --line-number-start may stand before or after
  // -n.
  if (opt.firstNumber) {
    if (!opt.page.look.lineNumbers) return BadUsage("--line-number-start goes with -n");
    opt.page.look.firstNumber = *opt.firstNumber;
  }
  if (opt.page.form == TPageForm::Rtf) {
    if (opt.inlineCss) return BadUsage("--inline-css goes with --format html");
    if (opt.page.fragment) return BadUsage("--fragment goes with --format html: an RTF document is whole");
    // An explicit "--eol lf" passes, since only the resulting line end is tested.
    if (opt.page.lineEnd != TLineEnd::Lf) return BadUsage("--eol crlf goes with --format html");
  } else if (opt.inlineCss) {
    // --format and --inline-css both bear on form. The switch is kept in a flag until here, so
    // that neither undoes the other by coming later.
    opt.page.form = TPageForm::InlineCss;
  }
  if (data && rules) return BadUsage("--data and --rules do not go together: each names the rule set");
  if (opt.checkRules && (opt.outDir || opt.output || !opt.inputs.empty())) {
    return BadUsage("--check-rules takes no INPUT, -o or -d");
  }
  // With --rules auto the set depends on an input, and a check has no input to choose by.
  if (opt.checkRules && opt.guess)
    return BadUsage("--check-rules checks one rule set: --rules NAME or --data DIR");
  if (opt.outDir) {
    if (opt.output) return BadUsage("-o and -d do not go together");
    if (opt.inputs.empty()) return BadUsage("-d needs at least one INPUT");
    for (const std::string& input : opt.inputs) {
      if (input == "-") return BadUsage("-d takes files and folders, not standard input");
    }
    // The name was lowercased when read, so "AUTO" is caught too; an option that was not given
    // compares unequal.
    if (opt.codepage == "auto")
      return BadUsage("--codepage auto goes with one INPUT: name the code page with -d");
  } else {
    if (opt.recurse) return BadUsage("-r goes with -d");
    if (opt.inputs.size() > 1) return BadUsage("more than one INPUT (use -d OUTDIR for many)");
  }
  return std::nullopt;
}

}  // namespace

// The result of fputs is not needed: text may still sit in the buffer, so fflush and ferror
// together show whether it was all written. A full disk thus gives 1.
int PrintAndExit(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// Returns its code so that a caller can report and leave in one statement. message comes without a
// newline; one is added before the usage.
int BadUsage(const std::string& message) {
  std::fprintf(stderr, "qorvel-convert: %s\n%s", message.c_str(), UsageText().c_str());
  return 2;
}

// Builds getopt_long's tables from kOptions, checks each value as its option is met, then leaves
// the combinations to CheckTogether. Options act in order: --help ends the run at once, but a bad
// option before it is refused first. When a code is returned, opt may be partly filled.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& opt) {
  // ':' first: a missing value is told apart from an unknown option.
  std::string shortOptions = ":";
  std::vector<option> longOptions;
  for (const TOptionEntry& entry : kOptions) {
    // A letter is followed by ':' when it takes a value. The table gives ":nH:s:T:t:o:d:rj:qvh".
    if (entry.key < 256) {
      shortOptions += static_cast<char>(entry.key);
      if (entry.value != nullptr) shortOptions += ':';
    }
    if (entry.name != nullptr) {
      // With a null flag, getopt_long returns the key itself, so "-n" and "--line-numbers" reach
      // the same case.
      longOptions.push_back(
          {entry.name, entry.value != nullptr ? required_argument : no_argument, nullptr, entry.key});
    }
  }
  // getopt_long finds the end of the array by this all-zero entry.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  // dataDir alone cannot show which options were given, as both write it and --rules auto names no
  // folder, so CheckTogether gets these two flags.
  bool data = false;
  bool rules = false;
  // Keeps getopt_long from printing its own messages; Refusal words them instead.
  opterr = 0;
  for (;;) {
    const int key = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
    if (key == -1) break;
    const std::string v = optarg != nullptr ? optarg : "";
    switch (key) {
      case 'h':
        return PrintAndExit(UsageText());
      case kVersion:
        return PrintAndExit("qorvel-convert " QORVEL_VERSION "\n");
      case kData:
        if (v.empty()) return BadUsage("--data needs a folder, not an empty name");
        // The folder is kept with a trailing slash, as --rules does below: "dat" becomes "dat/",
        // and "dat/" stays. back() needs the test for an empty value above.
        opt.dataDir = v.back() == '/' ? v : v + "/";
        data = true;
        break;
      case kRules:
        // Without '/' and '.', a name can only be a single folder directly under the rule sets'
        // folder; "../x" is refused before any path is built from it.
        if (v.empty() ||
            v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
                std::string::npos) {
          return BadUsage("--rules takes the name of a rule set (letters, digits, \"_\", \"-\"), or list");
        }
        if (v == "list") return ListRuleSets();
        // Both fields are set anew each time, so with --rules given twice the last one counts and
        // nothing of the first remains.
        opt.guess = v == "auto";
        opt.dataDir = "";
        if (!opt.guess) {
          const std::string dir = RuleSetsDir();
          if (const std::optional<int> unknown = UnknownRuleSet(dir, v)) return unknown;
          opt.dataDir = dir + v + "/";
        }
        rules = true;
        break;
      case kCodepage:
        // Only the case is changed here; the name is not checked against the known code pages.
        opt.codepage = Lower(v);
        break;
      case kCharset:
        if (!IsCharsetName(v)) {
          return BadUsage(
              "--charset takes a name of letters, digits, \"-\", \"_\", \".\" and \":\", or none");
        }
        opt.charset = v == "none" ? "" : v;
        break;
      case kFragment:
        opt.page.fragment = true;
        break;
      case kEol:
        if (v != "lf" && v != "crlf") return BadUsage("--eol takes lf or crlf");
        opt.page.lineEnd = v == "lf" ? TLineEnd::Lf : TLineEnd::CrLf;
        break;
      case 'n':
        opt.page.look.lineNumbers = true;
        break;
      case kLineNumberStart: {
        const std::optional<std::uint64_t> n = Number(v, 0, kMaxFirstNumber);
        if (!n)
          return BadUsage("--line-number-start takes a number from 0 to " + std::to_string(kMaxFirstNumber));
        // Held outside page.look until CheckTogether has seen whether -n was given.
        opt.firstNumber = *n;
        break;
      }
      case 'H': {
        std::optional<TLineSet> lines = TLineSet::Parse(v);
        if (!lines) return BadUsage("--highlight-lines takes line numbers from 1 and ranges, such as 3,5-7");
        // A second -H replaces the first list; the two are not joined.
        opt.page.look.marked = std::move(*lines);
        break;
      }
      case 's':
        opt.page.look.style = FindStyle(v);
        if (opt.page.look.style == nullptr)
          return BadUsage("unknown style " + v + " (--list-styles lists them)");
        break;
      case kListStyles:
        return ListStyles();
      case kPrintStyle:
        // Only noted, unlike --list-styles, because -s, -n and -H may still follow and change the
        // sheet.
        opt.printStyle = true;
        break;
      case 'T':
        if (v.find_first_of("\r\n") != std::string::npos) return BadUsage("--title takes a text on one line");
        opt.page.look.title = v;
        break;
      case 't': {
        const std::optional<std::uint64_t> n = Number(v, 1, kMaxTabWidth);
        if (!n) return BadUsage("--tabs takes a width from 1 to " + std::to_string(kMaxTabWidth));
        // The cast loses nothing, as Number has already held the value to kMaxTabWidth.
        opt.page.look.tabWidth = static_cast<unsigned>(*n);
        break;
      }
      case kFormat:
        if (v != "html" && v != "rtf") return BadUsage("--format takes html or rtf");
        opt.page.form = v == "rtf" ? TPageForm::Rtf : TPageForm::Html;
        break;
      case kInlineCss:
        opt.inlineCss = true;
        break;
      case 'o':
        if (v.empty()) return BadUsage("-o needs a file name");
        opt.output = v;
        break;
      case 'd':
        if (v.empty()) return BadUsage("-d needs a folder");
        opt.outDir = v;
        break;
      case 'r':
        opt.recurse = true;
        break;
      case 'j': {
        const std::optional<std::uint64_t> n = Number(v, 1, 4096);
        if (!n) return BadUsage("-j takes a number from 1 to 4096");
        // Left unset without -j, so that the default can be told from a number the user gave.
        opt.jobs = static_cast<unsigned>(*n);
        break;
      }
      case kCheckRules:
        opt.checkRules = true;
        break;
      case 'q':
        opt.quiet = true;
        break;
      case 'v':
        opt.verbose = true;
        break;
      default:
        // After a long option getopt_long has stepped past the refused word, so it is at optind -
        // 1. Short letters are named from optopt and do not depend on the word.
        return BadUsage(Refusal(key, argv[optind - 1]));
    }
  }
  // The GNU getopt_long moves words that are no options to the end of argv, keeping their order,
  // so inputs may stand between options. Setting POSIXLY_CORRECT makes it stop at the first such
  // word instead.
  for (int i = optind; i < argc; ++i) opt.inputs.push_back(argv[i]);
  return CheckTogether(opt, data, rules);
}
