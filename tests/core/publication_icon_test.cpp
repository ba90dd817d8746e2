// The publication's icon: which entry stands for it, and what counts as a picture.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Runtime/Core/PublicationIcon.h"
#include "support/TestArchive.h"

namespace tolvane {
namespace {

// The lengths are given since the bytes hold NULs. In the .ico header the last two bytes are the
// image count, lowest byte first: 1 makes it a picture, 0 does not. For svg the tag name has to
// end after "svg", so "svgx" is refused.
TEST(PublicationIcon, PicturesAreKnownByTheirBytes) {
  const std::map<std::string, std::string> cases = {
      {std::string("\x89PNG\r\n\x1A\n", 8) + "data", ".png"},
      {std::string("\0\0\1\0\1\0", 6), ".ico"},
      {std::string("\0\0\1\0\0\0", 6), ""},  // no images
      {"<svg/>", ".svg"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<svg\nxmlns=\"http://www.w3.org/2000/svg\">", ".svg"},
      {"<svgx>", ""},
      {"<html>", ""},
      {"", ""},
  };
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(kind, IconKind(bytes)) << bytes;
}

TEST(PublicationIcon, ThePackersIconComesBeforeTheFavicon) {
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "x";
  struct Case {
    testing::TTestArchive::TEntries Entries;
    std::string Want;  // the entry, or "" for none
  };
  // An earlier candidate wins only if its bytes are a picture: favicon.svg goes before
  // favicon.png, but one holding "not svg" is passed over and the .ico is taken.
  const Case cases[] = {
      {{{"tv-icon.png", png}, {"site/favicon.svg", "<svg/>"}}, "tv-icon.png"},
      {{{"site/favicon.png", png}, {"site/favicon.svg", "<svg/>"}}, "site/favicon.svg"},
      {{{"site/favicon.svg", "not svg"}, {"site/favicon.ico", std::string("\0\0\1\0\1\0", 6)}}, "site/favicon.ico"},
      {{{"favicon.png", png}, {"site/img/favicon.png", png}}, ""},  // only the root folder's own
      {{}, ""},
  };
  for (const Case& c : cases) {
    const testing::TTestArchive archive(c.Entries);
    const auto icon = FindPublicationIcon(archive.Zip(), "site");
    EXPECT_EQ(c.Want, icon ? icon->Entry : "") << c.Want;
  }
}

}  // namespace
}  // namespace tolvane
