// The line reader and the atomic file (FileIo.h).
#include "FileIo.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>  // renameat2
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <system_error>

#ifdef __SSE2__
#  include <emmintrin.h>
#endif

#include "fast/Kernels.h"

bool TLineReader::Fill() {
  for (;;) {
    const ssize_t n = read(fd_, buf_.get(), bufSize_);
    if (n > 0) {
      bytesRead_ += static_cast<std::uint64_t>(n);
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      // What follows the read is never taken for text, but is read: it is
      // given values, so that no reading depends on memory never written.
      std::memset(buf_.get() + end_, 0, kReadablePast);
      FindCr();
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno != EINTR) throw std::system_error(errno, std::generic_category());
  }
}

void TLineReader::FindCr() { nextCr_ = CrFrom(pos_); }

std::size_t TLineReader::CrFrom(std::size_t from) const {
  const void* cr = std::memchr(buf_.get() + from, '\r', end_ - from);
  return cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buf_.get()) : end_;
}

bool TLineReader::Next(AnsiText& line) {
  std::string_view view;
  const bool more = Next(view);
  line.assign(view);
  return more;
}

bool TLineReader::Next(std::string_view& line) {
  spill_.clear();
  std::string_view piece;
  bool ends = false;
  while (NextPiece(piece, ends)) {
    // Most lines lie within one read, and are not copied.
    if (ends && spill_.empty()) {
      line = piece;
      return true;
    }
    // Room that is reserved but not written costs no memory, while each
    // move to a larger buffer writes fresh pages, which cost far more than
    // their copy: so the room grows fourfold, not twofold.
    if (spill_.size() + piece.size() > spill_.capacity()) {
      spill_.reserve(std::max({spill_.size() + piece.size(), 4 * spill_.capacity(), kFirstSpill}));
    }
    spill_.append(piece);
    if (ends) {
      line = spill_;
      return true;
    }
  }
  line = spill_;
  return false;
}

bool TLineReader::NextPiece(std::string_view& piece, bool& ends) {
  for (;;) {
    if (pos_ == end_ && (eof_ || !Fill())) {
      if (!inLine_) return false;
      // The input's end ends the line that is open.
      inLine_ = false;
      piece = {};
      ends = true;
      return true;
    }
    if (skipLf_) {
      skipLf_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* begin = buf_.get() + pos_;
    const char* limit = buf_.get() + end_;
    // The next CR is looked for once per read, not once per line: most
    // files have none, or one before every LF. The LF is looked for only up
    // to it, which in a file of lone CRs may be a whole read away.
    if (nextCr_ < pos_) FindCr();
    const char* stop = FindLf(begin, nextCr_ < end_ ? buf_.get() + nextCr_ : limit);
    if (stop == nullptr && nextCr_ < end_) stop = buf_.get() + nextCr_;
    if (stop == nullptr) {
      // The line goes on in the next read.
      piece = std::string_view(begin, static_cast<std::size_t>(limit - begin));
      pos_ = end_;
      inLine_ = true;
      ends = false;
      return true;
    }
    skipLf_ = *stop == '\r';
    pos_ = static_cast<std::size_t>(stop - buf_.get()) + 1;
    piece = std::string_view(begin, static_cast<std::size_t>(stop - begin));
    inLine_ = false;
    ends = true;
    return true;
  }
}

bool TLineReader::NextLines(std::string_view& lines) {
  // A read's first line is left to Next.
  if (pos_ == end_) return false;
  if (skipLf_) {
    // The last line ended at a CR: an LF right after it belongs to it.
    skipLf_ = false;
    if (buf_[pos_] == '\n' && ++pos_ == end_) return false;
  }
  char* const buf = buf_.get();
  if (nextCr_ < pos_) FindCr();
  // The run ends after the read's last line end: its last LF, or its last
  // CR but one at the read's end, whose LF may come in the next read (Next
  // takes the line that CR ends).
  const void* lf = memrchr(buf + pos_, '\n', end_ - pos_);
  std::size_t stop = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1 : pos_;
  if (nextCr_ + 1 < end_) {
    const void* cr = memrchr(buf + nextCr_, '\r', end_ - 1 - nextCr_);
    stop = std::max(stop, static_cast<std::size_t>(static_cast<const char*>(cr) - buf) + 1);
  }
  if (stop == pos_) return false;
  // Lines that end at a CR are handed on as ended by LF, so that text of any
  // line end takes the quick path: from the first CR on, the run's bytes move
  // back over each CR of a CR LF, and a lone CR becomes an LF.
  std::size_t to = nextCr_;
  std::size_t i = nextCr_;
#ifdef __SSE2__
  const __m128i crs = _mm_set1_epi8('\r');
#endif
  while (i < stop) {
#ifdef __SSE2__
    // Sixteen bytes without a CR move at once (read before they are
    // written, to no later place); until a CR LF is met, nothing moves and a
    // lone CR is made an LF where it is.
    if (i + 16 <= stop) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs)));
      if (found == 0) {
        if (to != i) _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + to), v);
        i += 16;
        to += 16;
        continue;
      }
      if (to == i) {
        unsigned rest = found;
        for (; rest != 0; rest &= rest - 1) {
          const std::size_t cr = i + static_cast<std::size_t>(__builtin_ctz(rest));
          if (buf[cr + 1] == '\n') {
            i = to = cr;
            break;
          }
          buf[cr] = '\n';
        }
        if (rest == 0) {
          i = to = i + 16;
          continue;
        }
      }
    }
