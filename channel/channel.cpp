#include "channel/channel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace channel {

namespace {

void PutU32(std::string& out, uint32_t value) {
  // Low byte first on any machine: 258 is written as 02 01 00 00. The cast to char keeps just the
  // lowest 8 bits of each shifted value.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// Texts of a hundred million units travel: their units are copied whole
// where the machine's order is the channel's, never pushed one by one.
void PutString(std::string& out, const std::u16string& text) {
  // The prefix counts UTF-16 units, not bytes: a text of 3 units writes 3 and then 6 bytes.
  PutU32(out, static_cast<uint32_t>(text.size()));
  const size_t at = out.size();
  out.resize(at + 2 * text.size());
  char* bytes = out.data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    if (!text.empty()) std::memcpy(bytes, text.data(), 2 * text.size());
  } else {
    for (const char16_t unit : text) {
      *bytes++ = static_cast<char>(unit & 0xFF);
      *bytes++ = static_cast<char>(unit >> 8);
    }
  }
}

void PutValue(std::string& out, const Value& value) {
  out.push_back(static_cast<char>(value.Type()));
  struct Writer {
    std::string& Out;
    void operator()(std::monostate) const {}
    void operator()(bool b) const { Out.push_back(b ? 1 : 0); }
    void operator()(int32_t i) const { PutU32(Out, static_cast<uint32_t>(i)); }
    void operator()(double d) const {
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutU32(Out, static_cast<uint32_t>(bits));
      PutU32(Out, static_cast<uint32_t>(bits >> 32));
    }
    void operator()(const std::u16string& s) const { PutString(Out, s); }
    void operator()(const Binary& b) const {
      PutU32(Out, static_cast<uint32_t>(b.size()));
      Out.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    void operator()(const Dictionary& d) const {
      PutU32(Out, static_cast<uint32_t>(d.size()));
      for (const auto& [key, item] : d) {
        PutString(Out, key);
        PutValue(Out, item);
      }
    }
    void operator()(const List& l) const {
      PutU32(Out, static_cast<uint32_t>(l.size()));
      for (const Value& item : l) PutValue(Out, item);
    }
  };
  std::visit(Writer{out}, value.Data);
}

// Adds up a payload's bytes as EncodePayload writes them.
class Measure {
 public:
  // FSize never exceeds FLimit, so the subtraction FLimit - FSize in the methods below cannot
  // wrap. The first refusal sticks: every later Add returns false and the walk unwinds.
  explicit Measure(size_t limit) : FLimit(limit) {}

  Refusal Outcome() const { return FRefusal; }
  size_t size() const { return FSize; }

  bool Add(size_t bytes) {
    if (FRefusal != Refusal::None) return false;
    if (bytes > FLimit - FSize) return TooLarge();
    FSize += bytes;
    return true;
  }
  bool String(const std::u16string& text) {
    if (!Add(4)) return false;
    // Units are compared before they are doubled, so that nothing overflows.
    if (text.size() > (FLimit - FSize) / 2) return TooLarge();
    return Add(2 * text.size());
  }

  // The reader's depth: arguments at 0, a container's items one deeper.
  bool Value(const channel::Value& value, int depth) {
    if (!Add(1)) return false;
    if (const auto* list = std::get_if<List>(&value.Data)) {
      return Container(depth) && Add(4) && Items(*list, depth + 1);
    }
    if (const auto* dictionary = std::get_if<Dictionary>(&value.Data)) {
      if (!Container(depth) || !Add(4)) return false;
      for (const auto& [key, item] : *dictionary) {
        if (!String(key) || !Value(item, depth + 1)) return false;
      }
      return true;
    }
    if (const auto* text = std::get_if<std::u16string>(&value.Data)) return String(*text);
    if (const auto* binary = std::get_if<Binary>(&value.Data)) return Add(4) && Add(binary->size());
    switch (value.Type()) {
      case 2:
        return Add(1);
      case 3:
        return Add(4);
      case 4:
        return Add(8);
      default:
        return true;
    }
  }
  bool Items(const List& items, int depth) {
    for (const channel::Value& item : items) {
      if (!Value(item, depth)) return false;
    }
    return true;
  }

 private:
  bool TooLarge() {
    FRefusal = Refusal::TooLarge;
    return false;
  }
  bool Container(int depth) {
    if (FRefusal != Refusal::None) return false;
    if (depth >= kMaxNesting) FRefusal = Refusal::TooDeep;
    return FRefusal == Refusal::None;
  }

  size_t FLimit;
  size_t FSize = 0;
  Refusal FRefusal = Refusal::None;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : FBytes(bytes) {}

  bool AtEnd() const { return FPos == FBytes.size(); }

  bool U8(uint8_t& value) {
    if (FBytes.size() - FPos < 1) return false;
    value = static_cast<uint8_t>(FBytes[FPos++]);
    return true;
  }

  bool U32(uint32_t& value) {
    if (FBytes.size() - FPos < 4) return false;
    value = 0;
    for (size_t i = 0; i < 4; ++i) {
      value |= static_cast<uint32_t>(static_cast<uint8_t>(FBytes[FPos + i])) << (8 * i);
    }
    FPos += 4;
    return true;
  }

  // A count of items of at least `itemSize` bytes each that the rest of the
  // payload can hold, so that a forged count never allocates much.
  bool Count(uint32_t& count, size_t itemSize) {
    // Divides the rest rather than multiplying the count, so nothing overflows: with 10 bytes left
    // and items of 5, a count of 2 passes and 3 fails.
    return U32(count) && count <= (FBytes.size() - FPos) / itemSize;
  }

  bool String(std::u16string& text) {
    uint32_t units;
    if (!Count(units, 2)) return false;
    text.resize(units);
    const char* bytes = FBytes.data() + FPos;
    // Count has already proved that these bytes exist. The count is widened to size_t before it is
    // doubled.
    FPos += 2 * size_t{units};
    if constexpr (std::endian::native == std::endian::little) {
      if (units != 0) std::memcpy(text.data(), bytes, 2 * size_t{units});
    } else {
      for (char16_t& unit : text) {
        unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1])
                                                                          << 8);
        bytes += 2;
      }
    }
    return true;
  }

  bool Read(Value& value, int depth) {
    uint8_t type;
    if (!U8(type)) return false;
    switch (type) {
      case 1:
        value.Data = std::monostate{};
        return true;
      case 2: {
        uint8_t b;
        if (!U8(b) || b > 1) return false;
        value.Data = b == 1;
        return true;
      }
      case 3: {
        uint32_t i;
        if (!U32(i)) return false;
        value.Data = static_cast<int32_t>(i);
        return true;
      }
      case 4: {
        uint32_t low, high;
        if (!U32(low) || !U32(high)) return false;
        const uint64_t bits = static_cast<uint64_t>(high) << 32 | low;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        value.Data = d;
        return true;
      }
      case 5: {
        std::u16string text;
        if (!String(text)) return false;
        value.Data = std::move(text);
        return true;
      }
      case 6: {
        uint32_t size;
        if (!Count(size, 1)) return false;
        const auto* start = reinterpret_cast<const uint8_t*>(FBytes.data() + FPos);
        value.Data = Binary(start, start + size);
        FPos += size;
        return true;
      }
      case 7: {
        uint32_t count;
        // A key and a value take at least five bytes.
        if (depth >= kMaxNesting || !Count(count, 5)) return false;
        Dictionary entries(count);
        for (auto& [key, item] : entries) {
          if (!String(key) || !Read(item, depth + 1)) return false;
        }
        value.Data = std::move(entries);
        return true;
      }
      case 8: {
        if (depth >= kMaxNesting) return false;
        List items;
        if (!ReadList(items, depth + 1)) return false;
        value.Data = std::move(items);
        return true;
      }
      default:
        return false;
    }
  }

  // Reads a message's arguments as well as nested lists; `depth` is that of the items, not of the
  // list. An item takes at least its type byte, hence the item size of 1.
  bool ReadList(List& items, int depth) {
    uint32_t count;
    if (!Count(count, 1)) return false;
    items.resize(count);
    for (Value& item : items) {
      if (!Read(item, depth)) return false;
    }
    return true;
  }

 private:
  std::string_view FBytes;
  size_t FPos = 0;
};

