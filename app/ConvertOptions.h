// qorvel-convert's command line: one table of its options, read with the C
// library's getopt_long, and the usage text made from that table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PageWriter.h"

struct TOptions {
  std::string dataDir;
  std::optional<std::string> codepage;
  std::optional<std::string> charset;
  TPageOptions page;
  std::optional<std::string> output;  // "-" for standard output
  std::optional<std::string> outDir;
  bool recurse = false;
  std::optional<unsigned> jobs;
  bool quiet = false;
  bool checkRules = false;
  bool guess = false;  // --rules auto
  bool verbose = false;
  bool inlineCss = false;
  std::optional<std::uint64_t> firstNumber;  // --line-number-start, taken with -n
  bool printStyle = false;
  std::vector<std::string> inputs;
};

// Reads argv into opt. Returns an exit code when the arguments end the run:
// 0 after --help, --version or --rules list, 2 after a usage message.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& opt);

// Writes text to standard output; returns 0, or 1 when it could not.
int PrintAndExit(const std::string& text);

// Writes message and the usage to standard error; returns 2.
int BadUsage(const std::string& message);
