/*
 * Picks a publication's folder name: an identity that can name a folder is used as it is, any
 * other non-empty one is hashed, and an empty one gives way to a hash over the archive's entry
 * list.
 */
#include "Runtime/Core/PublicationIdentity.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "Runtime/Core/ZipReader.h"

namespace tolvane {
namespace {

// Digest length, which init and final must be given alike. Changing it renames the hashed folders,
// so state kept under the old names is no longer found.
constexpr std::size_t kHashBytes = 16;

std::string Hex(const std::array<unsigned char, kHashBytes>& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : hash) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

void HashNumber(crypto_generichash_state& state, std::uint64_t value, int bytes) {
  // Lowest byte first whatever the machine's byte order: 258 in 4 bytes goes in as 2, 1, 0, 0.
  // bytes must not exceed 8.
  unsigned char le[8];
  for (int i = 0; i < bytes; ++i) le[i] = static_cast<unsigned char>(value >> (8 * i));
  crypto_generichash_update(&state, le, static_cast<unsigned long long>(bytes));
}

}  // namespace

bool IsFolderIdentity(std::string_view identity) {
  // Refusing a leading dot also rules out "." and "..".
  if (identity.empty() || identity.size() > 64 || identity.front() == '.') return false;
  for (const char c : identity) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string PublicationFolderName(std::string_view identity, const TZipReader& archive) {
  if (IsFolderIdentity(identity)) return std::string(identity);
  std::array<unsigned char, kHashBytes> hash{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  if (!identity.empty()) {
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(identity.data()), identity.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    return "id-" + Hex(hash);
  }
  for (int i = 0; i < archive.Count(); ++i) {
    const std::string& name = archive.Name(i);
    // The length goes in first, so that bytes can't pass from a name to the numbers after it and
    // give the same hash.
    HashNumber(state, name.size(), 8);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(name.data()), name.size());
    HashNumber(state, archive.UncompressedSize(i), 8);
    HashNumber(state, archive.Crc(i), 4);
  }
  crypto_generichash_final(&state, hash.data(), hash.size());
  return "archive-" + Hex(hash);
}

}  // namespace tolvane
