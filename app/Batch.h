// Converting many inputs into a folder of pages, on several threads.
#pragma once

#include <string>
#include <vector>

#include "HtmlUnit.h"
#include "PageWriter.h"
#include "RuleChoice.h"

struct TBatchOptions {
  std::string outDir;
  bool recurse = false;  // walk input folders for *.sql
  unsigned jobs = 1;     // files converted at a time
  bool quiet = false;    // no progress line
  bool verbose = false;  // tell the set each input is converted with, when it is chosen for each
};

// Converts every input to OUTDIR/NAME.html, or NAME.rtf (PageExtension)
// (NAME: the file name without its last extension; below a walked folder, its path there). Each page is
// written whole or not at all; an input that fails gets its own message on
// standard error and stops no other. choice picks each input's set among
// sets, loaded there when first needed (a set that cannot be loaded fails
// the inputs it is chosen for); each thread converts with its own copies.
// Returns the exit code: 1 when any input failed.
int ConvertBatch(const TRuleChoice& choice, TLoadedSets& sets, const std::vector<std::string>& inputs,
                 const TBatchOptions& batch, const TPageOptions& page);

// The number of processors this process may run on.
unsigned ProcessorCount();
