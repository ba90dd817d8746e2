// The compact form of a publication (pack --compact): its texts compressed with zstd against
// one dictionary trained on a sample of those texts, which goes into the archive as the entry
// kCompactDictionaryEntry (Runtime/Core/ZstdFrames.h). Pictures, sounds and other files keep
// the ordinary form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ZSTD_CDict_s;

namespace tolvane {

// Whether the entry called name is text that the dictionary serves (pages, style sheets,
// scripts, data and drawings written as text), by its extension, letter case ignored.
bool IsCompactText(std::string_view name);

struct TCompactSettings {
  // Measured on the Rust and Python documentation (see the README): what the dictionary
  // saves stops growing past about this size, and every cold read decrypts it once.
  std::size_t DictionarySize = 112640;
  int Level = 19;
  // Bytes of text the dictionary is trained on, at most, and of each file's start.
  std::size_t SampleBudget = 16u << 20;
  std::size_t SamplePerFile = 128u << 10;
};

class TCompactForm {
public:
  struct TText {
    std::filesystem::path Path;
    std::uint64_t Size;
  };
  // Trains the dictionary on an even spread of texts (in the archive's order). A site with too
  // little text for a dictionary gets none: its texts are then zstd frames that need none.
  // Throws std::runtime_error when a file cannot be read.
  static std::shared_ptr<const TCompactForm> Train(const std::vector<TText>& texts, const TCompactSettings& settings);
  ~TCompactForm();
  TCompactForm(const TCompactForm&) = delete;
  TCompactForm& operator=(const TCompactForm&) = delete;

  // The dictionary's bytes (empty when there is none) and its prepared form (null then).
  const std::string& Dictionary() const { return FDictionary; }
  const ZSTD_CDict_s* Prepared() const { return FPrepared; }
  int Level() const { return FLevel; }

private:
  TCompactForm() = default;
  std::string FDictionary;
  ZSTD_CDict_s* FPrepared = nullptr;
  int FLevel = 19;
};

}  // namespace tolvane
