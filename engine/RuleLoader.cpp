// Loading a rule set: the entry file and its rule files (RuleLoader.h).
#include "RuleLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Converter.h"

namespace {

template <class Rule>
std::unique_ptr<THighlight> Construct(const AnsiText& pattern, const TTag& openTag, const TTag& closeTag) {
  return std::make_unique<Rule>(pattern, openTag, closeTag);
}

bool AnyLine(const AnsiText&) { return true; }
bool OneByte(const AnsiText& p) { return p.size() == 1; }
bool HasComma(const AnsiText& p) { return p.find(',') != AnsiText::npos; }
template <class Rule>
bool Fits(const AnsiText& p) {
  return Rule::PatternError(p).empty();
}

constexpr TRuleClass kRuleClasses[] = {
    {"MULTICOMMENT", HasComma, Construct<THighlightMultiComment>},
    {"LINECOMMENT", AnyLine, Construct<THighlightComment>},
    {"STRING", OneByte, Construct<THighlightString>},
    {"WORD", AnyLine, Construct<THighlightReserved>},
    {"KEYWORD", AnyLine, Construct<THighlightKeyword>},
    {"QUOTED", Fits<THighlightQuoted>, Construct<THighlightQuoted>},
    {"LINEMARK", Fits<THighlightLineMark>, Construct<THighlightLineMark>},
    {"DATABLOCK", Fits<THighlightDataBlock>, Construct<THighlightDataBlock>},
};

bool IsBlank(unsigned char b) { return b >= 0x01 && b <= 0x20; }

}  // namespace

std::string ReadRuleSetFile(TLoadError::Kind kind, const std::string& path) {
  // Non-blocking, so that opening a FIFO cannot wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw TLoadError(kind, path, std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    close(fd);
    throw TLoadError(kind, path, dir ? std::strerror(EISDIR) : "not a regular file");
  }
  std::string data;
  // The file's size, read whole in one piece of memory (a file that grows
  // meanwhile still loses nothing).
  data.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      throw TLoadError(kind, path, std::strerror(err));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

// Only regular files count as present: a folder or a FIFO is skipped like a
// missing file, so that nothing can make start-up wait.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string RuleFilePath(const std::string& dataDir, AnsiText name) {
  // Entry files written on Windows separate folders with "\"; a 0x5C that is
  // the second byte of a double-byte character stays as it is.
  for (TPos i = 1; i <= static_cast<TPos>(name.size()); ++i) {
    if (name[i - 1] == '\\' && ByteClassAt(name, i) != TByteClass::Trail) name[i - 1] = '/';
  }
  return dataDir + name;
}

std::vector<AnsiText> EntryLines(std::string_view data) {
  return SplitTextLines(data.substr(0, data.find('\0')));
}

namespace {

// Hands each line of a rule file to take, as RuleFileLines splits them, one
// at a time: a large file's lines are never all held at once.
template <class Take>
void EachRuleFileLine(std::string_view data, Take take) {
  AnsiText line;
  std::size_t i = 0;
  while (i < data.size() && data[i] != '\x1A') {
    std::size_t end = data.find('\n', i);
    if (end == std::string::npos) end = data.size();
    line.clear();
    for (std::size_t j = i; j < end; ++j) {
      if (data[j] != '\r') line += data[j];
    }
    take(line);
    i = end + 1;
  }
}

}  // namespace

std::vector<AnsiText> RuleFileLines(std::string_view data) {
  std::vector<AnsiText> lines;
  EachRuleFileLine(data, [&](const AnsiText& line) { lines.push_back(line); });
  return lines;
}

std::vector<std::string_view> RuleKinds() {
  std::vector<std::string_view> kinds;
  for (const TRuleClass& c : kRuleClasses) kinds.push_back(c.Keyword);
  return kinds;
}

TLoadError::TLoadError(Kind kind, std::string path, std::string reason)
    : std::runtime_error((kind == Kind::RuleList ? "cannot open rule list " : "cannot read rule file ") +
                         path + ": " + reason),
      kind_(kind),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

const TRuleClass* RuleClassOf(std::string_view keyword) {
  for (const TRuleClass& c : kRuleClasses) {
    if (c.Keyword == keyword) return &c;
  }
  return nullptr;
}

std::vector<AnsiText> SplitFields(const AnsiText& line) {
  const std::string_view s = std::string_view(line).substr(0, line.find('\0'));
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::vector<AnsiText> fields;
  std::size_t i = 0;
  while (i < s.size() && IsBlank(byte(i))) ++i;
  while (i < s.size()) {
    AnsiText field;
    if (s[i] == '"') {
      for (++i; i < s.size(); ++i) {
        if (s[i] != '"') {
          field += s[i];
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < s.size() && byte(i) > 0x20 && s[i] != ',') {
        const bool pair = LeadByteSet.Contains(byte(i)) && i + 1 < s.size();
        field.append(s.substr(i, pair ? 2 : 1));
        i += pair ? 2 : 1;
      }
    }
    fields.push_back(std::move(field));
    while (i < s.size() && IsBlank(byte(i))) ++i;
    if (i < s.size() && s[i] == ',') {
      if (i + 1 == s.size()) fields.emplace_back();
      ++i;
      while (i < s.size() && IsBlank(byte(i))) ++i;
    }
  }
  return fields;
}

void LoadRuleFile(const TRuleClass& ruleClass, const std::string& path, TRules& rules) {
  const std::string data = ReadRuleSetFile(TLoadError::Kind::RuleFile, path);
  // Every rule of the file shares these two.
  TTag openTag;
  TTag closeTag;
  std::size_t k = 0;
  EachRuleFileLine(data, [&](const AnsiText& p) {
    if (k == 0) {
      openTag = p;
    } else if (k == 1) {
      closeTag = p;
    } else if (!p.empty() && ruleClass.Accepts(p)) {
      rules.push_back(ruleClass.Construct(p, openTag, closeTag));
    }
    ++k;
  });
}

void TQorvel::LoadRules() {
  Rules.clear();
  const std::string entryPath = dataDir_ + "__entry.txt";
  const std::string entry = ReadRuleSetFile(TLoadError::Kind::RuleList, entryPath);
  for (const AnsiText& line : EntryLines(entry)) {
    const std::vector<AnsiText> fields = SplitFields(line);
    if (fields.size() != 2) continue;
    const TRuleClass* ruleClass = RuleClassOf(fields[0]);
    if (ruleClass == nullptr) continue;
    const std::string path = RuleFilePath(dataDir_, fields[1]);
    if (!IsRegularFile(path)) continue;
    LoadRuleFile(*ruleClass, path, Rules);
  }
}