#endif
    // Byte by byte up to the next CR, for at most sixteen bytes.
    for (const std::size_t until = std::min(stop, i + 16); i < until;) {
      const char c = buf[i++];
      if (c != '\r') {
        buf[to++] = c;
        continue;
      }
      // A lone CR ends its line as an LF would; of a CR LF the LF comes next.
      if (buf[i] != '\n') buf[to++] = '\n';
      break;
    }
  }
  lines = std::string_view(buf + pos_, std::min(to, stop) - pos_);
  pos_ = stop;
  return true;
}

TFileError::TFileError(Stage stage, std::string path, std::string reason)
    : std::runtime_error((stage == Stage::Create ? "cannot create " : "cannot write ") + path + ": " +
                         reason),
      stage_(stage),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// SIGINT, SIGTERM and SIGHUP wait while a file is linked in and moved, so
// that none of them can leave its temporary name behind.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// A name for a temporary file in dir, short enough to fit wherever the
// target's name fits.
std::string TemporaryNameIn(const std::string& dir) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto t = static_cast<unsigned long long>(time(nullptr)) ^ static_cast<unsigned long long>(getpid());
    std::memcpy(random, &t, sizeof random);
  }
  std::string name = dir + ".qorvel-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

TAtomicFile::TAtomicFile(std::string path, Temporary temporary) : path_(std::move(path)) {
  const std::size_t slash = path_.rfind('/');
  dir_ = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  // An unnamed file is linked in through /proc at the commit; without /proc,
  // or on a file system that cannot make one, it gets a name at once.
  static const bool haveProc = access("/proc/self/fd", X_OK) == 0;
  if (temporary == Temporary::Unnamed && haveProc) {
    fd_ = open(dir_.empty() ? "." : dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw TFileError(TFileError::Stage::Create, path_, std::strerror(errno));
    }
  }
  if (fd_ < 0) {
    named_ = true;
    tempPath_ = dir_ + ".qorvel-XXXXXX";
    fd_ = mkostemp(tempPath_.data(), O_CLOEXEC);
    if (fd_ < 0) throw TFileError(TFileError::Stage::Create, path_, std::strerror(errno));
    // mkostemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
}

TAtomicFile::~TAtomicFile() {
  if (fd_ >= 0) close(fd_);
  if (named_ && pending_) unlink(tempPath_.c_str());
}

void TAtomicFile::Write(std::string_view data) {
  if (!WriteAll(fd_, data)) throw TFileError(TFileError::Stage::Write, path_, std::strerror(errno));
}

void TAtomicFile::Sync() {
  if (synced_) return;
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    throw TFileError(TFileError::Stage::Write, path_, std::strerror(errno));
  }
  synced_ = true;
}

