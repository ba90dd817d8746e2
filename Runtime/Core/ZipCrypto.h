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

// What the decryption loop reads for one table index i, side by side so that the look-ups of
// one step share cache lines:
//   Crc: the CRC-32 table entry;
//   CrcLow: its low byte (the only part the K1 step reads, as a 32-bit value that needs no
//     widening on the chain);
//   FactorHi, FactorLo: the two factors of the keystream byte, (t | 3) and (t | 3) ^ 1 over the
//     low 16 bits. The keystream byte is bits 8-15 of (K2 | 2) * ((K2 | 2) ^ 1), and that pair
//     of factors is {K2 | 3, (K2 | 3) ^ 1} whatever bit 0 of K2 is. With K2 = t ^ (K2' >> 8),
//     (t ^ x) | 3 == (t | 3) ^ (x & ~3): both factors come from a look-up in parallel with the
//     new K2 instead of after it.
struct TDecryptTables {
  std::uint32_t Crc[256];
  std::uint32_t CrcLow[256];
  std::uint32_t FactorHi[256];
  std::uint32_t FactorLo[256];
};
constexpr TDecryptTables MakeDecryptTables() {
  TDecryptTables d{};
  for (std::size_t i = 0; i < 256; ++i) {
    d.Crc[i] = kCrcTable[i];
    d.CrcLow[i] = kCrcTable[i] & 0xFF;
    d.FactorHi[i] = (kCrcTable[i] | 3) & 0xFFFF;
    d.FactorLo[i] = ((kCrcTable[i] | 3) ^ 1) & 0xFFFF;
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
    K1 = (K1 + (K0 & 0xFF)) * 134775813u + 1;
    K2 = t[(K2 ^ (K1 >> 24)) & 0xFF] ^ (K2 >> 8);
  }

  // in and out may be the same buffer. The loop is one long serial chain per byte (K0 from
  // the plain byte, K1 from K0, K2 from K1, the next keystream byte from K2); everything that
  // does not depend on the previous step is computed beside the chain, so that the chain holds
  // only two table look-ups, two multiplications and a few one-cycle operations.
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const zipcrypto_detail::TDecryptTables& t = zipcrypto_detail::kDecryptTables;
    constexpr std::uint32_t kMul = 134775813u;
    std::uint32_t k0 = K0, k1 = K1, k2 = K2;
    std::uint32_t hi = (k2 | 3) & 0xFFFF, lo = hi ^ 1;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = in[i];
      // (k1 + b) * M + 1 as k1 * M + 1 (ready early) plus b * M, and k0 ^ c ahead of the
      // keystream byte: the empty asm keeps the compiler from folding either back onto the chain.
      std::uint32_t k1m = k1 * kMul + 1;
      std::uint32_t k0c = (k0 ^ c) & 0xFF;
#if defined(__GNUC__)
      asm(""
          : "+r"(k1m), "+r"(k0c));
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
      const std::uint32_t i0 = k0c ^ key;
      const std::uint32_t k0High = k0 >> 8;
      std::uint32_t low = t.CrcLow[i0] ^ (k0High & 0xFF);  // the low byte of the new k0
#if defined(__GNUC__)
      if (low > 0xFF) __builtin_unreachable();  // no widening on the chain
#endif
      k0 = t.Crc[i0] ^ k0High;
      k1 = k1m + low * kMul;
      const std::uint32_t k2High = k2 >> 8;
      const std::uint32_t i2 = (k1 >> 24) ^ (k2 & 0xFF);
      k2 = t.Crc[i2] ^ k2High;
      const std::uint32_t mask = k2High & 0xFFFC;
      hi = t.FactorHi[i2] ^ mask;
      lo = t.FactorLo[i2] ^ mask;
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
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    K0 = k0;
    K1 = k1;
    K2 = k2;
  }
};

}  // namespace tolvane
