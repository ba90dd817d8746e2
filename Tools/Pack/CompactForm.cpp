#include "Tools/Pack/CompactForm.h"

#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include "Shared/Core/TextRules.h"

namespace tolvane {

bool IsCompactText(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kTexts = {
      ".html", ".htm", ".xhtml", ".css", ".js", ".mjs", ".json", ".map", ".svg",
      ".xml", ".txt", ".md", ".csv", ".tsv", ".hbs", ".rst", ".ts", ".tex"};
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  const std::string_view extension = name.substr(dot);
  return std::any_of(kTexts.begin(), kTexts.end(), [&](std::string_view t) { return SameAscii(t, extension); });
}

namespace {

// The start of a file, at most limit bytes.
std::string ReadStart(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

}  // namespace

std::shared_ptr<const TCompactForm> TCompactForm::Train(const std::vector<TText>& texts,
                                                        const TCompactSettings& settings) {
  std::shared_ptr<TCompactForm> form(new TCompactForm);
  form->FLevel = std::clamp(settings.Level, 1, ZSTD_maxCLevel());
  // The start of every k-th file, k chosen so that the sample about fills the budget: many
  // small samples from each part of the site (the pages of one folder share more with each
  // other than with the rest) teach the trainer more than a few long ones.
  std::uint64_t total = 0;
  for (const TText& t : texts) total += std::min<std::uint64_t>(t.Size, settings.SamplePerFile);
  const std::size_t step = static_cast<std::size_t>(std::max<std::uint64_t>(total / std::max<std::size_t>(settings.SampleBudget, 1), 1));
  std::string samples;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < texts.size() && samples.size() < settings.SampleBudget; i += step) {
    const std::string bytes =
        ReadStart(texts[i].Path, std::min(settings.SamplePerFile, settings.SampleBudget - samples.size()));
    if (bytes.empty()) continue;
    samples += bytes;
    sizes.push_back(bytes.size());
  }
  // The trainer wants many samples and far more text than the dictionary holds; with less, a
  // dictionary would not pay for the bytes it takes.
  const std::size_t capacity = std::min(settings.DictionarySize, samples.size() / 8);
  if (sizes.size() < 16 || capacity < 1024) return form;
  std::string dictionary(capacity, '\0');
  const std::size_t n = ZDICT_trainFromBuffer(dictionary.data(), dictionary.size(), samples.data(), sizes.data(),
                                              static_cast<unsigned>(sizes.size()));
  if (ZDICT_isError(n)) return form;  // too little for the trainer: no dictionary, as above
  dictionary.resize(n);
  form->FPrepared = ZSTD_createCDict(dictionary.data(), dictionary.size(), form->FLevel);
  if (!form->FPrepared) throw std::runtime_error("cannot prepare the compact form's dictionary (out of memory)");
  form->FDictionary = std::move(dictionary);
  return form;
}

TCompactForm::~TCompactForm() { ZSTD_freeCDict(FPrepared); }

}  // namespace tolvane
