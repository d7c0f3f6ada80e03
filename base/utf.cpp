/*
 * Each conversion passes through UTF-32: the decoders append code points to the caller's string,
 * the encoders turn code points into code units, and ToUtf8 and ToUtf16 chain one of each.
 * Validity is checked in the decoders alone, so the encoders give well-formed text only for code
 * points a decoder could have produced. A bad sequence does not stop a decoder: it appends U+FFFD,
 * remembers the failure for its result and goes on.
 */
#include "base/utf.h"

#include <cstdint>

namespace utf {

namespace {

bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}
bool IsHigh(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

bool DecodeUtf8(std::string_view text, std::u32string& out) {
  bool valid = true;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    int extra = 0;
    char32_t c = lead;
    char32_t min = 0;
    // The bytes 0x80 to 0xC1 and 0xF5 to 0xFF fall through to the last branch: they are
    // continuation bytes, or leads that could only begin an overlong form or a value above
    // U+10FFFF.
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, min = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, min = 0x80;
    } else if (lead >= 0x80) {
      extra = -1;
    }
    size_t used = 1;
    for (int k = 1; k <= extra; ++k, ++used) {
      // On a break, used covers the lead and the good continuation bytes, so the offending byte is
      // read again as a lead: E2 82 41 gives U+FFFD and then 'A'.
      if (i + used >= text.size() || (static_cast<uint8_t>(text[i + used]) & 0xC0) != 0x80) {
        extra = -1;
        break;
      }
      c = (c << 6) | (static_cast<uint8_t>(text[i + used]) & 0x3F);
    }
    // min is the smallest value that needs this length: E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong.
    if (extra < 0 || c < min || c > 0x10FFFF || IsSurrogate(c)) {
      valid = false;
      c = kReplacement;
    }
    out += c;
    i += used;
  }
  return valid;
}

bool DecodeUtf16(std::u16string_view text, std::u32string& out) {
  bool valid = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t u = text[i];
    if (IsHigh(u) && i + 1 < text.size() && IsLow(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      out += 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (IsSurrogate(u)) {
      valid = false;
      out += kReplacement;
    } else {
      out += u;
    }
  }
  return valid;
}

bool DecodeUtf32(std::u32string_view text, std::u32string& out) {
  bool valid = true;
  for (const char32_t c : text) {
    const bool ok = c <= 0x10FFFF && !IsSurrogate(c);
    valid = valid && ok;
    out += ok ? c : kReplacement;
  }
  return valid;
}

std::string EncodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (const char32_t cp : codePoints) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string EncodeUtf16(std::u32string_view codePoints) {
  std::u16string out;
  out.reserve(codePoints.size());
  for (const char32_t cp : codePoints) {
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // The reverse of DecodeUtf16: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view text) {
  std::u32string codePoints;
  DecodeUtf16(text, codePoints);
  return EncodeUtf8(codePoints);
}

std::u16string ToUtf16(std::string_view text) {
  std::u32string codePoints;
  DecodeUtf8(text, codePoints);
  return EncodeUtf16(codePoints);
}

}  // namespace utf
