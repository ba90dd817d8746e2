// The compact form's entries: ZIP method 93 (Zstandard, PKWARE's APPNOTE), each entry's data one
// or more zstd frames. Frames of text are compressed against one dictionary trained on the
// site's own pages, which the archive carries as the entry kCompactDictionaryEntry (a zstd
// dictionary as ZDICT_trainFromBuffer writes it, encrypted or sealed like every entry); a frame
// names that dictionary by its ID in its header, and one that names none is decoded alone. So
// one page is still read by itself, at zstd's speed, with what all pages share held once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct ZSTD_DDict_s;
struct ZSTD_DCtx_s;

namespace tolvane {

inline constexpr std::uint16_t kZstdMethod = 93;
inline constexpr char kCompactDictionaryEntry[] = "tv-compact-dictionary";

// A zstd frame's output is at most this many times its size (a 4-byte RLE block gives a
// 128 KiB block), so a larger declared size is not trusted for an allocation.
inline constexpr std::uint64_t kMaxZstdRatio = 32768;
inline std::uint64_t MostZstdOutput(std::uint64_t input) { return input * kMaxZstdRatio + (128u << 10); }

// The archive's dictionary, ready for decoding (immutable, shared by every thread).
class TZstdDictionary {
public:
  // Null when bytes are not a zstd dictionary with an ID (a damaged dictionary entry).
  static std::shared_ptr<const TZstdDictionary> Load(std::span<const std::uint8_t> bytes);
  ~TZstdDictionary();
  TZstdDictionary(const TZstdDictionary&) = delete;
  TZstdDictionary& operator=(const TZstdDictionary&) = delete;

  unsigned Id() const { return FId; }
  const ZSTD_DDict_s* Prepared() const { return FPrepared; }

private:
  TZstdDictionary() = default;
  ZSTD_DDict_s* FPrepared = nullptr;
  unsigned FId = 0;
};

// Decodes one entry's frames, piece by piece, from its first byte. The first frame's header
// says whether the dictionary is needed: a frame naming another dictionary, or the dictionary
// when the archive has none, fails. Not for several threads at once.
class TZstdFrames {
public:
  explicit TZstdFrames(std::shared_ptr<const TZstdDictionary> dictionary);
  ~TZstdFrames();
  TZstdFrames(const TZstdFrames&) = delete;
  TZstdFrames& operator=(const TZstdFrames&) = delete;

  enum class TStatus { Going,      // more input or room is wanted
                       FrameEnd,   // the input so far ends with a whole frame
                       Damaged };  // not zstd frames this archive can decode
  // Decodes from in (advancing it) into out (advancing it, at most its size).
  TStatus Decode(std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out);

  // A whole entry's frames at once into out (exactly out.size() bytes wanted): true when they
  // decode to exactly that many bytes. The fastest way for an entry held in memory.
  static bool DecodeWhole(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                          const TZstdDictionary* dictionary);

private:
  bool Start(std::span<const std::uint8_t> in);

  std::shared_ptr<const TZstdDictionary> FDictionary;
  ZSTD_DCtx_s* FContext = nullptr;
  bool FStarted = false;
  bool FFailed = false;
};

}  // namespace tolvane
