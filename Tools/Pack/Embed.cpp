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

std::string EmbedPayload(std::span<const std::uint8_t> runtimeImage, std::string_view archive) {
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
  std::string out;
  out.reserve(imageSize + archive.size() + kPayloadTrailerSize);
  out.append(reinterpret_cast<const char*>(runtimeImage.data()), imageSize);
  out.append(archive);
  std::uint64_t length = archive.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  out.append(kPayloadMagic, 8);
  return out;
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
