// A small archive written by the packer's writer and opened for reading, made once per fuzz
// target, for targets whose input is looked up in an archive.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "BuildConfig.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {

class TFuzzArchive {
public:
  // (name, content) pairs; any failure to build or open aborts, since no run could mean anything.
  explicit TFuzzArchive(std::initializer_list<std::pair<const char*, std::string_view>> entries) {
    TZipWriter writer(build::kArchivePassword);
    for (const auto& [name, content] : entries) writer.Add(name, content, 1700000000);
    FBytes = writer.Finish();
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(FBytes.data()), FBytes.size());
    if (!FZip.Open(bytes).IsOk()) std::abort();
  }
  TFuzzArchive(const TFuzzArchive&) = delete;
  TFuzzArchive& operator=(const TFuzzArchive&) = delete;

  const TZipReader& Zip() const { return FZip; }

private:
  std::string FBytes;  // the reader reads from these bytes, so they live as long as it
  TZipReader FZip{build::kArchivePassword};
};

}  // namespace tolvane
