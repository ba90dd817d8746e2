// Which tvp requests the window streams, and that streaming gives exactly the bytes a whole
// extraction gives.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

// Resolves requests against a store and checks which of two forms the answer takes: a deferred
// producer that hands out chunks, or a stream holding the whole content. The fixture packs entries
// on both sides of a size limit into an archive in memory and opens it with the same password.
// Tests then drain the producer, or view the stream, and compare with the source strings. A
// request that finds nothing gives neither form, and TakeContent turns an answer into the named
// content that is handed on.
const std::string kPw = "streamed-request-test";

std::string RandomOf(std::size_t size) {
  // The fixed seed makes every call give the same letters, a to g, so a shorter result is the
  // beginning of a longer one: the 200000 letters in page are the first 200000 of big.
  std::mt19937 gen(3);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() % 7 + 'a');  // compresses somewhat
  return s;
}

class StreamedRequestTest : public ::testing::Test {
protected:
  void SetUp() override {
    TZipWriter w(kPw);
    w.Add("site/big.bin", big, 1700000000);
    w.Add("site/big stored.bin", big, 1700000000, {TZipWriter::TMethod::Stored, true, false});
    w.Add("site/small.bin", "small", 1700000000);
    w.Add("site/big.html", page, 1700000000);
    w.Add("site/part.html", "PART", 1700000000);
    archive = w.Finish();
    // The span only points into archive. That is a member declared before zip, so it is destroyed
    // after it and the bytes outlast the reader. A failure here also keeps the test body from
    // running.
    ASSERT_EQ("", zip.Open(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size())).Message());
  }

  static std::string Produced(const TDeferredContent& content) {
    std::string out;
    content.Produce([&](std::span<const std::uint8_t> chunk) {
      // No chunk may exceed 65536 bytes, so the 300000 bytes of big take at least five calls.
      EXPECT_LE(chunk.size(), 64u * 1024);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    });
    return out;
  }

  // big (300000 bytes) and page (25 + 200000) lie above this limit and "small" far below it, so
  // page shows that size alone does not decide.
  static constexpr std::uint64_t kAbove = 100000;
  std::string big = RandomOf(300000);
  std::string page = "<!--template:part.html-->" + RandomOf(200000);
  std::string archive;
  TZipReader zip{kPw};
};

TEST_F(StreamedRequestTest, LargeEntriesStreamTheSameBytes) {
  // The second request finds its entry only if %20 becomes a space and the query is dropped.
  for (const char* request : {"//site/big.bin", "//site/big%20stored.bin?x=1"}) {
    TResolvedRequest r = ResolveStreamedRequest(zip, "site", request, kAbove);
    EXPECT_FALSE(r.Stream) << request;
    ASSERT_TRUE(r.Deferred) << request;
    EXPECT_EQ(big.size(), r.Deferred->Length);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 300000 bytes twice.
    EXPECT_TRUE(Produced(*r.Deferred) == big) << request;
    // The answer handed on is named by the entry, so the response is typed by it.
    const std::shared_ptr<TDeferredContent> deferred = r.Deferred;
    const std::unique_ptr<TServedContent> content = r.TakeContent();
    ASSERT_TRUE(content) << request;
    EXPECT_EQ(r.Path, content->Name);
    EXPECT_EQ(deferred, content->Deferred);
    EXPECT_EQ(0u, content->Bytes.Size());
  }
}

TEST_F(StreamedRequestTest, ASeekingReaderStartsAtItsOffset) {
  const TResolvedRequest r = ResolveStreamedRequest(zip, "site", "//site/big%20stored.bin", kAbove);
  ASSERT_TRUE(r.Deferred && r.Deferred->ProduceFrom);
  // 70000 lies beyond the first 65536 bytes, so a start inside later data is covered. An offset
  // equal to the size is valid and must produce nothing, just as substr gives an empty string
  // there.
  for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{70000}, big.size() - 1, big.size()}) {
    std::string out;
    r.Deferred->ProduceFrom(offset, [&](std::span<const std::uint8_t> chunk) {
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    });
    EXPECT_TRUE(out == big.substr(offset)) << offset;
  }
}

// A site folder in preview streams its large files as the archive does.
TEST_F(StreamedRequestTest, AFolderStreamsToo) {
  testing::TempDir folder;
  testing::WriteFile(folder.Path() / "big.bin", big);
  testing::WriteFile(folder.Path() / "big.html", page);
  TFolderStore files;
  // The folder itself stands for "site", so site/big.bin is the big.bin directly inside it.
  ASSERT_TRUE(files.Open(folder.Path().string(), "site").IsOk());
  TResolvedRequest r = ResolveStreamedRequest(files, "site", "//site/big.bin", kAbove);
  ASSERT_TRUE(r.Deferred);
  EXPECT_EQ(big.size(), r.Deferred->Length);
  EXPECT_TRUE(Produced(*r.Deferred) == big);
  r = ResolveStreamedRequest(files, "site", "//site/big.html", kAbove);
  ASSERT_TRUE(r.Stream);
  EXPECT_FALSE(r.Deferred);
}

TEST_F(StreamedRequestTest, PagesSmallAndMissingEntriesResolveWhole) {
  TResolvedRequest r = ResolveStreamedRequest(zip, "site", "//site/big.html", kAbove);
  ASSERT_TRUE(r.Stream);
  EXPECT_FALSE(r.Deferred);
  // The marker ends at 22 + 3 = 25, so PART and the 200000 letters after it are expected, 200004
  // bytes in all.
  EXPECT_TRUE(r.Stream->View() == "PART" + page.substr(page.find("-->") + 3));  // templates expanded
  r = ResolveStreamedRequest(zip, "site", "//site/small.bin", kAbove);
  ASSERT_TRUE(r.Stream);
  EXPECT_FALSE(r.Deferred);
  EXPECT_EQ("small", r.Stream->View());
  const std::unique_ptr<TServedContent> content = r.TakeContent();
  ASSERT_TRUE(content);
  EXPECT_EQ("site/small.bin", content->Name);
  EXPECT_EQ("small", content->Bytes.View());
  EXPECT_FALSE(content->Deferred);
  for (const char* none : {"//site/missing.bin", "//tv-config"}) {
    r = ResolveStreamedRequest(zip, "site", none, kAbove);
    EXPECT_FALSE(r.Stream || r.Deferred) << none;
    EXPECT_FALSE(r.TakeContent()) << none;
  }
}

TEST_F(StreamedRequestTest, AWriterThatThrowsEndsTheProducer) {
  const TResolvedRequest r = ResolveStreamedRequest(zip, "site", "//site/big.bin", kAbove);
  ASSERT_TRUE(r.Deferred);
  // A type local to this test cannot be thrown by anything else, so catching it proves that the
  // writer's own exception came through Produce.
  struct EGone {};
  int chunks = 0;
  EXPECT_THROW(r.Deferred->Produce([&](std::span<const std::uint8_t>) {
    if (++chunks == 2) throw EGone{};
  }),
               EGone);
  // At least three chunks were still to come, so a count of exactly 2 shows that the writer is not
  // called again after it throws.
  EXPECT_EQ(2, chunks);
}

}  // namespace
}  // namespace tolvane
