/*
 * Reads a stored password setting, checks typed text against it and makes new settings. The
 * constructor settles the kind once and decodes cost, salt and check; Check later works from those
 * fields without changing them. NewKey and Check both go through Derive, so the same password,
 * salt and cost give the same key and check in either place.
 */
#include "Runtime/Core/AccessPassword.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tolvane {

namespace {

constexpr std::string_view kHashPrefix = "$argon2id$v=19$";
constexpr std::string_view kKeyPrefix = "$tolvane-argon2id$v=1$";
constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;  // 16
constexpr std::size_t kCheckBytes = 32;
// The two values one derivation gives: the key opens the content, the check is stored.
constexpr std::string_view kKeyLabel = "tolvane content key v1";
constexpr std::string_view kCheckLabel = "tolvane password check v1";

// The static is initialised once even when several threads arrive together, and a failed start is
// remembered and throws on each call. sodium_init returns 1 when the library already runs, which
// counts as ready.
void NeedSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the cryptography library cannot start");
}

// Takes name and the decimal after it off the front of s: "m=65536,t=6" with the name "m=" gives
// 65536 and leaves ",t=6". A value beyond 32 bits is refused. On failure s may already be
// shortened, so the caller must give up on the text.
bool ReadNumber(std::string_view& s, std::string_view name, std::uint32_t& out) {
  if (!s.starts_with(name)) return false;
  s.remove_prefix(name.size());
  const char* end = s.data() + s.size();
  if (s.empty() || s[0] == '0') return false;  // no leading zeros, no empty number
  const auto [p, ec] = std::from_chars(s.data(), end, out);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}

// "m=M,t=T,p=1$" with the cost in range.
bool ReadCost(std::string_view& s, TArgonCost& cost) {
  std::uint32_t lanes = 0;
  if (!ReadNumber(s, "m=", cost.MemoryKiB) || !ReadNumber(s, ",t=", cost.Passes) || !ReadNumber(s, ",p=", lanes))
    return false;
  if (lanes != 1 || !s.starts_with('$')) return false;
  s.remove_prefix(1);
  const std::uint64_t minKiB = crypto_pwhash_MEMLIMIT_MIN / 1024;
  return cost.MemoryKiB >= minKiB && cost.MemoryKiB <= TAccessPassword::kMaxMemoryKiB && cost.Passes >= 1 &&
         cost.Passes <= TAccessPassword::kMaxPasses;
}

// Base64 (standard alphabet, no padding) of exactly the whole text, at least minBytes long.
bool ReadBase64(std::string_view text, std::size_t minBytes, std::size_t maxBytes, std::string& out) {
  // n bytes take 4n/3 characters rounded up, so 16 bytes may take 22 and 32 bytes 43; longer text
  // is refused before decoding.
  if (text.empty() || text.size() > (maxBytes * 4 + 2) / 3) return false;
  out.assign(maxBytes, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so end must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size() || length < minBytes) {
    return false;
  }
  out.resize(length);
  return true;
}

