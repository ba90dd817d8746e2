#include "Tools/Pack/CompactForm.h"

#include <zdict.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <stdexcept>

#include "Shared/Core/TextRules.h"

namespace tolvane {

bool IsCompactText(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kTexts = {
      ".html", ".htm", ".xhtml", ".css", ".js", ".mjs", ".json", ".map", ".svg",
      ".xml", ".txt", ".md", ".csv", ".tsv", ".hbs", ".rst", ".ts", ".tex"};
  const std::string_view extension = ExtensionOf(name);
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
  // Whole files (up to SamplePerFile), drawn at random until the budget is spent: many small
  // samples from every part of the site. Drawn in a fixed order, so a site packs to the same
  // bytes each time; every k-th file in the archive's order instead aliases with folders of
  // thousands of like pages and made the Rust documentation's archive 5 % larger.
  std::vector<std::size_t> order(texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(0x746f6c76616e65));
  std::string samples;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < order.size() && samples.size() < settings.SampleBudget; ++i) {
    const TText& text = texts[order[i]];
    const std::string bytes =
        ReadStart(text.Path, std::min(settings.SamplePerFile, settings.SampleBudget - samples.size()));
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