// The payload's bytes after `out`, in one allocation.
void AppendPayload(std::string& out, const Message& message) {
  Measure size(SIZE_MAX);
  if (size.String(message.Name) && size.Add(4)) size.Items(message.Arguments, 0);
  if (size.Outcome() == Refusal::None) out.reserve(out.size() + size.size());
  PutString(out, message.Name);
  PutU32(out, static_cast<uint32_t>(message.Arguments.size()));
  for (const Value& argument : message.Arguments) PutValue(out, argument);
}

}  // namespace

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::None:
      return "";
    case Refusal::TooLarge:
      return "too_large";
    case Refusal::TooDeep:
      return "too_deep";
  }
  return "";
}

Refusal Check(const Message& message, size_t maxPayload) {
  Measure measure(std::min<size_t>(maxPayload, kMaxPayload));
  if (measure.String(message.Name) && measure.Add(4)) measure.Items(message.Arguments, 0);
  return measure.Outcome();
}

std::string EncodePayload(const Message& message) {
  std::string out;
  AppendPayload(out, message);
  return out;
}

std::optional<Message> DecodePayload(std::string_view payload) {
  Reader reader(payload);
  Message message;
  if (!reader.String(message.Name) || !reader.ReadList(message.Arguments, 0) || !reader.AtEnd()) {
    return std::nullopt;
  }
  return message;
}

