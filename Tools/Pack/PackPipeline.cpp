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

#include "Runtime/Core/EntrySealer.h"
#include "Tools/Pack/EntryCompressor.h"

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

// A long file's Deflate stream while its size is still unknown, kept out of memory in a file
// that has no name (or loses it at once), so nothing is left behind whatever ends the packing.
class TSpillFile {
public:
  explicit TSpillFile(const fs::path& folder) : FFolder(folder.empty() ? fs::temp_directory_path() : folder) {
    FFd = ::open(FFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FFd < 0) {  // file systems without unnamed files
      std::string name = (FFolder / "tolvane-pack-XXXXXX").string();
      FFd = ::mkostemp(name.data(), O_CLOEXEC);
      if (FFd < 0) Fail(errno);
      ::unlink(name.c_str());
    }
  }
  ~TSpillFile() { ::close(FFd); }
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;

  void Append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::pwrite(FFd, bytes.data(), bytes.size(), static_cast<off_t>(FSize));
      if (put < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
      FSize += static_cast<std::uint64_t>(put);
    }
  }
  void ReadAt(char* out, std::size_t n, std::uint64_t offset) const {
    while (n > 0) {
      const ssize_t got = ::pread(FFd, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) Fail(got < 0 ? errno : EIO);
      out += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
  }
  std::uint64_t Size() const { return FSize; }

private:
  [[noreturn]] void Fail(int err) const {
    throw std::runtime_error("cannot use a temporary file in " + FFolder.string() + ": " + std::strerror(err));
  }

  fs::path FFolder;
  int FFd = -1;
  std::uint64_t FSize = 0;
};

std::uint32_t Crc(std::uint32_t crc, std::string_view bytes) {
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, bytes.data(), bytes.size()));
}

// How a long file is sealed, decided by its first piece.
enum class TForm : std::uint8_t { Undecided,
                                  Stored,
                                  Deflated,
                                  Failed };

class TPipeline {
public:
  TPipeline(TZipWriter& writer, const std::vector<TPackEntry>& entries, const TPackOptions& options)
      : FWriter(writer), FEntries(entries), FOptions(options) {
    FSizes.reserve(entries.size());
    std::uint64_t piece = std::max<std::size_t>(options.PieceSize, kWindow);
    // A sealed piece is whole chunks, so that pieces are sealed apart.
    if (options.SealKey) piece = (piece + TEntrySealer::kChunkSize - 1) / TEntrySealer::kChunkSize * TEntrySealer::kChunkSize;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint64_t size = entries[i].Bytes.size();
      if (options.Sizes && i < options.Sizes->size()) {
        size = (*options.Sizes)[i];
      } else if (!entries[i].Path.empty()) {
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
    FForms.resize(entries.size(), TForm::Undecided);
    FSealers.resize(entries.size());
    FStarted.resize(FJobs.size(), 0);
    FFromAhead.resize(FJobs.size(), 0);
    // The largest files first, each one's jobs in order (its first piece decides how a sealed
    // file's later pieces are made): otherwise the largest file met late in the archive is
    // compressed at the end, on one worker, while the others wait.
    for (std::size_t j = 0; j < FJobs.size(); ++j)
      if (FSizes[FJobs[j].Entry] >= options.AheadFrom) FAhead.push_back(j);
    std::stable_sort(FAhead.begin(), FAhead.end(), [&](std::size_t a, std::size_t b) {
      return FSizes[FJobs[a].Entry] > FSizes[FJobs[b].Entry];
    });
  }

  void Run(const std::function<void(std::size_t)>& progress) {
    unsigned threads = FOptions.Threads ? FOptions.Threads : std::thread::hardware_concurrency();
    threads = std::clamp<unsigned>(threads, 1, 64);
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, FJobs.size()));
    // Made here so that a failure is reported on this thread.
    std::vector<std::unique_ptr<TEntryCompressor>> deflaters;
    for (unsigned t = 0; t < threads; ++t) deflaters.push_back(std::make_unique<TEntryCompressor>(FOptions.Level, FOptions.Compact));
    std::vector<std::jthread> workers;
    struct TStop {
      TPipeline* P;
      ~TStop() { P->Abort(); }
    };
    TStop stop{this};  // runs before the workers are joined, also when writing throws
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back([this, d = deflaters[t].get()] { Work(*d); });
    if (FOptions.SealKey)
      WriteSealed(progress);
    else
      WriteAll(progress);
  }

