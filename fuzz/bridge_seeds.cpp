// Writes the bridge fuzzer's seed inputs (a few valid requests of every
// kind, run-in-render messages and others) into the folder given, and its
// dictionary (the message names as the channel encodes them) beside them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bridge/protocol.h"
#include "fuzz/bridge_input.h"

namespace {

using channel::Value;
using vezav_fuzz::Input;

Value Str(std::u16string text) {
  return Value{std::move(text)};
}
Value Int(int32_t i) {
  return Value{i};
}

channel::Message Request(int kind, std::u16string text, std::u16string id = u"id") {
  return {std::u16string(bridge::kBridgeRequestName),
          {Str(std::move(id)), Int(kind), Str(std::move(text))}};
}

channel::Message Set(Value value, std::u16string name = u"text", std::u16string id = u"set") {
  return {std::u16string(bridge::kBridgeRequestName),
          {Str(std::move(id)), Int(1), Str(std::move(name)), std::move(value)}};
}

// A structured request; a set's value or a call's argument nodes follow.
channel::Message Structured(int kind, std::u16string text, channel::List more = {}) {
  channel::List arguments{Str(u"id"), Int(kind), Str(std::move(text))};
  for (Value& value : more) arguments.push_back(std::move(value));
  return {std::u16string(bridge::kScriptRequestName), std::move(arguments)};
}

channel::Message RunInRender(std::u16string data, std::u16string callback, std::u16string number) {
  return {std::u16string(bridge::kRunInRenderName),
          {Str(std::move(data)), Str(std::move(callback)), Str(std::move(number))}};
}

bool Write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A dictionary entry: the bytes in libFuzzer's quoted form.
std::string DictionaryEntry(const std::string& bytes) {
  std::string entry = "\"";
  for (const char c : bytes) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
    entry += hex;
  }
  return entry + "\"\n";
}