void AppendFrame(std::string& out, std::string_view payload) {
  if (payload.size() > kMaxPayload)
    throw std::length_error("a payload longer than the channel takes");
  PutU32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
}

std::string EncodeFrame(const Message& message) {
  if (Check(message) != Refusal::None) {
    throw std::length_error("a message the channel's reader would refuse");
  }
  // Written in place after its length, so that a large payload is not
  // copied once more.
  std::string out(4, '\0');
  AppendPayload(out, message);
  std::string length;
  PutU32(length, static_cast<uint32_t>(out.size() - 4));
  out.replace(0, 4, length);
  return out;
}

// Hands out at most one payload per call, so callers repeat it until it returns null. A frame of
// length 0 yields an empty string, which is not the same as null. After a bad length FStart stays
// put, so later calls report the same again.
std::optional<std::string> FrameReader::Next(bool& bad) {
  bad = false;
  const size_t available = FBuffer.size() - FStart;
  if (available < 4) return std::nullopt;
  Reader header(std::string_view(FBuffer).substr(FStart, 4));
  uint32_t length = 0;
  header.U32(length);
  // Tested before waiting for the body, so an impossible length is reported as soon as its four
  // bytes are in.
  if (length > kMaxPayload) {
    bad = true;
    return std::nullopt;
  }
  // The header is not consumed yet; the next call reads it again once more bytes have been
  // appended.
  if (available - 4 < length) return std::nullopt;
  std::string payload = FBuffer.substr(FStart + 4, length);
  FStart += 4 + length;
  // Drop consumed bytes once they dominate, keeping appends amortized.
  if (FStart > FBuffer.size() / 2) {
    // With two 100-byte frames buffered, the first leaves FStart at 100, which is not over half of
    // 200, so nothing moves; the second takes it to 200 and the buffer is emptied.
    FBuffer.erase(0, FStart);
    FStart = 0;
  }
  return payload;
}

}  // namespace channel
