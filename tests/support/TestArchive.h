// An archive held in memory and opened with the runtime's reader: either bytes made elsewhere
// (Info-ZIP, 7-Zip) or entries written by the packer's writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane::testing {

class TTestArchive {
public:
  using TEntries = std::vector<std::pair<std::string, std::string>>;

  explicit TTestArchive(std::string bytes) : FBytes(std::move(bytes)) {
    EXPECT_EQ("", FZip.Open(std::span(reinterpret_cast<const std::uint8_t*>(FBytes.data()), FBytes.size())).Message());
  }
  // (name, bytes) entries, each dated 14 November 2023.
  explicit TTestArchive(const TEntries& entries) : TTestArchive(Write(entries)) {}
  TTestArchive(const TTestArchive&) = delete;
  TTestArchive& operator=(const TTestArchive&) = delete;

  const TZipReader& Zip() const { return FZip; }

private:
  static std::string Write(const TEntries& entries) {
    TZipWriter writer(build::kArchivePassword);
    for (const auto& [name, bytes] : entries) writer.Add(name, bytes, 1700000000);
    return writer.Finish();
  }

  std::string FBytes;  // the reader reads from these bytes, so they live as long as it
  TZipReader FZip{build::kArchivePassword};
};

}  // namespace tolvane::testing
