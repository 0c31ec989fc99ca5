// qorvel: the window program.
#include <getopt.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "HtmlUnit.h"
#include "QorvelApp.h"

namespace {

// True when the arguments ask for the version. Every other argument is the
// toolkit's (-platform, -style...), so none is refused here, and argv stays
// as it is for the toolkit: getopt_long reads a copy.
bool AsksForVersion(int argc, char** argv) {
  static constexpr option kLong[] = {{"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  opterr = 0;
  // "-": words in order, none moved; what the toolkit's options take is
  // read as words, never as one of ours.
  for (int key; (key = getopt_long(argc, args.data(), "-", kLong, nullptr)) != -1;) {
    if (key == 'V') return true;
  }
  optind = 1;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any window or rule set, so that it works without a display.
  if (AsksForVersion(argc, argv)) {
    std::fputs("qorvel " QORVEL_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  // The locale's code page is read before Qt's start-up sets the locale anew.
  std::setlocale(LC_ALL, "");
  const std::string charset = nl_langinfo(CODESET);
  SetLeadByteSetFromLocale();
  TQorvelApplication app(argc, argv, charset);
  return RunQorvel(app, DataDir());
}
