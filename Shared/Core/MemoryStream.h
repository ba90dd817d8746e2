// A growable byte buffer with a position: the stream that archive extraction and template
// expansion write into. Its memory can be handed to the engine without a copy (see Detach).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tolvane {

class TMemoryStream {
public:
  TMemoryStream() = default;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  TMemoryStream(TMemoryStream&&) noexcept = default;
  TMemoryStream& operator=(TMemoryStream&&) noexcept = default;

  std::size_t Size() const { return FSize; }
  std::size_t Position() const { return FPosition; }
  // Positions past the end are allowed; a later Write fills the gap with zeros.
  void SetPosition(std::size_t position) { FPosition = position; }

  const std::uint8_t* Memory() const { return FData.get(); }
  std::uint8_t* Memory() { return FData.get(); }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(FData.get()), FSize};
  }

  // Writes at the position (growing the stream as needed) and moves the position past the bytes.
  void Write(const void* data, std::size_t count);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  // Copies up to count bytes from the position; returns how many were copied.
  std::size_t Read(void* out, std::size_t count);

  // Sets the size; new bytes are uninitialised. The position is kept.
  void SetSize(std::size_t size);
  // Makes room for at least capacity bytes without changing the size.
  void Reserve(std::size_t capacity);
  // Size and position 0; the memory is kept for reuse.
  void Clear() {
    FSize = 0;
    FPosition = 0;
  }

  // Gives up the buffer: the caller frees it with std::free. The stream is empty afterwards.
  std::uint8_t* Detach(std::size_t& size);

private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
  std::size_t FPosition = 0;
};

}  // namespace tolvane