void TAtomicFile::SyncTogether(const std::vector<TAtomicFile*>& files) {
  std::vector<dev_t> synced;
  for (TAtomicFile* file : files) {
    struct stat st {};
    if (file->synced_ || file->fd_ < 0 || fstat(file->fd_, &st) != 0) continue;
    if (std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
      if (syncfs(file->fd_) != 0) {
        // Not every file system can say how it went; each file then syncs alone.
        file->Sync();
        continue;
      }
      synced.push_back(st.st_dev);
    }
    file->synced_ = true;
  }
}

void TAtomicFile::CloseFile() {
  if (fd_ < 0) return;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!closed) throw TFileError(TFileError::Stage::Write, path_, std::strerror(errno));
}

bool TAtomicFile::LinkAs(const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A replaced file keeps who may read it: a private page stays private.
void TAtomicFile::TakeOwnershipOf(const std::string& target) {
  struct stat st {};
  if (fd_ < 0 || stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (geteuid() == 0 && fchown(fd_, st.st_uid, st.st_gid) != 0) {
    // The new file keeps this user's ownership; its mode still follows.
  }
  fchmod(fd_, st.st_mode & 07777);
}

bool TAtomicFile::CommitAs(const std::string& target, Mode mode) {
  // A named file replaces its target by a rename; an unnamed one is linked
  // in at once where the target does not exist, and takes over a target's
  // permissions only where one does.
  if (mode == Mode::Replace && named_) TakeOwnershipOf(target);
  Sync();
  if (!named_) {
    if (mode == Mode::NoReplace) {
      // A link never replaces: a taken name fails, and the file waits for another.
      if (!LinkAs(target)) {
        if (errno == EEXIST) return false;
        throw TFileError(TFileError::Stage::Create, target, std::strerror(errno));
      }
    } else if (!LinkAs(target)) {
      // A new target is linked in at once; one that exists is replaced in
      // one step by a rename from a fresh name.
      if (errno != EEXIST) throw TFileError(TFileError::Stage::Create, target, std::strerror(errno));
      TakeOwnershipOf(target);
      const TSignalsHeld held;
      std::string name;
      for (int tries = 0;; ++tries) {
        name = TemporaryNameIn(dir_);
        if (LinkAs(name)) break;
        if (errno != EEXIST || tries == 100) {
          throw TFileError(TFileError::Stage::Create, target, std::strerror(errno));
        }
      }
      if (rename(name.c_str(), target.c_str()) != 0) {
        const int err = errno;
        unlink(name.c_str());
        throw TFileError(TFileError::Stage::Create, target, std::strerror(err));
      }
    }
    pending_ = false;
    // The bytes are durable and in place; closing cannot lose them now.
    close(fd_);
    fd_ = -1;
    return true;
  }
  CloseFile();
  const unsigned flags = mode == Mode::NoReplace ? RENAME_NOREPLACE : 0;
  int err = 0;
  if (renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target.c_str(), flags) == 0) {
    pending_ = false;
    return true;
  }
  err = errno;
  if (mode == Mode::NoReplace && (err == EINVAL || err == ENOSYS)) {
    // Some file systems cannot rename without replacing; a hard link can.
    if (link(tempPath_.c_str(), target.c_str()) == 0) {
      unlink(tempPath_.c_str());
      pending_ = false;
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) return false;
  throw TFileError(TFileError::Stage::Create, target, std::strerror(err));
}
