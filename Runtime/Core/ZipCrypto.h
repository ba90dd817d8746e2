// Traditional PKWARE encryption (APPNOTE 6.1), shared by the archive reader and writer.
// The cipher is a serial per-byte chain, so the loops keep the three keys in locals
// (registers) and call nothing per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane {

namespace zipcrypto_detail {
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
inline constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr std::uint32_t kKey1Factor = 134775813u;

constexpr bool LowBytesArePermutation() {
  bool seen[256]{};
  for (const std::uint32_t entry : kCrcTable) {
    if (seen[entry & 0xFF]) return false;
    seen[entry & 0xFF] = true;
  }
  return true;
}
static_assert(LowBytesArePermutation(), "the decryption tables index the CRC-32 table by its low bytes");

// What the decryption loop reads for one table index i, side by side so that the look-ups of
// one step share cache lines. The CRC-32 table is linear (t[a ^ b] == t[a] ^ t[b]) and its low
// bytes are a permutation of 0-255, which lets the loop move work off the chain from one
// keystream byte to the next:
//   Crc: the CRC-32 table entry;
//   LowTimesFactor: its low byte times K1's factor. The K1 step adds (t[a] ^ b) & 0xFF for an
//     a known only late and a b known early; that is t[a ^ LowIndex[b]] & 0xFF, so one look-up
//     gives the product the step needs without a multiplication on the chain;
//   LowIndex: the index whose entry has low byte i;
//   FactorHi, FactorLo: the two factors of the keystream byte, (t | 3) and (t | 3) ^ 1 over the
//     low 16 bits. The keystream byte is bits 8-15 of (K2 | 2) * ((K2 | 2) ^ 1), and that pair
//     of factors is {K2 | 3, (K2 | 3) ^ 1} whatever bit 0 of K2 is. With K2 = t[x ^ y] ^ (K2' >> 8)
//     = t[x] ^ r, where y and r come from the previous K2, (t[x] ^ r) | 3 == (t[x] | 3) ^ (r & ~3):
//     both factors come from a look-up by x alone, in parallel with the new K2.
struct TDecryptTables {
  std::uint32_t Crc[256];
  std::uint32_t LowTimesFactor[256];
  std::uint32_t FactorHi[256];
  std::uint32_t FactorLo[256];
  std::uint32_t LowIndex[256];
};
constexpr TDecryptTables MakeDecryptTables() {
  TDecryptTables d{};
  for (std::size_t i = 0; i < 256; ++i) {
    d.Crc[i] = kCrcTable[i];
    d.LowTimesFactor[i] = (kCrcTable[i] & 0xFF) * kKey1Factor;
    d.FactorHi[i] = (kCrcTable[i] | 3) & 0xFFFF;
    d.FactorLo[i] = ((kCrcTable[i] | 3) ^ 1) & 0xFFFF;
    d.LowIndex[kCrcTable[i] & 0xFF] = static_cast<std::uint32_t>(i);
  }
  return d;
}
alignas(64) inline constexpr TDecryptTables kDecryptTables = MakeDecryptTables();
}  // namespace zipcrypto_detail

struct TZipCryptoKeys {
  std::uint32_t K0 = 0x12345678u, K1 = 0x23456789u, K2 = 0x34567890u;

  void Init(std::string_view password) {
    K0 = 0x12345678u;
    K1 = 0x23456789u;
    K2 = 0x34567890u;
    for (unsigned char c : password) Update(c);
  }

  void Update(std::uint8_t plain) {
    const auto& t = zipcrypto_detail::kCrcTable;
    K0 = t[(K0 ^ plain) & 0xFF] ^ (K0 >> 8);
    K1 = (K1 + (K0 & 0xFF)) * zipcrypto_detail::kKey1Factor + 1;
    K2 = t[(K2 ^ (K1 >> 24)) & 0xFF] ^ (K2 >> 8);
  }

  // in and out may be the same buffer. The loop is one long serial chain per byte (the
  // keystream byte gives the plain byte, that K0, K0 then K1, K1 then K2, K2 the next keystream
  // byte); everything that does not depend on the keystream byte is computed beside the chain,
  // so that the chain holds two table look-ups, one multiplication and four one-cycle operations.
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const zipcrypto_detail::TDecryptTables& t = zipcrypto_detail::kDecryptTables;
    std::uint32_t k0 = K0, k1 = K1, k2 = K2;
    std::uint32_t hi = (k2 | 3) & 0xFFFF, lo = hi ^ 1;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = in[i];
      // Beside the chain: (k1 + b) * F + 1 as k1 * F + 1 plus b * F; k0 ^ c, and the index
      // that gives the low byte of the new k0 once the keystream byte is known; the new k2
      // without the part that depends on the new k1. The empty asm keeps the compiler from
      // folding any of them back onto the chain.
      std::uint32_t k1f = k1 * zipcrypto_detail::kKey1Factor + 1;
      std::uint32_t k0c = (k0 ^ c) & 0xFF;
      std::uint32_t lowAt = k0c ^ t.LowIndex[(k0 >> 8) & 0xFF];
      std::uint32_t k2Rest = t.Crc[k2 & 0xFF] ^ (k2 >> 8);
      std::uint32_t mask = k2Rest & 0xFFFC;
#if defined(__GNUC__)
      asm(""
          : "+r"(k1f), "+r"(k0c), "+r"(lowAt), "+r"(k2Rest), "+r"(mask));
#endif
      // Bits 8-15 of the product; on x86 a single move from the register's second byte.
      const std::uint32_t product = hi * lo;
      std::uint32_t key;
#if defined(__GNUC__) && defined(__x86_64__)
      asm("movzbl %h1, %0"
          : "=Q"(key)
          : "Q"(product));
#else
      key = (product >> 8) & 0xFF;
#endif
      out[i] = static_cast<std::uint8_t>(c ^ key);
      k0 = t.Crc[k0c ^ key] ^ (k0 >> 8);
      k1 = k1f + t.LowTimesFactor[lowAt ^ key];
      const std::uint32_t top = k1 >> 24;
      k2 = t.Crc[top] ^ k2Rest;
      hi = t.FactorHi[top] ^ mask;
      lo = t.FactorLo[top] ^ mask;
    }
    K0 = k0;
    K1 = k1;
    K2 = k2;
  }

  void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const std::uint32_t* t = zipcrypto_detail::kCrcTable.data();
    std::uint32_t k0 = K0, k1 = K1, k2 = K2;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t s = k2 | 2;
      const std::uint8_t p = in[i];
      out[i] = static_cast<std::uint8_t>(p ^ ((s * (s ^ 1)) >> 8));
      k0 = t[(k0 ^ p) & 0xFF] ^ (k0 >> 8);
      k1 = (k1 + (k0 & 0xFF)) * zipcrypto_detail::kKey1Factor + 1;
      k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    K0 = k0;
    K1 = k1;
    K2 = k2;
  }
};

}  // namespace tolvane
