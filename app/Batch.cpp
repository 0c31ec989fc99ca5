// Whole folders (Batch.h): the list of pages to make, then workers that take
// the next file until none is left.
#include "Batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "InputHead.h"
#include "OutputTarget.h"
#include "Progress.h"

namespace fs = std::filesystem;

namespace {

struct TJob {
  std::string input;
  std::string output;
  std::uint64_t size = 0;  // for the order of work and the progress line
};

// Messages from several threads, one whole line each, through the progress
// line; any message marks the run as failed.
class TMessages {
 public:
  explicit TMessages(TProgress& progress) : progress_(progress) {}
  void Fail(const std::string& message) {
    progress_.Report(message);
    failed_ = true;
  }
  void Tell(const std::string& message) { progress_.Report(message); }
  bool Failed() const { return failed_; }

 private:
  TProgress& progress_;
  std::atomic<bool> failed_{false};
};

// Makes folder unless it is one already; false, with ec set, when it cannot.
bool MakeFolder(const std::string& folder, std::error_code& ec) {
  return folder.empty() || fs::is_directory(folder, ec) || fs::create_directories(folder, ec) || !ec;
}

// Closes a descriptor however the conversion that reads it ends.
class TClosing {
 public:
  explicit TClosing(int fd) : fd_(fd) {}
  ~TClosing() { close(fd_); }
  TClosing(const TClosing&) = delete;
  TClosing& operator=(const TClosing&) = delete;

 private:
  int fd_;
};

std::uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A file a walked folder gives: *.sql, in any case (*.SQL, *.Sql).
bool IsSqlFile(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'q' &&
         (ext[3] | 0x20) == 'l';
}

// The pages to make, in the order given; a walked folder's files sorted.
std::vector<TJob> ListJobs(const std::vector<std::string>& inputs, const TBatchOptions& batch,
                           const std::string& extension, TMessages& messages) {
  std::vector<TJob> jobs;
  const fs::path outDir(batch.outDir);
  for (const std::string& input : inputs) {
    std::error_code ec;
    if (batch.recurse && fs::is_directory(input, ec)) {
      std::vector<fs::path> found;
      fs::recursive_directory_iterator it(input, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code fileEc;
        if (IsSqlFile(it->path()) && it->is_regular_file(fileEc)) found.push_back(it->path());
      }
      if (ec) messages.Fail("cannot read " + input + ": " + ec.message());
      std::sort(found.begin(), found.end());
      for (const fs::path& file : found) {
        const fs::path below = file.lexically_relative(input);
        jobs.push_back({file.string(), (outDir / below.parent_path() / below.stem()).string() + extension});
      }
      continue;
    }
    jobs.push_back({input, (outDir / fs::path(input).stem()).string() + extension});
  }
  return jobs;
}

// Two inputs that would give one page: the first keeps it, each later one
// is reported and left out.
std::vector<TJob> WithoutClashes(std::vector<TJob> jobs, TMessages& messages) {
  std::map<std::string, std::string> owner;
  std::vector<TJob> kept;
  for (TJob& job : jobs) {
    const std::string key = fs::path(job.output).lexically_normal().string();
    const auto [it, fresh] = owner.emplace(key, job.input);
    if (!fresh) {
      messages.Fail("cannot convert " + job.input + ": its page " + job.output + " is also that of " +
                    it->second);
      continue;
    }
    kept.push_back(std::move(job));
  }
  return kept;
}

// A page that would land on an input (the same file, by its name, another
// or a link) fails its input before anything is written; the others go on.
std::vector<TJob> WithoutInputsAsPages(std::vector<TJob> jobs, TMessages& messages) {
  std::map<std::pair<dev_t, ino_t>, std::string> inputs;
  for (const TJob& job : jobs) {
    struct stat st {};
    if (stat(job.input.c_str(), &st) == 0) inputs.emplace(std::pair(st.st_dev, st.st_ino), job.input);
  }
  std::vector<TJob> kept;
  for (TJob& job : jobs) {
    struct stat st {};
    const auto input =
        stat(job.output.c_str(), &st) == 0 ? inputs.find({st.st_dev, st.st_ino}) : inputs.end();
    if (input != inputs.end()) {
      messages.Fail("cannot convert " + job.input + ": its page " + job.output + " is the input " +
                    input->second);
      continue;
    }
    kept.push_back(std::move(job));
  }
  return kept;
}

// Pages are committed in groups of up to this many a thread: a commit waits
// for its file to reach the disk, and the files of a group get there
// together. Each page of a group holds a descriptor until its commit.
constexpr std::size_t kMostInGroup = 256;

// The group size that leaves threads groups within the descriptors this
// process may open, with room for the inputs and the rest.
std::size_t GroupSize(std::size_t threads) {
  rlimit limit{};
  std::size_t open = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    open = static_cast<std::size_t>(limit.rlim_cur);
  }
  const std::size_t spare = 32 + 2 * threads;
  const std::size_t each = open > spare ? (open - spare) / threads : 1;
  return std::clamp<std::size_t>(each, 1, std::min(kMostInGroup, TFileSink::kTemporarySlots / threads));
}

// A written page waiting for its commit.
struct TWritten {
  const TJob* job;
  std::unique_ptr<TFileSink> sink;
};

