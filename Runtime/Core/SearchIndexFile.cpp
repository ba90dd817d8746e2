/*
 * Serves SQLite a database out of chunks loaded on demand, through a read-only VFS of its own.
 * TSearchIndexFile::Open registers the VFS, enters the object in a shared table under its unique
 * name and opens a connection by that name; OpenFile then looks the name up and ties SQLite's file
 * handle to the object. From there SQLite's reads and size requests come back to the object, which
 * loads a chunk on first touch and keeps it. The mutex guards only the table of names, not the
 * chunks, so an object's connections must not be used from several threads at once.
 */
#include "Runtime/Core/SearchIndexFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tolvane {
namespace {

constexpr char kVfsName[] = "tolvane-search-index";

// The files open for reading, by the name SQLite is given; a name nobody registered opens nothing.
std::mutex gFilesMutex;
std::map<std::string, TSearchIndexFile*>& Files() {
  static std::map<std::string, TSearchIndexFile*> files;
  return files;
}

struct TOpenFile {
  sqlite3_file Base;  // first, as SQLite's own methods see it
  TSearchIndexFile* File;
};

TSearchIndexFile* FileOf(sqlite3_file* f) { return reinterpret_cast<TOpenFile*>(f)->File; }

int Close(sqlite3_file*) { return SQLITE_OK; }
int Read(sqlite3_file* f, void* out, int size, sqlite3_int64 offset) {
  if (size < 0 || offset < 0) return SQLITE_IOERR_READ;
  TSearchIndexFile* file = FileOf(f);
  const std::optional<std::uint64_t> total = file->Size();
  if (!total) return SQLITE_IOERR_READ;
  const auto at = static_cast<std::uint64_t>(offset);
  const auto wanted = static_cast<std::uint64_t>(size);
  // The sum cannot overflow: at is below 2^63 and wanted below 2^31.
  if (at + wanted <= *total) return file->Read(out, wanted, at) ? SQLITE_OK : SQLITE_IOERR_READ;
  // A read past the end: SQLite wants the rest zeroed and told.
  const std::uint64_t have = at < *total ? *total - at : 0;
  // With 100 bytes in all, a read of 20 at offset 90 copies the 10 that are left and zeroes the
  // other 10. A read that starts at or past the end copies nothing and zeroes the whole buffer.
  if (have && !file->Read(out, have, at)) return SQLITE_IOERR_READ;
  std::memset(static_cast<char*>(out) + have, 0, wanted - have);
  return SQLITE_IOERR_SHORT_READ;
}
int Write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int Truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int Sync(sqlite3_file*, int) { return SQLITE_OK; }
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  const std::optional<std::uint64_t> total = FileOf(f)->Size();
  if (!total) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(*total);
  return SQLITE_OK;
}
int Lock(sqlite3_file*, int) { return SQLITE_OK; }
int CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
int FileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int SectorSize(sqlite3_file*) { return 4096; }
int DeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

// Version 1 of the table: SQLite does not look at the shared-memory and mapping methods, hence the
// null entries. Lock stands for both locking and unlocking, as neither has anything to do.
const sqlite3_io_methods kMethods = {
    1,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Lock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int OpenFile(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  // SQLite calls Close after a failed open only when pMethods is set, so it stays null until the
  // handle has its File.
  f->pMethods = nullptr;
  // Only the index itself: no journal, no temporary file (those stay in memory).
  if (!name || !(flags & SQLITE_OPEN_MAIN_DB) || (flags & SQLITE_OPEN_READWRITE)) return SQLITE_CANTOPEN;
  std::lock_guard lock(gFilesMutex);
  const auto it = Files().find(name);
  if (it == Files().end()) return SQLITE_CANTOPEN;
  reinterpret_cast<TOpenFile*>(f)->File = it->second;
  f->pMethods = &kMethods;
  if (outFlags) *outFlags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}
int Delete(sqlite3_vfs*, const char*, int) { return SQLITE_READONLY; }
int Access(sqlite3_vfs*, const char*, int, int* result) {
  *result = 0;  // no journal, no WAL: nothing beside the index exists
  return SQLITE_OK;
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  // The length must stay below size, as strcpy also writes the closing zero.
  if (static_cast<int>(std::strlen(name)) >= size) return SQLITE_CANTOPEN;
  std::strcpy(out, name);
  return SQLITE_OK;
}
// Register does not make this VFS the default, so the lookup finds another one and the calls below
// do not come back here.
sqlite3_vfs* Default() { return sqlite3_vfs_find(nullptr); }
int Randomness(sqlite3_vfs*, int size, char* out) { return Default()->xRandomness(Default(), size, out); }
int Sleep(sqlite3_vfs*, int micro) { return Default()->xSleep(Default(), micro); }
int CurrentTime(sqlite3_vfs*, double* now) { return Default()->xCurrentTime(Default(), now); }
int LastError(sqlite3_vfs*, int, char*) { return 0; }

void Register() {
  static std::once_flag once;
  // When the registration throws, the flag stays unset and the next Open tries again.
  std::call_once(once, [] {
    // Static because SQLite keeps the pointer after registration.
    static sqlite3_vfs vfs = {};
    vfs.iVersion = 1;
    // SQLite allocates this many bytes for each handle, which leaves room for File behind Base.
    vfs.szOsFile = sizeof(TOpenFile);
    vfs.mxPathname = 256;
    vfs.zName = kVfsName;
    vfs.xOpen = OpenFile;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = LastError;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) throw std::runtime_error("search index: cannot register its reader");
  });
}

}  // namespace

