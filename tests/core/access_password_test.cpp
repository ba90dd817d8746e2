// The access password setting: its three forms, the checks, and hashes made by another tool.
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Core/AccessPassword.h"

namespace tolvane {
namespace {

using TKind = TAccessPassword::TKind;
// Cheap parameters: the tests check behaviour, not cost.
constexpr TArgonCost kCheap{1024, 1};

// Made with PyNaCl (Debian's python3-nacl): nacl.pwhash.argon2id.str(...).
constexpr char kForeignHash[] =
    "$argon2id$v=19$m=1024,t=1,p=1$+xDePm/0DP53QvhVX2KZsg$BGHu8ocginKuqouNiPrf3lvh4k+z2UDlODL0KLiXFOw";  // "Open Sesame"
// Costs twice the memory and passes of the hash above, so a check passes only if it takes its cost
// from the setting's own text. The password has letters outside ASCII, which must be hashed as
// their UTF-8 bytes.
constexpr char kForeignHashUtf8[] =
    "$argon2id$v=19$m=2048,t=2,p=1$B6mp/h+p3wr1v7Y9dDzWIQ$ZrSDyEjcSyyU90EntdVfgCqhMXcm3om4mhvyH0X5XdQ";  // "Grüße"

// The unequal rows differ in case, in length at either end or in a non-ASCII letter, so a
// comparison that folds case, trims or stops at the shorter text fails here. Two empty texts count
// as equal.
TEST(AccessPasswordTest, SameBytesIsExactAndCaseSensitive) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
  } cases[] = {
      {"Sesame", "Sesame", true},
      {"sesame", "Sesame", false},
      {"Sesam", "Sesame", false},
      {"Sesame ", "Sesame", false},
      {"", "", true},
      {"", "x", false},
      {"Ä", "ä", false},
      {"日本", "日本", true},
  };
  for (const auto& c : cases) EXPECT_EQ(TAccessPassword::SameBytes(c.A, c.B), c.Same) << c.A << " / " << c.B;
}

TEST(AccessPasswordTest, FormsOfTheSetting) {
  // Made at run time because its salt is new on each call. The last two rows cut one character
  // from it and add one, so the length of the check part must match exactly.
  const std::string key = TAccessPassword::NewKey("pw", kCheap).Setting;
  // The rows cut this text at fixed offsets: 10 is just after the variant's name and 29 is the "$"
  // before the salt. A constant with more digits in its parameters would shift the second one.
  const std::string hash(kForeignHash);
  const struct {
    std::string Value;
    TKind Kind;
  } cases[] = {
      {"", TKind::None},
      {"open sesame", TKind::Clear},
      {hash, TKind::Hash},
      {key, TKind::KeyCheck},
      // Anything not well formed stays clear text, as publications packed earlier hold it.
      {"$argon2id$", TKind::Clear},
      {hash.substr(0, hash.size() - 30), TKind::Clear},                      // hash too short
      {"$argon2i$" + hash.substr(10), TKind::Clear},                         // another variant
      {"$argon2id$v=19$m=01024" + hash.substr(20), TKind::Clear},            // leading zero
      {"$argon2id$v=19$m=1024,t=1,p=2" + hash.substr(29), TKind::Clear},     // lanes
      {"$argon2id$v=19$m=4194304,t=1,p=1" + hash.substr(29), TKind::Clear},  // 4 GiB
      {"$argon2id$v=19$m=1024,t=99,p=1" + hash.substr(29), TKind::Clear},    // passes
      {hash + "=", TKind::Clear},                                            // padding
      {hash + "$", TKind::Clear},
      {key.substr(0, key.size() - 1), TKind::Clear},  // check cut short
      {key + "A", TKind::Clear},
  };
  for (const auto& c : cases) EXPECT_EQ(TAccessPassword(c.Value).Kind(), c.Kind) << c.Value;
}

// Covers clear text, hash and key check alike, with settings made elsewhere and settings made
// here, so each form must agree on what the right text is.
TEST(AccessPasswordTest, ChecksAcceptOnlyTheExactText) {
  const struct {
    std::string Setting;
    const char* Right;
  } cases[] = {
      {"Open Sesame", "Open Sesame"},
      {kForeignHash, "Open Sesame"},
      {TAccessPassword::Hash("Open Sesame", kCheap), "Open Sesame"},
      {kForeignHashUtf8, "Grüße"},
      {TAccessPassword::NewKey("Open Sesame", kCheap).Setting, "Open Sesame"},
  };
  for (const auto& c : cases) {
    // One object answers the right text first and the wrong ones after it, so an accepted check
    // must leave nothing behind that lets a later one through.
    const TAccessPassword password(c.Setting);
    EXPECT_TRUE(password.Check(c.Right).Accepted) << c.Setting;
    // None of these is the right text of any row, so the same list serves them all. The last one
    // spells the sharp s as "ss", which must not count as equal.
    for (const char* wrong : {"open sesame", "Open Sesame ", "Open Sesam", "", "Grüsse"})
      EXPECT_FALSE(password.Check(wrong).Accepted) << c.Setting << " / " << wrong;
  }
  // An empty setting has the kind None and asks for nothing, so any text is accepted.
  EXPECT_TRUE(TAccessPassword("").Check("anything").Accepted);
}

TEST(AccessPasswordTest, HashesAreSaltedAndHoldNoPassword) {
  // Text and cost are the same in both calls, which leaves the salt as the only thing that can
  // make the results differ.
  const std::string a = TAccessPassword::Hash("Open Sesame", kCheap);
  const std::string b = TAccessPassword::Hash("Open Sesame", kCheap);
  EXPECT_NE(a, b);
  // The cost stands in the text itself: kCheap{1024, 1} comes out as m=1024,t=1.
  EXPECT_TRUE(a.starts_with("$argon2id$v=19$m=1024,t=1,p=1$")) << a;
  EXPECT_EQ(a.find("Sesame"), std::string::npos);
  // The packer's own parameters.
  EXPECT_TRUE(TAccessPassword::Hash("x").starts_with("$argon2id$v=19$m=65536,t=6,p=1$"));
}

TEST(AccessPasswordTest, KeyCheckGivesTheSameKeyForTheRightPasswordOnly) {
  const TAccessPassword::TNewKey made = TAccessPassword::NewKey("Open Sesame", kCheap);
  ASSERT_TRUE(made.Key.IsSet());
  // Built from the setting alone, so the comparison of keys below shows that the stored text and
  // the password are enough to get the content key back.
  const TAccessPassword password(made.Setting);
  ASSERT_TRUE(password.Protects());
  const TAccessPassword::TCheck right = password.Check("Open Sesame");
  ASSERT_TRUE(right.Accepted);
  EXPECT_EQ(0, std::memcmp(right.Key.Bytes(), made.Key.Bytes(), TContentKey::kSize));
  // A refused password leaves the key unset instead of giving a wrong one.
  EXPECT_FALSE(password.Check("open sesame").Key.IsSet());
  // Another salt, another key.
  const TAccessPassword::TNewKey again = TAccessPassword::NewKey("Open Sesame", kCheap);
  EXPECT_NE(0, std::memcmp(again.Key.Bytes(), made.Key.Bytes(), TContentKey::kSize));
  // A hash opens no content.
  EXPECT_FALSE(TAccessPassword(kForeignHash).Check("Open Sesame").Key.IsSet());
}

}  // namespace
}  // namespace tolvane
