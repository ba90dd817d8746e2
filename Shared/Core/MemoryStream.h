// A growable byte buffer with a position: the stream that archive extraction, template
// expansion and the scheme handler pass along. Its memory can be handed to the engine without
// a copy (see Detach).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Shared/Core/DeferredContent.h"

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

  // The archive path the content was read from, when it came from one: the scheme handler types
  // the response by it, so the type always follows the entry that is served.
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

  // Set when the address names a folder without its final slash, as web servers answer: the
  // address (a whole URL) to send the engine to instead, the content being a page that links
  // there. Empty otherwise.
  const std::string& MovedTo() const { return FMovedTo; }
  void SetMovedTo(std::string url) { FMovedTo = std::move(url); }

  // Set when the content is made as it is read (a large entry) instead of held: the stream's
  // own bytes are then not the content.
  const std::shared_ptr<TDeferredContent>& Deferred() const { return FDeferred; }
  void SetDeferred(std::shared_ptr<TDeferredContent> content) { FDeferred = std::move(content); }

private:
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
  std::size_t FPosition = 0;
  std::string FName;
  std::string FMovedTo;
  std::shared_ptr<TDeferredContent> FDeferred;
};

}  // namespace tolvane