// FFailed takes its length from FRead, so FRead must be declared before it. A negative count gives
// empty vectors, and Size then answers 0.
TSearchIndexFile::TSearchIndexFile(int chunks, TLoad load)
    : FChunks(chunks), FLoad(std::move(load)), FRead(static_cast<std::size_t>(std::max(chunks, 0))), FFailed(FRead.size(), false) {
  // Atomic, since objects may be made on several threads; each name must be unique or two objects
  // would share an entry in Files.
  static std::atomic<unsigned long> next{0};
  FName = "/search-index-" + std::to_string(++next);
}

TSearchIndexFile::TSearchIndexFile(std::string bytes) : TSearchIndexFile(1, nullptr) { FRead[0] = std::move(bytes); }

// Takes the name out of the table, so that a later open by it fails instead of reaching a
// destroyed object. Erasing does no harm when Open was never called.
TSearchIndexFile::~TSearchIndexFile() {
  std::lock_guard lock(gFilesMutex);
  Files().erase(FName);
}

sqlite::TDatabase TSearchIndexFile::Open() {
  Register();
  {
    // Held only for the entry: OpenFile takes the same mutex during sqlite3_open_v2 below, and
    // holding it here would deadlock.
    std::lock_guard lock(gFilesMutex);
    Files()[FName] = this;
  }
  sqlite3* raw = nullptr;
  // immutable: SQLite takes no locks and looks for no journal.
  const std::string uri = "file:" + FName + "?immutable=1";
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, kVfsName);
  // SQLite can hand back a handle even when opening fails, so db owns it before rc is looked at.
  sqlite::TDatabase db(raw);
  if (rc != SQLITE_OK) sqlite::Fail(raw, "cannot open the search index");
  return db;
}

// Returns chunk i, loading it the first time. A failed load is remembered in FFailed and not tried
// again. The pointer stays good for the object's life, as FRead is never resized and a filled
// chunk is not replaced.
const std::string* TSearchIndexFile::Chunk(int i) {
  if (i < 0 || i >= FChunks || FFailed[static_cast<std::size_t>(i)]) return nullptr;
  std::optional<std::string>& chunk = FRead[static_cast<std::size_t>(i)];
  if (!chunk && FLoad) {
    chunk = FLoad(i);
    // Every chunk but the last is whole; anything else is not this index.
    if (chunk && i + 1 < FChunks && chunk->size() != kSearchIndexChunk) chunk.reset();
    if (!chunk) FFailed[static_cast<std::size_t>(i)] = true;
  }
  return chunk ? &*chunk : nullptr;
}

// Loads only the last chunk, the one whose length is not fixed: 3 chunks with 1000 bytes in the
// last make 2 * 65536 + 1000 = 132072.
std::optional<std::uint64_t> TSearchIndexFile::Size() {
  if (FChunks <= 0) return 0;
  const std::string* last = Chunk(FChunks - 1);
  if (!last) return std::nullopt;
  return static_cast<std::uint64_t>(FChunks - 1) * kSearchIndexChunk + last->size();
}

// Copies chunk by chunk: 1000 bytes at offset 65000 take 536 from chunk 0, then 464 from the start
// of chunk 1. On false, out may already be partly filled.
bool TSearchIndexFile::Read(void* out, std::size_t size, std::uint64_t offset) {
  auto* to = static_cast<char*>(out);
  // One chunk of one piece carries everything; otherwise every chunk is kSearchIndexChunk long.
  const std::uint64_t span = FChunks == 1 ? UINT64_MAX : kSearchIndexChunk;
  while (size > 0) {
    const auto i = static_cast<int>(offset / span);
    const std::string* chunk = Chunk(i);
    const std::uint64_t at = offset - static_cast<std::uint64_t>(i) * span;
    if (!chunk || at >= chunk->size()) return false;
    const std::size_t n = std::min<std::uint64_t>(size, chunk->size() - at);
    std::memcpy(to, chunk->data() + at, n);
    to += n;
    offset += n;
    size -= n;
  }
  return true;
}

// Counts the chunks now held, including one given to the constructor; failed loads do not count.
int TSearchIndexFile::ChunksRead() const {
  return static_cast<int>(std::count_if(FRead.begin(), FRead.end(), [](const auto& c) { return c.has_value(); }));
}

}  // namespace tolvane
