/*
 * Joins a runtime image, a publication archive and a trailer into one program, either in memory or
 * streamed to disk. An image that already carries a payload is cut back to the bare runtime first,
 * so packing again replaces the old archive. The streaming writer puts the image down on
 * construction, takes the archive in pieces, counting them, and needs a final Commit, because the
 * trailer can only be written once the length is known. Files go to a temporary name in the
 * target's folder and are renamed into place after a sync.
 */
#include "Tools/Pack/Embed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "Runtime/Core/Payload.h"

namespace tolvane {

namespace {

// The runtime's own image without any payload it carries.
std::string_view RuntimeImageOnly(std::span<const std::uint8_t> runtimeImage) {
  // The result is a view into runtimeImage, which must outlive it. Without the magic the whole
  // input is the image; a trailer whose length is wrong leaves no way to tell where the image
  // ends.
  const TPayload payload = LocatePayload(runtimeImage);
  std::size_t imageSize = runtimeImage.size();
  switch (payload.Status) {
    case TPayload::TStatus::Ok:
    case TPayload::TStatus::Empty:
      imageSize = static_cast<std::size_t>(payload.ImageSize);
      break;
    case TPayload::TStatus::NoMagic:
      break;
    case TPayload::TStatus::BadLength:
      throw std::runtime_error("the runtime carries a damaged payload trailer");
  }
  return {reinterpret_cast<const char*>(runtimeImage.data()), imageSize};
}

// The lowest byte goes first: a length of 0x1234 becomes 34 12 and six zero bytes. The magic is
// appended by count because it ends in a NUL, which a plain string append would drop.
std::string Trailer(std::uint64_t length) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  out.append(kPayloadMagic, 8);
  return out;
}

constexpr std::size_t kWriteBuffer = 1 << 20;
// Written bytes are handed to the disk every this many, as the packing goes on, so that the
// closing fsync waits for the last few MiB only instead of the whole program.
constexpr std::uint64_t kWritebackStep = 8u << 20;

}  // namespace

std::string EmbedPayload(std::span<const std::uint8_t> runtimeImage, std::string_view archive) {
  const std::string_view image = RuntimeImageOnly(runtimeImage);
  std::string out;
  out.reserve(image.size() + archive.size() + kPayloadTrailerSize);
  out.append(image);
  out.append(archive);
  out.append(Trailer(archive.size()));
  return out;
}

TProgramFile::TProgramFile(const std::string& path, std::span<const std::uint8_t> runtimeImage) : FPath(path) {
  namespace fs = std::filesystem;
  // Checked before the temporary file is made, so a damaged runtime leaves nothing on disk.
  const std::string_view image = RuntimeImageOnly(runtimeImage);
  const fs::path target(path);
  fs::path dir = target.parent_path();
  // A bare file name has no parent path; its temporary file then goes into the current folder.
  if (dir.empty()) dir = ".";
  FTemp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  FFd = mkstemp(FTemp.data());
  if (FFd < 0) {
    FTemp.clear();
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  FBuffer.reserve(kWriteBuffer);
  // Bypasses Write, so that the image is not counted in the archive size that the trailer records.
  WriteOut(image);
}

TProgramFile::~TProgramFile() {
  if (FFd >= 0) ::close(FFd);
  if (!FTemp.empty()) ::unlink(FTemp.c_str());
}

void TProgramFile::Fail(int err) {
  throw std::runtime_error("cannot write " + FPath + ": " + std::strerror(err));
}

void TProgramFile::WriteOut(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    const ssize_t n = ::write(FFd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    FWritten += static_cast<std::uint64_t>(n);
  }
  // With 9 MiB written and none handed over, the range is those 9 MiB, and the next one starts
  // once 17 MiB are reached.
  if (FWritten - FWrittenBack >= kWritebackStep) {
    // Only starts the writeback and does not wait for it; a failure shows in Commit's fsync.
    ::sync_file_range(FFd, static_cast<off_t>(FWrittenBack), static_cast<off_t>(FWritten - FWrittenBack),
                      SYNC_FILE_RANGE_WRITE);
    FWrittenBack = FWritten;
  }
}

void TProgramFile::Flush() {
  WriteOut(FBuffer);
  FBuffer.clear();
}

void TProgramFile::Write(std::string_view archiveBytes) {
  if (FFd < 0) throw std::runtime_error("cannot write " + FPath + ": the program is already complete");
  // Counts bytes when they are accepted, including those still in the buffer.
  FArchiveSize += archiveBytes.size();
  // Headers are small and come one by one; big pieces of data skip the copy.
  if (FBuffer.size() + archiveBytes.size() > kWriteBuffer) Flush();
  // The buffer is empty whenever this branch is taken, so writing directly keeps the order: 600
  // KiB waiting plus a 1 MiB piece exceeds the limit and was flushed above.
  if (archiveBytes.size() >= kWriteBuffer) {
    WriteOut(archiveBytes);
  } else {
    FBuffer.append(archiveBytes);
  }
}

void TProgramFile::Commit() {
  FBuffer.append(Trailer(FArchiveSize));
  Flush();
  // mkstemp creates the file for its owner alone, hence the mode. The sync comes before the rename
  // so that the final name does not point at data still missing from the disk.
  if (::fchmod(FFd, 0755) != 0 || ::fsync(FFd) != 0) Fail(errno);
  const int fd = FFd;
  // Given up before close, so the destructor cannot close the same descriptor again if close
  // fails.
  FFd = -1;
  if (::close(fd) != 0) Fail(errno);
  if (::rename(FTemp.c_str(), FPath.c_str()) != 0) Fail(errno);
  // Cleared only after the rename; until then the destructor still has a file to remove.
  FTemp.clear();
}

std::string WriteExecutableFile(const std::string& path, std::string_view bytes) {
  return WriteFileReplacing(path, bytes, 0755);
}

std::string WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return "cannot write " + path + ": " + std::strerror(errno);
  // Takes the error as an argument because close and unlink may change errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return "cannot write " + path + ": " + std::strerror(err);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) return fail(errno);
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return "cannot write " + path + ": " + std::strerror(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return "cannot write " + path + ": " + std::strerror(err);
  }
  return {};
}

}  // namespace tolvane
