// What the engine takes from the system: the locale's code page and its
// name, and the folder the program runs from. Tested by
// tests/text_ops_test.cpp and tests/convert_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "TextOps.h"

// The lead bytes for a locale given by its language code ("ja", "en", "C") and
// its charset name ("SHIFT_JIS", "UTF-8"): empty for the languages whose code
// pages have no double-byte characters and for every single-byte or UTF-8
// charset.
TLeadByteSet LeadBytesForLocale(std::string_view language, std::string_view charset);

// Sets LeadByteSet from the process locale; call setlocale(LC_CTYPE, "") first.
void SetLeadByteSetFromLocale();

// Sets LeadByteSet by code page name: "cp932", "cp936", "cp949", "cp950" or
// "none". Returns false, changing nothing, for any other name.
bool SetLeadByteSetByName(std::string_view name);

// A code set's name folded for comparison: upper case, without "-" and "_".
std::string NormalizedCodeset(std::string_view name);

// The name a page declares for text in a code page, given as a locale's
// codeset ("UTF-8", "SHIFT_JIS") or as a code page name ("cp932"): Shift_JIS,
// GBK, EUC-KR or Big5 for the double-byte ones, UTF-8 for "none", UTF-8 and
// ASCII, and any other codeset as it is named.
std::string HtmlCharsetOf(std::string_view codeset);
// The page's character set for the process locale (HtmlCharsetOf its
// codeset); call setlocale(LC_CTYPE, "") first.
std::string HtmlCharsetOfLocale();

// The folder of the running executable, ending in "/" (empty when it cannot
// be told: the current folder).
std::string ProgramDir();
// That folder followed by "dat/": the shipped rule set.
std::string DataDir();
// That folder followed by "rules/": the other rule sets, one folder each.
std::string RuleSetsDir();