// A string as the channel encodes it, taken from an encoded message of that
// name and no arguments: the payload minus its four-byte argument count.
std::string EncodedString(std::u16string text) {
  const std::string payload = channel::EncodePayload({std::move(text), {}});
  return payload.substr(0, payload.size() - 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s seed-folder dictionary-file\n", argv[0]);
    return 2;
  }
  const channel::Binary binary{0, 1, 0xFF};
  const Input seeds[] = {
      {0, {Request(0, u"text")}},
      {0, {Request(0, u"nested.inner.deep"), Request(0, u"missing")}},
      {0, {Request(0, u"cyclic"), Request(0, u"when"), Request(0, u"deepest")}},
      {0, {Request(0, u"throwing"), Request(0, u"inDeep"), Request(0, u"odd")}},
      {0, {Request(3, u"JSON.stringify(nested)"), Request(3, u"throw new Error(text)")}},
      {0, {Request(3, u"[num, ratio, big, yes, nothing, undef, named]")}},
      {0, {Request(2, u"text"), Request(2, u"missing"), Request(258, u"text")}},
      {0, {Set(Str(u"new")), Request(0, u"text"), Set(Int(-3)), Set(Value{0.5}), Set(Value{true})}},
      {0,
       {Set(Value{}), Set(Value{binary}), Set(Value{channel::List{Int(1), Str(u"x")}}),
        Set(Value{channel::Dictionary{{u"k", Value{channel::List{Str(u"v")}}}}})}},
      {0,
       {RunInRender(u"DA7A", u"c0ffee", u"2a"), RunInRender(u"0", u"C0FFEE", u"1"),
        RunInRender(u"BAD", u"C0FFEE", u"1"), RunInRender(u"DA7A", u"0xC0FFEE", u"1")}},
      {0,
       {{std::u16string(bridge::kBridgeReplyName), {Str(u"id"), Int(5), Str(u"")}},
        {u"other", {}}}},
      {0, {{std::u16string(bridge::kBridgeRequestName), {Int(7), Value{2.9}, Str(u"text")}}}},
      // Shapes only the conversion's budget stops, whole or reached by a path.
      {0, {Request(0, u"sharedDeep"), Request(0, u"sparseHuge"), Request(3, u"holder")}},
      {0, {Request(0, u"sharedWide"), Request(0, u"sharedObj"), Request(0, u"sparseBig")}},
      {0, {Request(3, u"holder.deep, sharedObj.l.l"), Request(3, u"typeof sparseHuge.length")}},
      {0, {Request(0, u"sparseOk"), Request(3, u"Math.max(sparseOk.length, 1)")}},
      // Proxies whose traps throw; read-only and throwing properties.
      {0, {Request(0, u"proxyLen"), Request(0, u"proxyKeys"), Request(0, u"proxyGet")}},
      {0, {Request(0, u"proxies"), Request(3, u"JSON.stringify(proxies)"), Request(0, u"broken")}},
      {0, {Request(0, u"frozen"), Request(0, u"fixed"), Request(2, u"locked")}},
      // Writes the engine refuses.
      {0,
       {Set(Int(1), u"NaN"), Set(Str(u"x"), u"undefined"), Set(Value{0.5}, u"Infinity"),
        Set(Value{true}, u"locked"), Set(Int(2), u"fixed"), Request(0, u"fixed")}},
      {0, {Set(Int(3), u"frozen"), Set(Str(u"v"), u"sharedDeep"), Request(0, u"sharedDeep")}},
      // The host's native object and handler function.
      {0, {Request(0, u"gauge"), Request(0, u"gauges"), Request(3, u"gauge.raise(num)")}},
      {0,
       {Request(3, u"gauge.rename(text), gauge.label"), Request(0, u"gauge.twin()"),
        Request(3, u"gauge.raise.call(derived, 1)"), Request(0, u"derived.level")}},
      {0, {Set(Int(-3), u"gauge"), Set(Str(u"x"), u"gauge"), Request(3, u"greet(text)")}},
      // Hostile dates handed to native code: as argument, receiver and
      // assigned value, of the native object's methods and accessors, the
      // value form's setter and the handler function.
      {0,
       {Request(3, u"gauge.raise(badDate)"), Request(3, u"gauge.raise.call(subDate, 1)"),
        Request(3, u"setLevel(badDate)"), Request(3, u"setLevel(1, subDate)"),
        Request(3, u"levelOf(badDate)"), Request(3, u"setGauge(subDate)")}},
      {0,
       {Request(3, u"greet(badDate)"), Request(3, u"greet.call(badDate, text)"),
        Request(3, u"greet(badDates)"), Request(3, u"gauge.rename.apply(gauge, [subDate])")}},
      // Lone surrogates, which the runtime's lists keep as U+FFFD: in an
      // identifier, a value set and a run-in-render number.
      {0,
       {Request(0, u"text", u"\xDC64"), Request(3, u"text", u"a\xD800"),
        Set(Str(u"\xDFFF\xD800"), u"text", u"\xD83D"), RunInRender(u"DA7A", u"C0FFEE", u"\xDC64")}},
      // What an ES2015 page holds: class instances, Symbols, collections, a
      // generator, views; proxies whose traps throw, lie or make a prototype
      // chain without end.
      {0,
       {Request(0, u"shape"), Request(0, u"solid"), Request(3, u"shape.area"), Request(0, u"keyed"),
        Request(0, u"keyed.sym")}},
      {0,
       {Request(0, u"maps"), Request(0, u"steps"), Request(3, u"steps.next()"),
        Request(0, u"typedList"), Request(0, u"viewed"), Request(0, u"es2015")}},
      {0,
       {Request(0, u"trapAll"), Request(3, u"trapAll.a"), Request(3, u"new trapCall()"),
        Request(3, u"delete trapAll.a"), Request(2, u"trapAll"), Set(Int(1), u"trapAll")}},
      {0,
       {Request(0, u"lying"), Request(3, u"lying.ghost"), Request(3, u"JSON.stringify(lying)"),
        Request(0, u"trapCall")}},
      {0,
       {Request(0, u"loopA"), Request(3, u"loopB.k"), Request(0, u"freshChain"),
        Request(0, u"endless")}},
      // The structured request: every kind, trees both ways, refusals.
      {0,
       {Structured(0, u"nested"), Structured(0, u"odd"), Structured(0, u"cyclic"),
        Structured(3, u"[when, inDeep, named]"), Structured(2, u"text")}},
      {0,
       {Structured(
            1, u"made",
            {Value{channel::List{Int(6), Value{channel::List{Str(u"a")}},
                                 Value{channel::List{Value{channel::List{Int(3), Value{0.5}}}}}}}}),
        Structured(0, u"made"), Structured(1, u"made", {Value{channel::List{Int(4), Str(u"f")}}}),
        Structured(1, u"made", {Value{channel::List{Int(9)}}})}},
      {0,
       {Structured(4, u"Math.max", {Value{channel::List{Int(1), Value{2.5}}}}),
        Structured(4, u"gauge.raise", {Value{channel::List{Int(2)}}}), Structured(4, u"text"),
        Structured(4, u"missing.f"), Structured(4, u"named")}},
      {0,
       {Structured(0, u"sharedDeep"), Structured(0, u"deepest"), Structured(0, u"trapAll"),
        Structured(0, u"endless"), Structured(0, u"badDate"), Structured(7, u"text")}},
      {vezav_fuzz::kFromRendererBit, {Request(0, u"text"), RunInRender(u"0", u"C0FFEE", u"1")}},
      {1, {Request(0, u"text"), Request(3, u"1"), Structured(0, u"text")}},
      {vezav_fuzz::kFromRendererBit, {Structured(0, u"text")}},
      {2, {Request(0, u"text"), Set(Str(u"v"))}},
  };
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int number = 0;
  for (const Input& seed : seeds) {
    if (!Write(folder / ("seed-" + std::to_string(++number)), vezav_fuzz::EncodeInput(seed))) {
      return 1;
    }
  }
  std::string dictionary;
  for (const std::u16string_view name :
       {bridge::kBridgeRequestName, bridge::kBridgeReplyName, bridge::kRunInRenderName,
        bridge::kScriptRequestName, bridge::kScriptReplyName}) {
    dictionary += DictionaryEntry(EncodedString(std::u16string(name)));
  }
  // The page's shapes and the globals the engine refuses to write, as words
  // inside a script text (UTF-16, little-endian).
  for (const std::u16string_view word :
       {u"sharedDeep", u"sharedWide", u"sharedObj", u"sparseHuge", u"sparseBig", u"sparseOk",
        u"holder",     u"proxyLen",   u"proxyKeys", u"proxyGet",   u"proxies",   u"frozen",
        u"fixed",      u"locked",     u"broken",    u"NaN",        u"undefined", u"Infinity",
        u"gauge",      u"derived",    u"raise",     u"rename",     u"twin",      u"level",
        u"limit",      u"greet",      u"badDate",   u"subDate",    u"setGauge",  u"setLevel",
        u"levelOf",    u"call",       u"shape",     u"solid",      u"area",      u"keyed",
        u"sym",        u"maps",       u"steps",     u"next",       u"typedList", u"viewed",
        u"trapAll",    u"trapCall",   u"lying",     u"ghost",      u"loopA",     u"loopB",
        u"freshChain", u"endless",    u"es2015"}) {
    std::string bytes;
    for (const char16_t c : word) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    dictionary += DictionaryEntry(bytes);
  }
  return Write(argv[2], dictionary) ? 0 : 1;
}