private:
  void Abort() {
    std::lock_guard lock(FMutex);
    FAbort = true;
    FChanged.notify_all();
  }

  // The job to start now (FJobs.size() when none may start yet): one of the largest files'
  // while their own share of the budget allows, else the next in order while the rest of the
  // budget allows. Jobs started ahead of their turn wait for the writer with their memory held;
  // counting them apart means the job the writer waits for can always start.
  std::size_t NextJob() {
    while (FNextAhead < FAhead.size() && FStarted[FAhead[FNextAhead]]) ++FNextAhead;
    if (FNextAhead < FAhead.size()) {
      const std::size_t j = FAhead[FNextAhead];
      FPickedAhead = true;
      if (FAheadReserved == 0 || FAheadReserved + FJobs[j].Cost() <= FOptions.MemoryBudget / 2) return j;
    }
    FPickedAhead = false;
    while (FNext < FJobs.size() && FStarted[FNext]) ++FNext;
    if (FNext < FJobs.size() && (FReserved == 0 || FReserved + FJobs[FNext].Cost() <= FOptions.MemoryBudget)) return FNext;
    return FJobs.size();
  }

  void Work(TEntryCompressor& deflater) {
    std::unique_lock lock(FMutex);
    for (;;) {
      std::size_t j = FJobs.size();
      FChanged.wait(lock, [&] { return FAbort || FStartedCount == FJobs.size() || (j = NextJob()) < FJobs.size(); });
      if (FAbort || j == FJobs.size()) return;
      FStarted[j] = 1;
      ++FStartedCount;
      FFromAhead[j] = FPickedAhead;
      (FFromAhead[j] ? FAheadReserved : FReserved) += FJobs[j].Cost();
      lock.unlock();
      auto result = std::make_unique<TResult>();
      try {
        if (FOptions.SealKey)
          Seal(FJobs[j], deflater, *result);
        else
          Compress(FJobs[j], deflater, *result);
      } catch (...) {
        result->Error = std::current_exception();
      }
      lock.lock();
      // Pieces waiting for a first piece that failed stop waiting; the writer reports the failure.
      if (result->Error && FJobs[j].First && FForms[FJobs[j].Entry] == TForm::Undecided) FForms[FJobs[j].Entry] = TForm::Failed;
      FResults[j] = std::move(result);
      FChanged.notify_all();
    }
  }

  // The job's bytes (piece), and the up to 32 KiB of the entry before them (dictionary);
  // input holds them when they are read from a file.
  void Read(const TJob& job, std::string& input, std::string_view& dictionary, std::string_view& piece) const {
    const TPackEntry& entry = FEntries[job.Entry];
    const std::uint64_t window = std::min<std::uint64_t>(job.Offset, kWindow);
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
    dictionary = all.substr(0, window);
    piece = all.substr(window);
    if (job.First && job.Last && FOptions.WholeRead) FOptions.WholeRead(job.Entry, piece);
  }

  // The entry's options, with the method the compact form chooses for it.
  TZipWriter::TEntryOptions EntryOptions(const TPackEntry& entry) const {
    TZipWriter::TEntryOptions options = FOptions.Entry;
    if (options.Method == TZipWriter::TMethod::Deflate)
      options.Method = TEntryCompressor::MethodFor(entry.Name, FOptions.Compact.get());
    return options;
  }

  void Compress(const TJob& job, TEntryCompressor& deflater, TResult& r) {
    const TPackEntry& entry = FEntries[job.Entry];
    std::string input;
    std::string_view dictionary, piece;
    Read(job, input, dictionary, piece);
    r.Crc = static_cast<std::uint32_t>(libdeflate_crc32(0, piece.data(), piece.size()));
    const TZipWriter::TEntryOptions options = EntryOptions(entry);
    if (job.First && job.Last) {
      r.Data = deflater.Whole(options.Method, piece);
      r.Cipher = FWriter.MakeCipher(entry.Name, entry.MTime, options);
      if (r.Cipher) {
        r.Header = r.Cipher->Header();
        r.Cipher->Apply(reinterpret_cast<std::uint8_t*>(r.Data.data()), r.Data.size());
        r.Trailer = r.Cipher->Trailer();
      }
    } else {
      // The cipher's chain runs through the whole entry, so the writer encrypts pieces in order.
      r.Data = deflater.Piece(options.Method, dictionary, piece, job.Last);
    }
  }

  // A whole entry is sealed here, header and all. A long file's first piece decides its form:
  // stored, every piece is sealed here as whole chunks of the file; compressed, the pieces are
  // only compressed, and the writer seals the stream once it is complete.
  void Seal(const TJob& job, TEntryCompressor& deflater, TResult& r) {
    const TPackEntry& entry = FEntries[job.Entry];
    const TContentKey& key = *FOptions.SealKey;
    const TZipWriter::TMethod method = TEntryCompressor::MethodFor(entry.Name, FOptions.Compact.get());
    std::string input;
    std::string_view dictionary, piece;
    Read(job, input, dictionary, piece);
    if (job.First && job.Last) {
      const std::uint64_t size = piece.size();
      std::string deflated = deflater.Whole(method, piece);
      const bool compressed = TEntrySealer::WorthCompressing(size, deflated.size());
      // Only the stream and its sealed copy are held while sealing, as the job's cost counts.
      std::string().swap(compressed ? input : deflated);
      const std::string_view stream = compressed ? std::string_view(deflated) : piece;
      const TEntrySealer sealer(entry.Name, key, size, stream.size(),
                                compressed ? static_cast<std::uint8_t>(TZipWriter::MethodCode(method)) : 0);
      r.Data = sealer.Header();
      sealer.SealChunks(0, stream, r.Data);
      r.Crc = Crc(0, r.Data);
      return;
    }
    std::shared_ptr<const TEntrySealer> sealer;
    if (job.First) {
      r.Data = deflater.Piece(method, dictionary, piece, false);
      const TForm form = TEntrySealer::WorthCompressing(piece.size(), r.Data.size()) ? TForm::Deflated : TForm::Stored;
      if (form == TForm::Stored) {
        sealer = std::make_shared<const TEntrySealer>(entry.Name, key, FSizes[job.Entry], FSizes[job.Entry], 0);
      }
      std::lock_guard lock(FMutex);
      FForms[job.Entry] = form;
      FSealers[job.Entry] = sealer;
      FChanged.notify_all();
      if (form == TForm::Deflated) return;
    } else {
      TForm form;
      {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FAbort || FForms[job.Entry] != TForm::Undecided; });
        form = FAbort ? TForm::Failed : FForms[job.Entry];
        sealer = FSealers[job.Entry];
      }
      if (form == TForm::Failed) return;  // never written
      if (form == TForm::Deflated) {
        r.Data = deflater.Piece(method, dictionary, piece, job.Last);
        return;
      }
    }
    r.Data.clear();
    r.Data.shrink_to_fit();
    sealer->SealChunks(job.Offset / TEntrySealer::kChunkSize, piece, r.Data);
    r.Crc = Crc(0, r.Data);
  }

  std::unique_ptr<TResult> Take(std::size_t j) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FResults[j] != nullptr; });
    std::unique_ptr<TResult> r = std::move(FResults[j]);
    if (r->Error) std::rethrow_exception(r->Error);
    return r;
  }

  void Release(std::size_t j) {
    std::lock_guard lock(FMutex);
    (FFromAhead[j] ? FAheadReserved : FReserved) -= FJobs[j].Cost();
    FChanged.notify_all();
  }

  void Written(const TJob& job) {
    FBytesWritten += job.Length;
    if (FOptions.BytesWritten) FOptions.BytesWritten(FBytesWritten);
  }

  // Every entry stored as its sealed bytes, its ZIP CRC over them.
  void WriteSealed(const std::function<void(std::size_t)>& progress) {
    TZipWriter::TEntryOptions stored;
    stored.Method = TZipWriter::TMethod::Stored;
    stored.Encrypt = false;
    stored.ForceZip64 = FOptions.Entry.ForceZip64;
    std::unique_ptr<TSpillFile> spill;  // a compressed long file's stream
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    const auto put = [&](std::string_view bytes) {
      FWriter.EntryData(bytes);
      crc = Crc(crc, bytes);
      written += bytes.size();
    };
    for (std::size_t j = 0; j < FJobs.size(); ++j) {
      const TJob& job = FJobs[j];
      std::unique_ptr<TResult> r = Take(j);
      const TPackEntry& entry = FEntries[job.Entry];
      if (job.First) {
        crc = 0;
        written = 0;
      }
      if (job.First && job.Last) {
        FWriter.BeginEntry(entry.Name, entry.MTime, stored, nullptr, r->Data.size());
        put(r->Data);
      } else {
        TForm form;
        std::shared_ptr<const TEntrySealer> sealer;
        {
          std::lock_guard lock(FMutex);
          form = FForms[job.Entry];
          sealer = FSealers[job.Entry];
        }
        if (form == TForm::Stored) {
          if (job.First) {
            FWriter.BeginEntry(entry.Name, entry.MTime, stored, nullptr, sealer->SealedSize());
            put(sealer->Header());
          }
          FWriter.EntryData(r->Data);
          crc = static_cast<std::uint32_t>(crc32_combine(crc, r->Crc, static_cast<z_off_t>(r->Data.size())));
          written += r->Data.size();
        } else {
          if (job.First) spill = std::make_unique<TSpillFile>(FOptions.SpillFolder);
          spill->Append(r->Data);
          if (job.Last) WriteSpilled(entry, FSizes[job.Entry], *spill, stored, put);
        }
      }
      r.reset();
      Release(j);
      if (job.Last) {
        FWriter.EndEntry(crc, written);
        spill.reset();
        if (progress) progress(job.Entry + 1);
      }
      Written(job);
    }
  }

  // A compressed long file, sealed now that its stream's size is known, a mebibyte at a time.
  void WriteSpilled(const TPackEntry& entry, std::uint64_t size, const TSpillFile& spill,
                    const TZipWriter::TEntryOptions& stored, const std::function<void(std::string_view)>& put) {
    const TZipWriter::TMethod method = TEntryCompressor::MethodFor(entry.Name, FOptions.Compact.get());
    const TEntrySealer sealer(entry.Name, *FOptions.SealKey, size, spill.Size(),
                              static_cast<std::uint8_t>(TZipWriter::MethodCode(method)));
    FWriter.BeginEntry(entry.Name, entry.MTime, stored, nullptr, sealer.SealedSize());
    put(sealer.Header());
    constexpr std::size_t kBlock = 16 * TEntrySealer::kChunkSize;
    std::string in(kBlock, '\0'), out;
    for (std::uint64_t at = 0; at < spill.Size(); at += kBlock) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, spill.Size() - at));
      spill.ReadAt(in.data(), n, at);
      out.clear();
      sealer.SealChunks(at / TEntrySealer::kChunkSize, std::string_view(in.data(), n), out);
      put(out);
    }
  }

  void WriteAll(const std::function<void(std::size_t)>& progress) {
    std::unique_ptr<TEntryCipher> cipher;  // a long entry's, across its pieces
    std::uint32_t crc = 0;
    for (std::size_t j = 0; j < FJobs.size(); ++j) {
      const TJob& job = FJobs[j];
      std::unique_ptr<TResult> r = Take(j);
      const TPackEntry& entry = FEntries[job.Entry];
      if (job.First && job.Last) {
        FWriter.BeginEntry(entry.Name, entry.MTime, EntryOptions(entry), r->Cipher.get(), FSizes[job.Entry]);
        FWriter.EntryData(r->Header);
        FWriter.EntryData(r->Data);
        FWriter.EntryData(r->Trailer);
        crc = r->Crc;
      } else {
        if (job.First) {
          const TZipWriter::TEntryOptions options = EntryOptions(entry);
          cipher = FWriter.MakeCipher(entry.Name, entry.MTime, options);
          FWriter.BeginEntry(entry.Name, entry.MTime, options, cipher.get(), FSizes[job.Entry]);
          if (cipher) FWriter.EntryData(cipher->Header());
          crc = 0;
        }
        if (cipher) cipher->Apply(reinterpret_cast<std::uint8_t*>(r->Data.data()), r->Data.size());
        FWriter.EntryData(r->Data);
        crc = static_cast<std::uint32_t>(crc32_combine(crc, r->Crc, static_cast<z_off_t>(job.Length)));
        if (job.Last && cipher) FWriter.EntryData(cipher->Trailer());
      }
      r.reset();
      Release(j);
      if (job.Last) {
        FWriter.EndEntry(crc, FSizes[job.Entry]);
        cipher.reset();
        if (progress) progress(job.Entry + 1);
      }
      Written(job);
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
  // Sealing only, for long files: the form their first piece chose, and the sealer of a stored one.
  std::vector<TForm> FForms;
  std::vector<std::shared_ptr<const TEntrySealer>> FSealers;
  std::vector<char> FStarted;  // by job
  std::size_t FStartedCount = 0;
  std::vector<std::size_t> FAhead;  // the largest files' jobs, largest first
  std::vector<char> FFromAhead;     // by job: started from FAhead, its memory counted apart
  std::size_t FNextAhead = 0;
  bool FPickedAhead = false;       // what the last NextJob gave came from FAhead
  std::size_t FNext = 0;           // no job before it waits to start
  std::size_t FReserved = 0;       // by the jobs started in order
  std::size_t FAheadReserved = 0;  // by the jobs started ahead of their turn
  bool FAbort = false;
  std::uint64_t FBytesWritten = 0;  // content bytes, for BytesWritten
};

}  // namespace

void PackEntries(TZipWriter& writer, const std::vector<TPackEntry>& entries, const TPackOptions& options,
                 const std::function<void(std::size_t)>& progress) {
  if (entries.empty()) return;
  TPipeline(writer, entries, options).Run(progress);
}

}  // namespace tolvane