// What every page of a run is made with and reported to.
struct TRun {
  const TRuleChoice& choice;
  const TPageOptions& page;
  bool verbose;
  bool recurse;
  TMessages& messages;
};

// Converts one input into its page, written but not yet committed; nothing
// (after a message) when it cannot be read or written.
std::unique_ptr<TFileSink> Write(TConverters& converters, const TJob& job, std::size_t slot,
                                 const TRun& run) {
  TMessages& messages = run.messages;
  try {
    const int fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      messages.Fail("cannot read " + job.input + ": " + std::strerror(errno));
      return nullptr;
    }
    const TClosing closing(fd);
    TInputHead head(fd, run.choice.HeadBytes());
    const TChosenSet chosen = run.choice.Choose(head.Head());
    if (run.verbose && run.choice.HeadBytes() > 0) messages.Tell(job.input + ": " + chosen.why);
    TQorvel& converter = converters.For(chosen.dataDir);
    TLineReader reader(head.Fd());
    auto sink = std::make_unique<TFileSink>(WritableTarget(job.output), slot);
    ConvertStream(converter, reader, *sink, run.page);
    head.Finish();
    // What is buffered goes now; the commit comes with the rest of the group.
    sink->Flush();
    return sink;
  } catch (const TLoadError& e) {
    messages.Fail("cannot convert " + job.input + ": " + e.what());
  } catch (const std::system_error& e) {
    const bool folder = e.code().value() == EISDIR && !run.recurse;
    messages.Fail("cannot read " + job.input + ": " + std::strerror(e.code().value()) +
                  (folder ? " (with -r, its *.sql files are converted)" : ""));
  } catch (const TFileError& e) {
    messages.Fail(e.what());
  } catch (const std::bad_alloc&) {
    messages.Fail("out of memory converting " + job.input);
  }
  return nullptr;
}

void CommitAll(std::vector<TWritten>& written, TMessages& messages, TProgress& progress) {
  std::vector<TAtomicFile*> files;
  for (TWritten& w : written) files.push_back(&w.sink->File());
  try {
    TAtomicFile::SyncTogether(files);
  } catch (const TFileError&) {
    // Each commit syncs its own file again and reports its own failure.
  }
  for (TWritten& w : written) {
    try {
      w.sink->Commit();
    } catch (const TFileError& e) {
      messages.Fail(e.what());
    }
    w.sink.reset();
    progress.AddBytes(w.job->size);
    progress.AddFile();
  }
  written.clear();
}

// The folders the pages go into, made before any thread starts; the jobs of
// a folder that cannot be made fail with it.
std::vector<TJob> WithFolders(std::vector<TJob> jobs, TMessages& messages) {
  std::map<std::string, bool> made;
  std::vector<TJob> kept;
  for (TJob& job : jobs) {
    const std::string folder = fs::path(job.output).parent_path().string();
    auto it = made.find(folder);
    if (it == made.end()) {
      std::error_code ec;
      const bool ok = MakeFolder(folder, ec);
      if (!ok) messages.Fail("cannot create " + folder + ": " + ec.message());
      it = made.emplace(folder, ok).first;
    }
    if (it->second) {
      kept.push_back(std::move(job));
    } else {
      messages.Fail("cannot convert " + job.input + ": no folder for its page");
    }
  }
  return kept;
}

}  // namespace

unsigned ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

int ConvertBatch(const TRuleChoice& choice, TLoadedSets& sets, const std::vector<std::string>& inputs,
                 const TBatchOptions& batch, const TPageOptions& page) {
  TProgress progress(!batch.quiet);
  TMessages messages(progress);
  std::error_code ec;
  if (!MakeFolder(batch.outDir, ec)) {
    messages.Fail("cannot create " + batch.outDir + ": " + ec.message());
    return 1;
  }
  std::vector<TJob> jobs = WithFolders(
      WithoutInputsAsPages(WithoutClashes(ListJobs(inputs, batch, PageExtension(page), messages), messages),
                           messages),
      messages);
  std::uint64_t totalBytes = 0;
  for (TJob& job : jobs) totalBytes += job.size = SizeOf(job.input);
  // The largest first, so that no thread is left with a large file at the end.
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].size > jobs[b].size; });

  const std::size_t threads = std::min<std::size_t>({batch.jobs, jobs.size(), TFileSink::kTemporarySlots});
  const std::size_t group = GroupSize(std::max<std::size_t>(threads, 1));
  std::vector<std::unique_ptr<TConverters>> converters;
  for (std::size_t t = 0; t < threads; ++t) converters.push_back(std::make_unique<TConverters>(sets));
  const TRun run{choice, page, batch.verbose, batch.recurse, messages};
  progress.SetTotals(totalBytes, jobs.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&](std::size_t t) {
    std::vector<TWritten> written;
    for (std::size_t k = next++; k < order.size(); k = next++) {
      const TJob& job = jobs[order[k]];
      if (auto sink = Write(*converters[t], job, t * group + written.size(), run)) {
        written.push_back({&job, std::move(sink)});
      } else {
        progress.AddBytes(job.size);
        progress.AddFile();
      }
      if (written.size() == group) CommitAll(written, messages, progress);
    }
    CommitAll(written, messages, progress);
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work, t);
  if (threads > 0) work(0);
  for (std::thread& w : workers) w.join();
  return messages.Failed() ? 1 : 0;
}
