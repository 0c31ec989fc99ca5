// The HTML page around the converted lines: its head, the pre element and
// its tail, and the character set it declares. Tested by
// tests/converter_test.cpp and the pages in tests/pages/.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "LineList.h"
#include "TextOps.h"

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
// Whether name may stand in the meta element as it is: letters, digits and
// "-", "_", ".", ":", at least one.
bool IsCharsetName(std::string_view name);
inline constexpr std::string_view kPreOpen = R"(<pre class="code">)";
inline constexpr std::string_view kPreClose = "</pre>";
inline constexpr std::string_view kDocumentTail = "</body></html>";

// Wraps converted lines in the pre element; without lines there is none.
void WrapInPre(TLineList& lines);
