// Writes a page read from standard input in one of the copy's formats, for
// the tests that read them in an office suite and a browser.
// Usage: format_page html|rtf|text CODESET < PAGE > OUTPUT
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "HtmlUnit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: format_page html|rtf|text CODESET < PAGE\n", stderr);
    return 2;
  }
  const std::string name = argv[1];
  const TFormat format = name == "html"  ? TFormat::InlineHtml
                         : name == "rtf" ? TFormat::Rtf
                                         : TFormat::PlainText;
  if (!SetLeadByteSetByName(argv[2])) SetLeadByteSetByName("none");
  const std::unique_ptr<TCharCode> code = CharCodeFor(argv[2]);
  const std::string page((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const std::string out = FormatPage(page, format, *code);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
