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

  // in and out may be the same buffer.
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const std::uint32_t* t = zipcrypto_detail::kCrcTable.data();
    std::uint32_t k0 = K0, k1 = K1, k2 = K2;
    for (std::size_t i = 0; i < n; ++i) {
      // (k1 + b) * M + 1 as k1 * M + 1 (computed while the byte is still being decrypted)
      // plus b * M; the empty asm keeps the compiler from folding it back into the slower
      // form, whose extra add sits on the chain.
      std::uint32_t k1m = k1 * 134775813u + 1;
#if defined(__GNUC__)
      asm("" : "+r"(k1m));
#endif
      // Bits 8-15 of the product depend only on the low 16 bits of s, so the textbook mask
      // is left out: one step less in the chain.
      const std::uint32_t s = k2 | 2;
      const std::uint8_t p = static_cast<std::uint8_t>(in[i] ^ ((s * (s ^ 1)) >> 8));
      out[i] = p;
      k0 = t[(k0 ^ p) & 0xFF] ^ (k0 >> 8);
      k1 = k1m + (k0 & 0xFF) * 134775813u;
      k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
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
