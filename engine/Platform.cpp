// Code pages and their names from the locale, and the program's own folder
// (Platform.h).
#include "Platform.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <initializer_list>

#include "Page.h"

// Folds only ASCII letters and drops hyphens and underscores, whatever the locale, so "Shift_JIS"
// and "shift-jis" both become "SHIFTJIS". Dots stay, and the tables compared with the result must
// be spelt that way.
std::string NormalizedCodeset(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
  }
  return out;
}

namespace {

bool IsOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace

TLeadByteSet LeadBytesForLocale(std::string_view language, std::string_view charset) {
  TLeadByteSet set;
  // Languages whose code pages never hold double-byte characters.
  static constexpr std::string_view kExempt[] = {"C",  "POSIX", "da", "nl", "en", "fi", "fr", "de",
                                                 "it", "no",    "nb", "nn", "pt", "es", "sv"};
  // The language is tested before the charset, so "en" with GBK still yields an empty set.
  for (std::string_view exempt : kExempt) {
    if (language == exempt) return set;
  }
  const std::string cs = NormalizedCodeset(charset);
  if (IsOneOf(cs, {"SHIFTJIS", "SJIS", "CP932", "WINDOWS31J"})) {
    // The gap from 0xA0 to 0xDF is left out because Shift_JIS has its single-byte half-width
    // katakana there.
    set.AddRange(0x81, 0x9F);
    set.AddRange(0xE0, 0xFC);
  } else if (IsOneOf(cs, {"GBK", "GB2312", "CP936", "EUCCN", "EUCKR", "CP949", "UHC", "BIG5", "BIG5HKSCS",
                          "CP950"})) {
    set.AddRange(0x81, 0xFE);
  }
  return set;
}

void SetLeadByteSetFromLocale() {
  // A null second argument only queries, so the program must have called setlocale before this;
  // until then the name is "C", which is exempt. From "ja_JP.SJIS" only "ja" is passed on as the
  // language.
  const char* name = std::setlocale(LC_CTYPE, nullptr);
  std::string_view locale = name ? name : "C";
  const std::size_t end = locale.find_first_of("_.@");
  LeadByteSet = LeadBytesForLocale(locale.substr(0, end), nl_langinfo(CODESET));
}

// Names must match exactly, in lower case. An unknown one returns false and leaves LeadByteSet as
// it was.
bool SetLeadByteSetByName(std::string_view name) {
  if (name == "none") {
    LeadByteSet.Clear();
    return true;
  }
  static constexpr std::string_view kCharsets[][2] = {
      {"cp932", "CP932"}, {"cp936", "CP936"}, {"cp949", "CP949"}, {"cp950", "CP950"}};
  for (const auto& [codepage, charset] : kCharsets) {
    if (name == codepage) {
      LeadByteSet = LeadBytesForLocale("", charset);
      return true;
    }
  }
  return false;
}

// Several codesets share one HTML name, so CP949 and EUC-KR both give "EUC-KR". A codeset outside
// the tables must pass IsCharsetName, since DocumentHead writes the name into an attribute
// unescaped.
std::string HtmlCharsetOf(std::string_view codeset) {
  const std::string cs = NormalizedCodeset(codeset);
  if (cs.empty() || IsOneOf(cs, {"NONE", "UTF8", "ASCII", "USASCII", "ANSIX3.41968"})) return "UTF-8";
  if (IsOneOf(cs, {"SHIFTJIS", "SJIS", "CP932", "WINDOWS31J"})) return "Shift_JIS";
  if (IsOneOf(cs, {"GBK", "GB2312", "CP936", "EUCCN"})) return "GBK";
  if (IsOneOf(cs, {"EUCKR", "CP949", "UHC"})) return "EUC-KR";
  if (IsOneOf(cs, {"BIG5", "BIG5HKSCS", "CP950"})) return "Big5";
  // A single-byte codeset (ISO-8859-1, KOI8-R) is the page's own: UTF-8 would misread it.
  return IsCharsetName(codeset) ? std::string(codeset) : "UTF-8";
}

std::string HtmlCharsetOfLocale() { return HtmlCharsetOf(nl_langinfo(CODESET)); }

std::string ProgramDir() {
  std::string path(4096, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    // readlink cuts a long path without an error, so a completely filled buffer may hold only part
    // of it; the buffer is doubled and the link read again.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps the final slash, so "/opt/x/prog" gives "/opt/x/" and the folder names below can be
  // appended directly. When readlink fails, they become relative to the working directory.
  return path.substr(0, path.rfind('/') + 1);
}

std::string DataDir() { return ProgramDir() + "dat/"; }

std::string RuleSetsDir() { return ProgramDir() + "rules/"; }
