#include "Tools/Pack/PackPipeline.h"

#include <fcntl.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWindow = 32768;  // how far back Deflate's matches reach

// One unit of work: a whole entry, or one piece of a long one.
struct TJob {
  std::size_t Entry;
  std::uint64_t Offset, Length;
  bool First, Last;  // the entry's first and last job (both for a whole entry)
  std::size_t Cost() const {
    // What the job holds while in flight: its input (with the window before it) and output.
    return static_cast<std::size_t>(Length + std::min<std::uint64_t>(Offset, kWindow) + Length + Length / 16 + 4096);
  }
};

struct TResult {
  std::unique_ptr<TEntryCipher> Cipher;  // a whole entry's, already applied
  std::string Header, Data, Trailer;
  std::uint32_t Crc = 0;
  std::exception_ptr Error;
};

class TFile {
public:
  explicit TFile(const fs::path& path) : FPath(path), FFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (FFd < 0) Fail(errno);
  }
  ~TFile() { ::close(FFd); }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Reads exactly n bytes at offset into out; fewer (the file shrank) is an error.
  void ReadAt(char* out, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
      const ssize_t got = ::pread(FFd, out, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      if (got == 0) Changed();
      out += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }
  // The file must end at offset: one that grew would be cut short in the archive.
  void ExpectEnd(std::uint64_t offset) {
    char c;
    ssize_t got;
    do got = ::pread(FFd, &c, 1, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got < 0) Fail(errno);
    if (got > 0) Changed();
  }

private:
  [[noreturn]] void Fail(int err) { throw std::runtime_error("cannot read " + FPath.string() + ": " + std::strerror(err)); }
  [[noreturn]] void Changed() { throw std::runtime_error(FPath.string() + " changed while it was packed"); }

  fs::path FPath;
  int FFd;
};

class TPipeline {
public:
  TPipeline(TZipWriter& writer, const std::vector<TPackEntry>& entries, const TPackOptions& options)
      : FWriter(writer), FEntries(entries), FOptions(options) {
    FSizes.reserve(entries.size());
    const std::uint64_t piece = std::max<std::size_t>(options.PieceSize, kWindow);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint64_t size = entries[i].Bytes.size();
      if (!entries[i].Path.empty()) {
        std::error_code ec;
        if (fs::is_directory(entries[i].Path, ec))
          throw std::runtime_error("cannot read " + entries[i].Path.string() + ": it is a folder");
        size = fs::file_size(entries[i].Path, ec);
        if (ec) throw std::runtime_error("cannot read " + entries[i].Path.string() + ": " + ec.message());
      }
      FSizes.push_back(size);
      std::uint64_t offset = 0;
      do {
        const std::uint64_t length = std::min(piece, size - offset);
        FJobs.push_back({i, offset, length, offset == 0, offset + length == size});
        offset += length;
      } while (offset < size);
    }
    FResults.resize(FJobs.size());
  }

  void Run(const std::function<void(std::size_t)>& progress) {
    unsigned threads = FOptions.Threads ? FOptions.Threads : std::thread::hardware_concurrency();
    threads = std::clamp<unsigned>(threads, 1, 64);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, FJobs.size()));
    // Made here so that a failure is reported on this thread.
    std::vector<std::unique_ptr<TDeflater>> deflaters;
    for (unsigned t = 0; t < threads; ++t) deflaters.push_back(std::make_unique<TDeflater>(FOptions.Level));
    std::vector<std::jthread> workers;
    struct TStop {
      TPipeline* P;
      ~TStop() { P->Abort(); }
    };
    TStop stop{this};  // runs before the workers are joined, also when writing throws
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back([this, d = deflaters[t].get()] { Work(*d); });
    WriteAll(progress);
  }