std::string Base64(const void* bytes, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(bytes), n,
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string CostText(const TArgonCost& cost) {
  return "m=" + std::to_string(cost.MemoryKiB) + ",t=" + std::to_string(cost.Passes) + ",p=1$";
}

// Argon2id of password and salt, then the key and the check from it (keyed BLAKE2b-256).
bool Derive(std::string_view password, std::string_view salt, const TArgonCost& cost, std::uint8_t key[32],
            std::uint8_t check[32]) {
  NeedSodium();
  std::uint8_t master[32];
  // crypto_pwhash takes no salt length and reads crypto_pwhash_SALTBYTES bytes, so salt must hold
  // that many; the constructor and NewKey see to it.
  if (crypto_pwhash(master, sizeof master, password.data(), password.size(),
                    reinterpret_cast<const unsigned char*>(salt.data()), cost.Passes,
                    static_cast<std::size_t>(cost.MemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return false;  // out of memory
  }
  // The master is the BLAKE2b key and the label the message, so the two outputs are unrelated and
  // the stored check does not give the key away. Changing a label would make existing key checks
  // fail.
  crypto_generichash(key, 32, reinterpret_cast<const unsigned char*>(kKeyLabel.data()), kKeyLabel.size(), master,
                     sizeof master);
  crypto_generichash(check, 32, reinterpret_cast<const unsigned char*>(kCheckLabel.data()), kCheckLabel.size(),
                     master, sizeof master);
  sodium_memzero(master, sizeof master);
  return true;
}

}  // namespace

TContentKey::TContentKey(const std::uint8_t* bytes) : FSet(true) { std::memcpy(FBytes.data(), bytes, kSize); }

TContentKey::~TContentKey() { sodium_memzero(FBytes.data(), FBytes.size()); }

// The value starts as Clear and is raised to Hash or KeyCheck only after its whole text has
// parsed, so a malformed hash is compared literally. An empty value stays None, for which Check
// accepts any text.
TAccessPassword::TAccessPassword(std::string value) : FValue(std::move(value)) {
  if (FValue.empty()) return;
  FKind = TKind::Clear;
  std::string_view s = FValue;
  // "SALT$VALUE" after the cost, both Base64 of the sizes given.
  const auto readSaltAnd = [&](std::size_t minSalt, std::size_t maxSalt, std::size_t minValue, std::size_t maxValue,
                               std::string& value) {
    const std::size_t dollar = s.find('$');
    return dollar != std::string_view::npos && ReadBase64(s.substr(0, dollar), minSalt, maxSalt, FSalt) &&
           ReadBase64(s.substr(dollar + 1), minValue, maxValue, value);
  };
  std::string hash;
  if (s.starts_with(kHashPrefix)) {
    s.remove_prefix(kHashPrefix.size());
    // Salt and hash are decoded just to prove the text well formed; verification reads FValue
    // again.
    if (ReadCost(s, FCost) && readSaltAnd(8, 64, 16, 64, hash)) FKind = TKind::Hash;
  } else if (s.starts_with(kKeyPrefix)) {
    s.remove_prefix(kKeyPrefix.size());
    // The sizes are exact here because Derive reads a fixed length of salt and Check compares 32
    // bytes of FCheck.
    if (ReadCost(s, FCost) && readSaltAnd(kSaltBytes, kSaltBytes, kCheckBytes, kCheckBytes, FCheck))
      FKind = TKind::KeyCheck;
  }
  if (FKind == TKind::Clear) {
    FSalt.clear();
    FCheck.clear();
  }
}

TAccessPassword::TCheck TAccessPassword::Check(std::string_view text) const {
  TCheck result;
  switch (FKind) {
    case TKind::None:
      result.Accepted = true;
      break;
    case TKind::Clear:
      result.Accepted = SameBytes(text, FValue);
      break;
    case TKind::Hash: {
      NeedSodium();
      // libsodium compares in constant time; it reads the parameters from the string itself.
      result.Accepted = crypto_pwhash_str_verify(FValue.c_str(), text.data(), text.size()) == 0;
      break;
    }
    case TKind::KeyCheck: {
      std::uint8_t key[32], check[32];
      // Running out of memory in Derive refuses the text just as a wrong password does. The key
      // reaches the result only after the check matches.
      if (Derive(text, FSalt, FCost, key, check) && sodium_memcmp(check, FCheck.data(), sizeof check) == 0) {
        result.Accepted = true;
        result.Key = TContentKey(key);
      }
      sodium_memzero(key, sizeof key);
      break;
    }
  }
  return result;
}

// The cost must lie within the constructor's limits: with 33 passes the result would be read back
// as clear text.
std::string TAccessPassword::Hash(std::string_view password, const TArgonCost& cost) {
  NeedSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.Passes,
                            static_cast<std::size_t>(cost.MemoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("hashing the password failed (out of memory)");
  }
  return out;
}

TAccessPassword::TNewKey TAccessPassword::NewKey(std::string_view password, const TArgonCost& cost) {
  NeedSodium();
  std::uint8_t salt[kSaltBytes], key[32], check[32];
  randombytes_buf(salt, sizeof salt);
  if (!Derive(password, std::string_view(reinterpret_cast<const char*>(salt), sizeof salt), cost, key, check)) {
    throw std::runtime_error("deriving the content key failed (out of memory)");
  }
  TNewKey out;
  // The parts stand in the order the constructor reads them: prefix, cost, 22 characters of salt,
  // "$", 43 characters of check.
  out.Setting = std::string(kKeyPrefix) + CostText(cost) + Base64(salt, sizeof salt) + "$" + Base64(check, sizeof check);
  out.Key = TContentKey(key);
  sodium_memzero(key, sizeof key);
  return out;
}

bool TAccessPassword::SameBytes(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever the earlier ones were.
  const std::size_t n = std::max(a.size(), b.size());
  // Missing bytes count as zero below, so without this start value "a" and "a" followed by a zero
  // byte would be equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace tolvane
