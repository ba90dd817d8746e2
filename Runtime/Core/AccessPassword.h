// The access password as the setting AppPassword holds it, and the check of a typed text
// against it. Three forms:
//   - clear text (publications packed before passwords were hashed): the typed text must be the
//     very same bytes;
//   - an Argon2id hash in the usual "$argon2id$v=19$m=...,t=...,p=1$SALT$HASH" form (what
//     libsodium's crypto_pwhash_str writes, readable by any Argon2 library);
//   - the key check of a protected publication, "$tolvane-argon2id$v=1$m=...,t=...,p=1$SALT$CHECK":
//     the same Argon2id derivation gives both the check and the key that opens the content.
// A value counts as a hash or key check only when it is well formed with parameters in range;
// anything else is clear text, so earlier publications keep working.
//
// Check costs one Argon2id derivation for the two hashed forms (about a quarter of a second and
// 64 MiB with the packer's parameters): callers on a user interface run it off the main thread.
// Const members are safe to call from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// The 256-bit key that opens the entries of a protected publication; wiped when it goes.
class TContentKey {
public:
  TContentKey() = default;
  explicit TContentKey(const std::uint8_t* bytes);
  TContentKey(const TContentKey& other) = default;
  TContentKey& operator=(const TContentKey& other) = default;
  ~TContentKey();

  bool IsSet() const { return FSet; }
  const std::uint8_t* Bytes() const { return FBytes.data(); }
  static constexpr std::size_t kSize = 32;

private:
  std::array<std::uint8_t, kSize> FBytes{};
  bool FSet = false;
};

// What one Argon2id derivation costs: memory in KiB and passes. The packer's defaults take
// 64 MiB and 233 ms of one core of the 2-core machine this was measured on (about 40 ms a pass).
struct TArgonCost {
  std::uint32_t MemoryKiB = 64 * 1024;
  std::uint32_t Passes = 6;
};

class TAccessPassword {
public:
  enum class TKind { None,
                     Clear,
                     Hash,
                     KeyCheck };

  TAccessPassword() = default;
  // value is the setting as read (already trimmed by the settings reader).
  explicit TAccessPassword(std::string value);

  TKind Kind() const { return FKind; }
  // The check costs a key derivation (Hash, KeyCheck): run it off the main thread.
  bool IsSlow() const { return FKind == TKind::Hash || FKind == TKind::KeyCheck; }
  // A protected publication: the key check opens its content.
  bool Protects() const { return FKind == TKind::KeyCheck; }

  struct TCheck {
    bool Accepted = false;
    TContentKey Key;  // set for an accepted KeyCheck only
  };
  // Whether text opens the publication, compared in constant time. None accepts anything.
  TCheck Check(std::string_view text) const;

  // A fresh "$argon2id$..." hash of password for the settings (random salt).
  static std::string Hash(std::string_view password, const TArgonCost& cost = {});
  // A fresh key check for a protected publication and the key it opens (random salt).
  struct TNewKey {
    std::string Setting;
    TContentKey Key;
  };
  static TNewKey NewKey(std::string_view password, const TArgonCost& cost = {});

  // Equal bytes, letter case counting, no trimming; the time taken does not depend on where the
  // texts differ (only on the longer length).
  static bool SameBytes(std::string_view a, std::string_view b);

  // Parameters the runtime accepts in a hash or key check: larger ones make the value clear text
  // (a hostile setting cannot make the prompt take gigabytes or minutes).
  static constexpr std::uint32_t kMaxMemoryKiB = 1024 * 1024;
  static constexpr std::uint32_t kMaxPasses = 32;

private:
  TKind FKind = TKind::None;
  std::string FValue;
  TArgonCost FCost;
  std::string FSalt, FCheck;  // decoded (KeyCheck)
};

}  // namespace tolvane
