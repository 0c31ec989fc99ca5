// qorvel: the window program.
#include <langinfo.h>

#include <clocale>
#include <string>

#include "HtmlUnit.h"
#include "QorvelApp.h"

int main(int argc, char** argv) {
  // The locale's code page is read before Qt's start-up sets the locale anew.
  std::setlocale(LC_ALL, "");
  const std::string charset = nl_langinfo(CODESET);
  SetLeadByteSetFromLocale();
  TQorvelApplication app(argc, argv, charset);
  return RunQorvel(app, DataDir());
}
