#include "Shared/Core/StrUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Shared/Core/RandomBytes.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "#.##" applied to value: integral digits without leading zeros (none at all for zero),
// then up to two decimals without trailing zeros. Rounds half away from zero on the exact
// binary value, as the format pattern does.
std::string FormatTwoDecimals(double value) {
  std::string sign;
  if (value < 0) {
    sign = "-";
    value = -value;
  }
  // The exact decimal expansion of a double needs at most 1074 fraction digits; 60 are more
  // than enough to decide rounding at the second decimal for the values used here.
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.60f", value);
  std::string text = buffer;
  const std::size_t point = text.find('.');
  std::string integral = text.substr(0, point);
  std::string fraction = text.substr(point + 1, 2);
  if (text[point + 3] >= '5') {
    // Carry the rounding through "integral.fraction" as one digit string.
    std::string digits = integral + fraction;
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i];
    }
    integral = digits.substr(0, digits.size() - 2);
    fraction = digits.substr(digits.size() - 2);
  }
  integral.erase(0, integral.find_first_not_of('0'));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (integral.empty() && fraction.empty()) return "";  // zero: the pattern writes no digit
  return sign + integral + (fraction.empty() ? "" : "." + fraction);
}

}  // namespace

std::string TStrUtils::GetGUID() {
  unsigned char bytes[16];
  RandomBytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string TStrUtils::UrlEncode(const std::string& str) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(str.size() * 3);
  for (const char16_t unit : utf::ToUtf16(str)) {
    if ((unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') ||
        (unit >= '0' && unit <= '9') || unit == '-' || unit == '.' || unit == '_') {
      out += static_cast<char>(unit);
      continue;
    }
    out += '%';
    if (unit > 0xFFF) out += kHex[(unit >> 12) & 0xF];
    if (unit > 0xFF) out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
  }
  return out;
}

std::string TStrUtils::UrlDecode(const std::string& str) {
  std::string out;
  out.reserve(str.size());
  const std::size_t n = str.size();
  for (std::size_t i = 0; i < n;) {
    const char c = str[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c != '%') {
      out += c;  // bytes of a multi-byte character are copied one by one, unchanged
      ++i;
    } else {
      // Up to two characters after "%"; only one remains at the very end of the text.
      const std::size_t digits = std::min<std::size_t>(2, n - i - 1);
      if (digits == 0) return "";
      int code = 0;
      for (std::size_t k = 1; k <= digits; ++k) {
        const int v = HexDigitValue(str[i + k]);
        if (v < 0) return "";
        code = code * 16 + v;
      }
      utf::AppendUtf8(out, static_cast<char32_t>(code));
      i += 1 + digits;
    }
  }
  return out;
}

std::string TStrUtils::FormatByteSize(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = 1024 * kKiB;
  constexpr std::int64_t kGiB = 1024 * kMiB;
  if (bytes > kGiB) return FormatTwoDecimals(static_cast<double>(bytes) / kGiB) + " GB";
  if (bytes > kMiB) return FormatTwoDecimals(static_cast<double>(bytes) / kMiB) + " MB";
  if (bytes > kKiB) return FormatTwoDecimals(static_cast<double>(bytes) / kKiB) + " KB";
  // Whole numbers only here; zero writes no digit, as the "#.##" pattern does.
  return (bytes == 0 ? std::string() : std::to_string(bytes)) + " bytes";
}

std::string TStrUtils::RandomString(std::int32_t strLen) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (strLen < 1) throw std::invalid_argument("RandomString: length must be at least 1");
  std::string out;
  out.reserve(static_cast<std::size_t>(strLen));
  unsigned char pool[64];
  while (out.size() < static_cast<std::size_t>(strLen)) {
    RandomBytes(pool, sizeof pool);
    for (const unsigned char b : pool) {
      // 208 = 4 * 52: rejecting the bytes above keeps every letter equally likely.
      if (b >= 208) continue;
      out += kLetters[b % 52];
      if (out.size() == static_cast<std::size_t>(strLen)) break;
    }
  }
  return out;
}

std::string TStrUtils::RemoveSideSlashes(const std::string& str) {
  // "/" is one byte in UTF-8 and never part of a longer sequence, so bytes suffice.
  const std::size_t first = str.find_first_not_of('/');
  if (first == std::string::npos) return "";
  const std::size_t last = str.find_last_not_of('/');
  return str.substr(first, last - first + 1);
}

std::string TStrUtils::RemoveQueryFromUri(const std::string& uri) {
  return uri.substr(0, uri.find_first_of("?#"));
}

std::string TStrUtils::RepeatString(const std::string& str, std::uint32_t count) {
  std::string out;
  out.reserve(str.size() * count);
  for (std::uint32_t i = 0; i < count; ++i) out += str;
  return out;
}

TArrayStrings TStrUtils::ExplodeStrings(const std::string& separator, const std::string& str) {
  TArrayStrings out;
  std::size_t start = 0;
  if (!separator.empty()) {
    // A UTF-8 separator can only match at character boundaries of UTF-8 text.
    for (std::size_t at; (at = str.find(separator, start)) != std::string::npos;
         start = at + separator.size()) {
      out.push_back(str.substr(start, at - start));
    }
  }
  out.push_back(str.substr(start));
  return out;
}

std::string TStrUtils::ImplodeStrings(const std::string& separator, const TArrayStrings& aArray) {
  std::string out;
  for (std::size_t i = 0; i < aArray.size(); ++i) {
    if (i > 0) out += separator;
    out += aArray[i];
  }
  return out;
}

}  // namespace tolvane
