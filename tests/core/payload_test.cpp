// The payload trailer at the end of the runtime, embedding an archive, and writing the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "Runtime/Core/Payload.h"
#include "Tools/Pack/Embed.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A view, not a copy: the string has to outlive the span. A temporary lives to the end of the full
// expression, long enough for the call it is passed to.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Sixteen bytes: the length, lowest byte first, then the magic. Trailer(1000) starts with E8 03
// and six zeros, as 1000 is 0x3E8. The explicit 8 keeps the magic's closing NUL, which a plain C
// string would lose.
std::string Trailer(std::uint64_t length) {
  std::string t;
  for (int i = 0; i < 8; ++i) t += static_cast<char>((length >> (8 * i)) & 0xFF);
  return t + std::string("TVNDATA\0", 8);
}

// 104 bytes: the ELF magic and filler. The literal is split because E is a hex digit and would be
// read as part of the \x7F escape.
const std::string kImage = std::string(
                               "\x7F"
                               "ELF",
                               4) +
                           std::string(100, '\x01');

TEST(Payload, LocateTable) {
  using S = TPayload::TStatus;
  struct Case {
    const char* What;
    std::string File;
    S Status;
    std::uint64_t Image;
    std::string Archive;
  };
  // In the publication case the file is 104 + 6 + 16 = 126 bytes, so the archive starts at 126 -
  // 16 - 6 = 104, the image size. A length of 7 with 6 bytes in front is too long by one. The huge
  // length plus 16 would wrap round to 15, so a bounds check by addition would let it pass.
  const std::vector<Case> cases = {
      {"empty file", "", S::NoMagic, 0, ""},
      {"shorter than a trailer", "TVNDATA", S::NoMagic, 0, ""},
      {"no magic", kImage, S::NoMagic, 0, ""},
      {"magic without its NUL", kImage + Trailer(0).substr(0, 15) + "X", S::NoMagic, 0, ""},
      {"only a trailer", Trailer(0), S::Empty, 0, ""},
      {"the runtime as built", kImage + Trailer(0), S::Empty, kImage.size(), ""},
      {"a publication", kImage + "PKDATA" + Trailer(6), S::Ok, kImage.size(), "PKDATA"},
      {"the whole file is the archive", "PKDATA" + Trailer(6), S::Ok, 0, "PKDATA"},
      {"length one past the file", "PKDATA" + Trailer(7), S::BadLength, 0, ""},
      {"huge length", kImage + Trailer(~0ull), S::BadLength, 0, ""},
  };
  for (const Case& c : cases) {
    const TPayload p = LocatePayload(Bytes(c.File));
    EXPECT_EQ(c.Status, p.Status) << c.What;
    if (c.Status == S::Ok || c.Status == S::Empty) {
      EXPECT_EQ(c.Image, p.ImageSize) << c.What;
    }
    EXPECT_EQ(c.Archive, std::string(reinterpret_cast<const char*>(p.Archive.data()), p.Archive.size())) << c.What;
  }
}

TEST(Payload, EmbedReplacesAnyPayloadAndNeverStacks) {
  const std::string plain = EmbedPayload(Bytes(kImage), "ARCHIVE1");
  EXPECT_EQ(kImage + "ARCHIVE1" + Trailer(8), plain);
  EXPECT_EQ(plain, EmbedPayload(Bytes(kImage + Trailer(0)), "ARCHIVE1"));
  const std::string again = EmbedPayload(Bytes(plain), "A2");
  EXPECT_EQ(kImage + "A2" + Trailer(2), again);
  const TPayload p = LocatePayload(Bytes(again));
  ASSERT_EQ(TPayload::TStatus::Ok, p.Status);
  EXPECT_EQ(kImage.size(), p.ImageSize);
  // The trailer claims 1000 bytes where 104 precede it, so the image's end can't be told;
  // embedding throws instead of adding a second trailer.
  EXPECT_THROW(EmbedPayload(Bytes(kImage + Trailer(1000)), "A"), std::runtime_error);
}

TEST(Payload, WriteExecutableFileAndMapIt) {
  TempDir dir;
  const std::string path = (dir / "pub").string();
  WriteFile(path, "old content that is longer");
  ASSERT_EQ("", WriteExecutableFile(path, kImage + Trailer(0)));
  EXPECT_EQ(kImage + Trailer(0), ReadFile(path));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.Path()), {})) << "no temporary left";

  TMappedFile map;
  ASSERT_EQ("", map.Open(path).Message());
  EXPECT_EQ(kImage + Trailer(0), std::string(reinterpret_cast<const char*>(map.Bytes().data()), map.Bytes().size()));
  TMappedFile moved(std::move(map));
  EXPECT_EQ(kImage.size() + 16, moved.Bytes().size());
  EXPECT_EQ(0u, map.Bytes().size());

  const std::string err = WriteExecutableFile((dir / "no/such/folder/pub").string(), "x");
  EXPECT_NE(std::string::npos, err.find("no/such/folder/pub")) << err;

  // A failed open leaves nothing mapped, not even what was mapped before.
  for (const std::string& bad : {(dir / "missing").string(), dir.Path().string()}) {
    // On the first round moved still maps the 120-byte program, so a zero size afterwards proves
    // that the old mapping was dropped.
    const TOpenResult r = moved.Open(bad);
    EXPECT_EQ(TOpenResult::TCode::Failed, r.Code()) << bad;
    EXPECT_NE(std::string::npos, r.Message().find(bad)) << r.Message();
    EXPECT_EQ(0u, moved.Bytes().size()) << bad;
  }
  // POSIX mmap refuses a length of zero, so an empty file needs its own way to succeed with an
  // empty span.
  WriteFile(dir / "empty", "");
  TMappedFile empty;
  EXPECT_EQ("", empty.Open((dir / "empty").string()).Message());
  EXPECT_EQ(0u, empty.Bytes().size());
  EXPECT_EQ(TPayload::TStatus::NoMagic, LocatePayload(empty.Bytes()).Status);
}

}  // namespace
}  // namespace tolvane
