// qorvel: the window program.
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "HtmlUnit.h"
#include "QorvelApp.h"

int main(int argc, char** argv) {
  // Before any window or rule set, so that it works without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("qorvel " QORVEL_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  // The locale's code page is read before Qt's start-up sets the locale anew.
  std::setlocale(LC_ALL, "");
  const std::string charset = nl_langinfo(CODESET);
  SetLeadByteSetFromLocale();
  TQorvelApplication app(argc, argv, charset);
  return RunQorvel(app, DataDir());
}