private:
  void Abort() {
    std::lock_guard lock(FMutex);
    FAbort = true;
    FChanged.notify_all();
  }

  void Work(TDeflater& deflater) {
    std::unique_lock lock(FMutex);
    for (;;) {
      FChanged.wait(lock, [&] {
        return FAbort || FNext == FJobs.size() || FReserved == 0 ||
               FReserved + FJobs[FNext].Cost() <= FOptions.MemoryBudget;
      });
      if (FAbort || FNext == FJobs.size()) return;
      const std::size_t j = FNext++;
      FReserved += FJobs[j].Cost();
      lock.unlock();
      auto result = std::make_unique<TResult>();
      try {
        Compress(FJobs[j], deflater, *result);
      } catch (...) {
        result->Error = std::current_exception();
      }
      lock.lock();
      FResults[j] = std::move(result);
      FChanged.notify_all();
    }
  }

  void Compress(const TJob& job, TDeflater& deflater, TResult& r) {
    const TPackEntry& entry = FEntries[job.Entry];
    const std::uint64_t window = std::min<std::uint64_t>(job.Offset, kWindow);
    std::string input;
    std::string_view all;
    if (entry.Path.empty()) {
      all = std::string_view(entry.Bytes).substr(job.Offset - window, window + job.Length);
    } else {
      input.resize(window + job.Length);
      TFile file(entry.Path);
      file.ReadAt(input.data(), input.size(), job.Offset - window);
      if (job.Last) file.ExpectEnd(job.Offset + job.Length);
      all = input;
    }
    const std::string_view dictionary = all.substr(0, window);
    const std::string_view piece = all.substr(window);
    r.Crc = static_cast<std::uint32_t>(libdeflate_crc32(0, piece.data(), piece.size()));
    const bool deflate = FOptions.Entry.Method == TZipWriter::TMethod::Deflate;
    if (job.First && job.Last) {
      r.Data = deflate ? deflater.Whole(piece) : std::string(piece);
      r.Cipher = FWriter.MakeCipher(entry.Name, entry.MTime, FOptions.Entry);
      if (r.Cipher) {
        r.Header = r.Cipher->Header();
        r.Cipher->Apply(reinterpret_cast<std::uint8_t*>(r.Data.data()), r.Data.size());
        r.Trailer = r.Cipher->Trailer();
      }
    } else {
      // The cipher's chain runs through the whole entry, so the writer encrypts pieces in order.
      r.Data = deflate ? DeflatePiece(dictionary, piece, job.Last, FOptions.Level) : std::string(piece);
    }
  }

  void WriteAll(const std::function<void(std::size_t)>& progress) {
    std::unique_ptr<TEntryCipher> cipher;  // a long entry's, across its pieces
    std::uint32_t crc = 0;
    for (std::size_t j = 0; j < FJobs.size(); ++j) {
      const TJob& job = FJobs[j];
      std::unique_ptr<TResult> r;
      {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FResults[j] != nullptr; });
        r = std::move(FResults[j]);
      }
      if (r->Error) std::rethrow_exception(r->Error);
      const TPackEntry& entry = FEntries[job.Entry];
      if (job.First && job.Last) {
        FWriter.BeginEntry(entry.Name, entry.MTime, FOptions.Entry, r->Cipher.get(), FSizes[job.Entry]);
        FWriter.EntryData(r->Header);
        FWriter.EntryData(r->Data);
        FWriter.EntryData(r->Trailer);
        crc = r->Crc;
      } else {
        if (job.First) {
          cipher = FWriter.MakeCipher(entry.Name, entry.MTime, FOptions.Entry);
          FWriter.BeginEntry(entry.Name, entry.MTime, FOptions.Entry, cipher.get(), FSizes[job.Entry]);
          if (cipher) FWriter.EntryData(cipher->Header());
          crc = 0;
        }
        if (cipher) cipher->Apply(reinterpret_cast<std::uint8_t*>(r->Data.data()), r->Data.size());
        FWriter.EntryData(r->Data);
        crc = static_cast<std::uint32_t>(crc32_combine(crc, r->Crc, static_cast<z_off_t>(job.Length)));
        if (job.Last && cipher) FWriter.EntryData(cipher->Trailer());
      }
      r.reset();
      {
        std::lock_guard lock(FMutex);
        FReserved -= job.Cost();
        FChanged.notify_all();
      }
      if (job.Last) {
        FWriter.EndEntry(crc, FSizes[job.Entry]);
        cipher.reset();
        if (progress) progress(job.Entry + 1);
      }
    }
  }

  TZipWriter& FWriter;
  const std::vector<TPackEntry>& FEntries;
  const TPackOptions& FOptions;
  std::vector<std::uint64_t> FSizes;
  std::vector<TJob> FJobs;

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::unique_ptr<TResult>> FResults;
  std::size_t FNext = 0;
  std::size_t FReserved = 0;
  bool FAbort = false;
};

}  // namespace

void PackEntries(TZipWriter& writer, const std::vector<TPackEntry>& entries, const TPackOptions& options,
                 const std::function<void(std::size_t)>& progress) {
  if (entries.empty()) return;
  TPipeline(writer, entries, options).Run(progress);
}

}  // namespace tolvane
