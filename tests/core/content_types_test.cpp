// The web's table of content types: the mime.types format as web servers read it.
#include <gtest/gtest.h>

#include "Shared/Core/ContentTypes.h"

namespace tolvane {
namespace {

TEST(ContentTypesTest, ReadsTheMimeTypesFormat) {
  const TContentTypes table(
      "# comment line with text/plain txt\n"
      "application/wasm\t\t\t\twasm\n"
      "text/javascript es js mjs   # trailing comment\n"
      "audio/ogg oga ogg opus\r\n"
      "video/ogg ogv ogg\n"       // ogg listed twice: the first type keeps it
      "application/x-empty\n"     // a type without extensions
      "notatype foo\n"            // no "/": not a type line
      "image/svg+xml svg svgz");  // no final line break
  const std::pair<const char*, const char*> cases[] = {
      {"wasm", "application/wasm"},
      {".mjs", "text/javascript"},
      {"js", "text/javascript"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"SVG", "image/svg+xml"},
      {".Svgz", "image/svg+xml"},
      {"txt", ""},
      {"foo", ""},
      {"comment", ""},
      {"", ""},
      {".", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(type, table.Find(ext)) << ext;
  EXPECT_EQ(10u, table.Count());
}

TEST(ContentTypesTest, TheSystemTableKnowsTheWebsTypes) {
  // Installed by the set-up (Debian's media-types).
  const TContentTypes& web = TContentTypes::WebTable();
  ASSERT_GT(web.Count(), 1000u) << TContentTypes::kWebTablePath;
  const std::pair<const char*, const char*> cases[] = {
      {"wasm", "application/wasm"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},
      {"vtt", "text/vtt"},
      {"webm", "video/webm"},
      {"html", "text/html"},
      {"unknownext", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(type, web.Find(ext)) << ext;
}

}  // namespace
}  // namespace tolvane
