#include "render/VezaV.PageReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "render/VezaV.DateTest.h"

namespace VezaV {

namespace {

// Every answer is a record without prototype: entry 0 holds the state (8
// added when entry 2 lists members met again) plus 16 times the count of
// entries handed over, entry 1 the value (or the failed member's name). A
// member list packs its members in entries 3 to 6 (see the script) and has
// those it hands over as values from entry 7.
constexpr int kHeader = 0;
constexpr int kSecond = 1;
constexpr int kRepeats = 2;
constexpr int kKinds = 3;
constexpr int kLengths = 4;
constexpr int kNumbers = 5;
constexpr int kTexts = 6;
constexpr int kFirstEntry = 7;
constexpr double kStates = 16;
constexpr int kRepeatsFlag = 8;

// The script runs before any page script, so the built-ins it keeps are the
// engine's own. Calls go through bound functions, so that nothing the page
// later puts on Function.prototype or Array.prototype takes part; records are
// made without prototype, so reading them runs no page code. A date is never
// handed out: the runtime converts a date to a number when it wraps it, and
// a page's valueOf that throws there ends the renderer.
constexpr char16_t kReaderScriptStart[] = u"(function (g) {\n  'use strict';";
constexpr char16_t kReaderScriptRest[] =
    uR"(
  var callOf = uncurry(call);
  var create = Object.create, define = Object.defineProperty;
  var describe = Object.getOwnPropertyDescriptor, owns = uncurry(Object.prototype.hasOwnProperty);
  var applyOf = uncurry(Function.prototype.apply), join = uncurry(Array.prototype.join);
  var ownKeys = Object.keys, protoOf = Object.getPrototypeOf, setProto = Object.setPrototypeOf;
  var fromCodes = String.fromCharCode, min = Math.min;
  var Bytes = ArrayBuffer, Units = Uint16Array, Numbers = Float64Array;
  var Kinds = Uint8Array, Lengths = Int32Array;
  var names = Object.getOwnPropertyNames, isView = Bytes.isView;
  var isEnum = uncurry(Object.prototype.propertyIsEnumerable);
  var stringOf = uncurry(String.prototype.valueOf);
  var indexOf = uncurry(String.prototype.indexOf), slice = uncurry(String.prototype.slice);
  var Dates = Date;
  // An array without prototype: writing past its end meets no setter of the
  // page's, and it grows as cheaply as any array.
  var list = function () { var a = []; setProto(a, null); return a; };
  var ended = function (r, count, state) { r[0] = state + 16 * count; return r; };
  // A real date's time value; null for an object that only says it is one.
  var timeValue = function (v) { try { return timeOf(v); } catch (e) { return null; } };
  // Get and evaluate: 0 a value, 1 undefined, 2 a date (its time value in
  // 1), 3 unreadable, 4 no eval.
  var vetted = function (r, v) {
    if (v === undefined) return ended(r, 0, 1);
    if (dated(v)) { r[1] = timeValue(v); return ended(r, 0, 2); }
    r[1] = v;
    return ended(r, 0, 0);
  };
  // A typed array's element count, -1 for any other object. Engines since
  // ES2015 keep it behind the length getter of the typed arrays' prototype.
  // Older ones give each typed array a read-only length of its own, which a
  // page can give another view (a DataView) as well: what subarray makes of
  // the object has the prototype of the object's kind, whatever the
  // object's own prototype is.
  var typed = protoOf(Kinds.prototype), lengthOf = describe(typed, 'length');
  var subarrayOf = uncurry(typed.subarray);
  var kinds = [Int8Array, Kinds, Uint8ClampedArray, Int16Array, Units, Lengths, Uint32Array,
               Float32Array, Numbers];
  for (var each = 0; each < kinds.length; each++) kinds[each] = kinds[each].prototype;
  setProto(kinds, null);
  lengthOf = lengthOf && lengthOf.get ? uncurry(lengthOf.get) : null;
  var elementsOf = function (o) {
    var i = 0, kind, own;
    try {
      if (!isView(o)) return -1;
      if (lengthOf !== null) return lengthOf(o);
      kind = protoOf(subarrayOf(o, 0, 0));
      while (i < kinds.length && kinds[i] !== kind) i++;
      own = describe(o, 'length');
      if (i === kinds.length || !own || !owns(own, 'value') || own.writable || own.configurable) {
        return -1;
      }
      return own.value;
    } catch (e) { return -1; }
  };
  // Whether `o` has at least `need` (> 0) own enumerable names, told without
  // listing them: a typed array's elements and a String object's characters
  // by the count the engine keeps, which no page code changes; any other
  // object by asking for every index below `need`. The last index is asked
  // first, since nearly every object lacks it. An answer that throws proves
  // nothing.
  var atLeast = function (o, need) {
    var i = 0;
    try {
      if (!isEnum(o, need - 1)) return false;
      if (elementsOf(o) >= need) return true;
      try { if (stringOf(o).length >= need) return true; } catch (e) {}
      while (i < need - 1 && isEnum(o, i)) i++;
      return i === need - 1;
    } catch (e) { return false; }
  };
  // Whether for-in lists at least `need` names of `o`, told without listing
  // any, so that an object whose members the engine makes from a length (a
  // typed array, a String object, an arguments object) is refused before it
  // is listed. An object of the prototype chain adds its own enumerable names
  // but those that an object before it has (enumerable or not).
  var listsAtLeast = function (o, need) {
    var depth = 0, c = o, hidden, b, i;
    try {
      for (; c !== null && depth++ < 65; c = protoOf(c)) {
        if (!atLeast(c, need)) continue;
        for (hidden = 0, b = o, i = 1; i < depth; i++, b = protoOf(b)) hidden += names(b).length;
        if (hidden === 0 || atLeast(c, need + hidden)) return true;
      }
    } catch (e) {}
    return false;
  };
  // What for-in lists, or null beyond `maxValues` entries. When no object on
  // the prototype chain has an enumerable property, that is the object's own
  // enumerable keys, which the engine lists far faster than for-in walks
  // them. Otherwise the chain is walked here as for-in walks it (each
  // object's own enumerable names, but those an object before it has), not
  // by the engine's for-in: a proxy's getPrototypeOf can answer a chain
  // without end (a cycle of proxies, a new proxy each time), which the
  // engine would follow for ever. V8 gives up after 102,400 proxies, and so
  // does the walk (after as many objects of any kind): the keys cannot be
  // listed then.
  var keysOf = function (o, maxValues) {
    var p = protoOf(o), depth = 0, keys, n = 0, k, own, seen, i;
    if (listsAtLeast(o, (maxValues >> 1) + 1)) return null;
    while (p !== null && depth++ < 64 && ownKeys(p).length === 0) p = protoOf(p);
    if (p === null) {
      keys = ownKeys(o);
      return 2 * keys.length > maxValues ? null : keys;
    }
    keys = list(); seen = create(null);
    for (p = o, depth = 0; p !== null; p = protoOf(p)) {
      if (++depth > 102400) throw 0;
      own = ownKeys(p);
      for (i = 0; i < own.length; i++) {
        k = own[i];
        if (seen[k] === true) continue;
        if (2 * (n + 1) > maxValues) return null;
        keys[n++] = k;
      }
      own = names(p);
      for (i = 0; i < own.length; i++) seen[own[i]] = true;
    }
    return keys;
  };
  // The last few objects of a member list, to tell one met again: "e:f" when
  // entry e is the same object as entry f.
  var Seen = function () {
    this.values = create(null); this.entries = create(null); this.next = 0; this.text = '';
  };
  Seen.prototype = create(null);
  var note = function (seen, v, entry) {
    if (typeof v !== 'object' || v === null) return;
    for (var w = 0; w < 8; w++) {
      if (seen.values[w] === v) {
        seen.text = seen.text + entry + ':' + seen.entries[w] + ',';
        return;
      }
    }
    seen.values[seen.next] = v; seen.entries[seen.next] = entry; seen.next = (seen.next + 1) % 8;
  };
  var saved = null;
  var restore = function () {
    if (saved === null) return;
    var own = saved;
    saved = null;
    define(g, 'eval', own);
  };
  // A list's primitive members travel packed, so that the runtime hands
  // over a few strings instead of a value per member: entry 3 has a byte
  // per member telling its kind (two to a unit), entry 4 each string's
  // length (2 units each), entry 5 the numbers' bits (4 units each), entry 6
  // the strings. A number's kind is 0, which a new buffer holds already.
  // Only objects, functions and what else the reader does not know are
  // handed over as values, each at its member's place from entry 7.
  var Packed = function (count) {
    this.kinds = new Bytes(count + 1); this.lengths = new Bytes(4 * count);
    this.bits = new Bytes(8 * count); this.texts = list();
  };
  Packed.prototype = create(null);
  // The first `count` units of `bytes` as a string, a slice at a time (an
  // engine bounds the arguments of one call).
  var unitsOf = function (bytes, count) {
    var parts = list(), n = 0, at, size, view, own = create(null);
    for (at = 0; at < count; at += 8192) {
      size = min(8192, count - at);
      view = new Units(bytes, 2 * at, size);
      // apply reads the view's length as any object's, through the typed
      // arrays' prototype, where a page can put a getter: an own length
      // hides it.
      own.value = size;
      define(view, 'length', own);
      parts[n++] = applyOf(fromCodes, null, view);
    }
    return join(parts, '');
  };
  // The kinds: 0 a number, 115 a string, 116 true, 102 false, 117
  // undefined, 122 null, 118 a value, 100 a date (its time value a number). `lengths` tells how many lengths were
  // packed, `bits` how many numbers, `texts` how many strings.
  var listed = function (r, count, state, seen, p, lengths, bits, texts) {
    if (seen.text !== '') { r[2] = seen.text; state += 8; }
    r[3] = unitsOf(p.kinds, (count + 1) >> 1);
    r[4] = unitsOf(p.lengths, 2 * lengths);
    r[5] = unitsOf(p.bits, 4 * bits);
    p.texts.length = texts;
    r[6] = join(p.texts, '');
    return ended(r, count, state);
  };
  // Members: 0 complete, 1 a date next, 2 the next unreadable, 3 unlistable,
  // 4 too many values, 5 too much text; 8 added when some are the same.
  return {
    // A string, number, boolean or null comes as itself, the rest in a record.
    get: function (name) {
      var v, type;
      try { v = g[name]; } catch (e) { return ended(create(null), 0, 3); }
      type = typeof v;
      if (type === 'string' || type === 'number' || type === 'boolean' || v === null) return v;
      return vetted(create(null), v);
    },
    has: function (name) { return name in g; },
    // The runtime's evaluation calls the global's `eval` and wraps what it
    // returns: for a moment a stand-in of ours takes its place, puts the
    // page's own back and calls it, and vets its result. The page never
    // sees the stand-in; what the code throws passes through untouched.
    arm: function () {
      var r = create(null), e, d, own, standIn;
      try { e = g.eval; } catch (x) { return ended(r, 0, 4); }
      if (typeof e !== 'function') return ended(r, 0, 4);
      try {
        d = describe(g, 'eval');
        if (!d || !d.configurable) return ended(r, 0, 5);
        own = create(null);
        if (owns(d, 'value')) { own.value = d.value; own.writable = d.writable; }
        else { own.get = d.get; own.set = d.set; }
        own.enumerable = d.enumerable; own.configurable = true;
        standIn = create(null);
        standIn.value = function (code) {
          restore();
          var v = callOf(e, g, code), q = create(null);
          if (v === undefined) { q[1] = v; return ended(q, 0, 0); }
          return vetted(q, v);
        };
        standIn.writable = true; standIn.enumerable = false; standIn.configurable = true;
        saved = own;
        define(g, 'eval', standIn);
      } catch (x) { saved = null; return ended(r, 0, 5); }
      return ended(r, 0, 0);
    },
    disarm: function () { restore(); },
    evaluate: function (code) {
      var r = create(null), e;
      try { e = g.eval; } catch (x) { return ended(r, 0, 4); }
      if (typeof e !== 'function') return ended(r, 0, 4);
      var v = callOf(e, g, code);
      if (v === undefined) { r[1] = v; return ended(r, 0, 0); }
      return vetted(r, v);
    },
    // The loops pack inline, in one try each: a call or a try per member
    // would cost more than the rest. The page's code runs only in the
    // listing and the reads, so what the loop catches is the read of the
    // member it stopped at.
    members: function (o, maxValues, maxUnits, dates) {
      var r = create(null), keys, n, i = 0, k, v, at = 0, units = 0, type, time = null;
      var seen = new Seen(), p, kindOf, lengths, bits, texts, w = 0, d = 0, t = 0;
      try { keys = keysOf(o, maxValues); } catch (e) { return ended(r, 0, 3); }
      if (keys === null) return ended(r, 0, 4);
      n = keys.length;
      p = new Packed(2 * n);
      kindOf = new Kinds(p.kinds); lengths = new Lengths(p.lengths); bits = new Numbers(p.bits);
      texts = p.texts;
      try {
        for (; i < n; i++) {
          k = keys[i];
          units += k.length;
          if (units > maxUnits) { r[1] = k; return listed(r, at, 5, seen, p, w, d, t); }
          v = o[k];
          type = typeof v;
          if (type === 'string') {
            units += v.length;
            if (units > maxUnits) { r[1] = k; return listed(r, at, 5, seen, p, w, d, t); }
          } else if (type === 'object' && dated(v)) {
            time = dates ? timeValue(v) : null;
            if (time === null) { r[1] = k; return listed(r, at, 1, seen, p, w, d, t); }
          }
          kindOf[at++] = 115; lengths[w++] = k.length; texts[t++] = k;
          if (type === 'string') {
            kindOf[at] = 115; lengths[w++] = v.length; texts[t++] = v;
          } else if (type === 'number') {
            bits[d++] = v;
          } else if (type === 'boolean') {
            kindOf[at] = v ? 116 : 102;
          } else if (v === undefined) {
            kindOf[at] = 117;
          } else if (v === null) {
            kindOf[at] = 122;
          } else if (time !== null) {
            kindOf[at] = 100; bits[d++] = time; time = null;
          } else {
            note(seen, v, at);
            kindOf[at] = 118; r[7 + at] = v;
          }
          at++;
        }
      } catch (e) { r[1] = k; return listed(r, at, 2, seen, p, w, d, t); }
      return listed(r, at, 0, seen, p, w, d, t);
    },
    elements: function (a, maxValues, maxUnits, dates) {
      var r = create(null), n = a.length, i = 0, v, units = 0, type, time;
      var seen = new Seen(), p, kindOf, lengths, bits, texts, w = 0, d = 0, t = 0;
      if (n > maxValues) return ended(r, 0, 4);
      p = new Packed(n);
      kindOf = new Kinds(p.kinds); lengths = new Lengths(p.lengths); bits = new Numbers(p.bits);
      texts = p.texts;
      try {
        for (; i < n; i++) {
          v = a[i];
          type = typeof v;
          if (type === 'number') {
            bits[d++] = v;
          } else if (type === 'string') {
            units += v.length;
            if (units > maxUnits) return listed(r, i, 5, seen, p, w, d, t);
            kindOf[i] = 115; lengths[w++] = v.length; texts[t++] = v;
          } else if (type === 'boolean') {
            kindOf[i] = v ? 116 : 102;
          } else if (v === undefined) {
            kindOf[i] = 117;
          } else if (v === null) {
            kindOf[i] = 122;
          } else {
            if (dated(v)) {
              time = dates ? timeValue(v) : null;
              if (time === null) return listed(r, i, 1, seen, p, w, d, t);
              kindOf[i] = 100; bits[d++] = time;
              continue;
            }
            note(seen, v, i);
            kindOf[i] = 118; r[7 + i] = v;
          }
        }
      } catch (e) { r[1] = '' + i; return listed(r, i, 2, seen, p, w, d, t); }
      return listed(r, n, 0, seen, p, w, d, t);
    },
    // A call of a dotted path: its members read from the global one by one,
    // never evaluated, the last one called on the one before with the
    // elements of the boxed array `args`. 0 a value, 1 undefined, 2 a date,
    // 3 a member not found (undefined, or its reading threw) and 6 not a
    // function, with the member's place in the path in 1. What the call
    // throws passes through untouched.
    call: function (path, args) {
      var r = create(null), o = g, holder, at = 0, end, place = 0;
      for (;;) {
        end = indexOf(path, '.', at);
        if (end < 0) end = path.length;
        holder = o;
        try { o = holder[slice(path, at, end)]; } catch (e) { o = undefined; }
        if (o === undefined) { r[1] = place; return ended(r, 0, 3); }
        if (end === path.length) break;
        at = end + 1; place++;
      }
      if (typeof o !== 'function') { r[1] = place; return ended(r, 0, 6); }
      return vetted(r, applyOf(o, holder, args[1]));
    },
    // The page's values that set and call make of a tree, kept in a box (a
    // record of ours, the value in 1) so that the runtime never wraps a
    // date: 0 an array, 1 a plain object, 2 a date of the time value `t`.
    make: function (kind, t) {
      var r = create(null);
      r[1] = kind === 0 ? [] : kind === 1 ? {} : new Dates(t);
      return r;
    },
    // Defines a member of a boxed array or object as a data property, so
    // that no setter of the page runs; `v` is boxed when `boxed` is true.
    put: function (box, k, v, boxed) {
      var own = create(null);
      own.value = boxed ? v[1] : v;
      own.writable = true; own.enumerable = true; own.configurable = true;
      define(box[1], k, own);
    },
    // A global's assignment as the page's code makes one: its setter runs,
    // and what it throws passes through.
    assign: function (name, v, boxed) { g[name] = boxed ? v[1] : v; }
  };
})(this))";

// The state and count of an answer; an answer that is no record of ours
// counts as unreadable.
struct THeader {
  int state = -1;
  int count = 0;
  bool repeats = false;
};

THeader HeaderOf(const CefV8Value& record) {
  THeader header;
  if (!record) return header;
  const CefV8Value value = record.GetValue(kHeader);
  if (!value || !value.IsDouble()) return header;
  const double number = value.GetDoubleValue();
  if (!(number >= 0) || number > std::numeric_limits<int>::max() * kStates) return header;
  const int flags = static_cast<int>(std::fmod(number, kStates));
  header.state = flags & (kRepeatsFlag - 1);
  header.repeats = (flags & kRepeatsFlag) != 0;
  header.count = static_cast<int>(std::floor(number / kStates));
  return header;
}

CefV8Value Budget(size_t limit) {
  return CefV8Value::CreateInt(
      static_cast<int32_t>(std::min<size_t>(limit, std::numeric_limits<int32_t>::max())));
}

// The packed streams of a list, as the runtime hands them over; false when
// one is missing.
bool StreamOf(const CefV8Value& record, int entry, std::u16string& stream) {
  const CefV8Value value = record.GetValue(entry);
  if (!value || !value.IsString()) return false;
  stream = value.GetStringValue();
  return true;
}

// A date answer's time value: empty for an object that only says it is a
// date.
std::optional<double> TimeValueOf(const CefV8Value& record) {
  const CefV8Value value = record.GetValue(kSecond);
  if (!value || !value.IsDouble()) return std::nullopt;
  return value.GetDoubleValue();
}

}  // namespace

CefV8Value TMembers::Value(int index) const {
  return FRecord.GetValue(kFirstEntry + index);
}

std::u16string_view TMembers::Text(int index) const {
  const TEntry& entry = FEntries[static_cast<size_t>(index)];
  return std::u16string_view(FTexts).substr(entry.text, entry.length);
}

bool TMembers::Unpack() {
  std::u16string kinds, lengths, numbers;
  if (!StreamOf(FRecord, kKinds, kinds) || !StreamOf(FRecord, kLengths, lengths) ||
      !StreamOf(FRecord, kNumbers, numbers) || !StreamOf(FRecord, kTexts, FTexts)) {
    return false;
  }
  const auto count = static_cast<size_t>(FCount);
  // Two kinds to a unit, the first in its low byte (the script's byte order
  // is the machine's, as ours).
  if (kinds.size() != (count + 1) / 2 || lengths.size() % 2 != 0 || numbers.size() % 4 != 0) {
    return false;
  }
  size_t nextLength = 0, nextNumber = 0, text = 0;
  const auto length = [&](int32_t& value) {
    if (nextLength + 2 > lengths.size()) return false;
    static_assert(sizeof(int32_t) == 2 * sizeof(char16_t));
    std::memcpy(&value, lengths.data() + nextLength, sizeof(int32_t));
    nextLength += 2;
    return true;
  };
  const auto number = [&](double& value) {
    if (nextNumber + 4 > numbers.size()) return false;
    static_assert(sizeof(double) == 4 * sizeof(char16_t));
    std::memcpy(&value, numbers.data() + nextNumber, sizeof(double));
    nextNumber += 4;
    return true;
  };
  FEntries.resize(count);
  for (size_t i = 0; i < count; ++i) {
    TEntry& entry = FEntries[i];
    const unsigned unit = kinds[i / 2];
    const unsigned kind = i % 2 == 0 ? unit & 0xFF : unit >> 8;
    switch (kind) {
      case 0:
      case 'd':
        entry.kind = kind == 0 ? TEntryKind::Number : TEntryKind::Date;
        if (!number(entry.number)) return false;
        break;
      case 's': {
        int32_t units = 0;
        entry.kind = TEntryKind::String;
        if (!length(units) || units < 0 || static_cast<size_t>(units) > FTexts.size() - text) {
          return false;
        }
        entry.text = text;
        entry.length = static_cast<size_t>(units);
        text += entry.length;
        break;
      }
      case 't':
        entry.kind = TEntryKind::True;
        break;
      case 'f':
        entry.kind = TEntryKind::False;
        break;
      case 'u':
        entry.kind = TEntryKind::Undefined;
        break;
      case 'z':
        entry.kind = TEntryKind::Null;
        break;
      case 'v':
        entry.kind = TEntryKind::Value;
        break;
      default:
        return false;
    }
  }
  return nextLength == lengths.size() && nextNumber == numbers.size() && text == FTexts.size();
}

std::map<int, int> TMembers::Repeats() const {
  std::map<int, int> repeats;
  if (!FRepeats || !FRecord) return repeats;
  const CefV8Value list = FRecord.GetValue(kRepeats);
  if (!list || !list.IsString()) return repeats;
  // "e:f," for each entry e that is entry f met again.
  const std::u16string text = list.GetStringValue();
  int number = 0, first = -1;
  for (const char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      number = number * 10 + (c - u'0');
    } else if (c == u':') {
      first = number;
      number = 0;
    } else {
      if (first >= 0 && number < first) repeats[first] = number;
      number = 0;
      first = -1;
    }
  }
  return repeats;
}

std::u16string TMembers::FailedMember() const {
  const CefV8Value name = FRecord ? FRecord.GetValue(kSecond) : CefV8Value();
  return name && name.IsString() ? name.GetStringValue() : std::u16string();
}

std::optional<TPageReader> TPageReader::Create(const CefV8Context& context) {
  CefV8Value functions;
  CefV8Exception exception;
  static const std::u16string script =
      std::u16string(kReaderScriptStart) + kDateTestScript + kReaderScriptRest;
  if (!context.Eval(script, functions, exception) || !functions || !functions.IsObject()) {
    return std::nullopt;
  }
  TPageReader reader;
  reader.FContext = context;
  const std::pair<CefV8Value*, std::u16string_view> slots[] = {
      {&reader.FGet, u"get"},           {&reader.FHas, u"has"},
      {&reader.FEvaluate, u"evaluate"}, {&reader.FArm, u"arm"},
      {&reader.FDisarm, u"disarm"},     {&reader.FMembers, u"members"},
      {&reader.FElements, u"elements"}, {&reader.FCall, u"call"},
      {&reader.FMake, u"make"},         {&reader.FPut, u"put"},
      {&reader.FAssign, u"assign"},
  };
  for (const auto& [slot, name] : slots) {
    *slot = functions.GetValue(name);
    if (!*slot || !slot->IsFunction()) return std::nullopt;
  }
  return reader;
}

TGlobalRead TPageReader::Get(std::u16string_view name) const {
  CefV8Value record = FGet.ExecuteFunction({}, {CefV8Value::CreateString(name)});
  // A string, number, boolean or null comes as itself.
  if (record && (record.IsString() || record.IsInt() || record.IsUInt() || record.IsDouble() ||
                 record.IsBool() || record.IsNull())) {
    TGlobalRead read;
    read.state = TGlobalRead::TState::Value;
    read.value = std::move(record);
    return read;
  }
  return ReadOf(record);
}

TGlobalRead TPageReader::ReadOf(const CefV8Value& record) {
  TGlobalRead read;
  switch (HeaderOf(record).state) {
    case 0:
      read.state = TGlobalRead::TState::Value;
      read.value = record.GetValue(kSecond);
      break;
    case 1:
      read.state = TGlobalRead::TState::Undefined;
      break;
    case 2:
      read.state = TGlobalRead::TState::Date;
      read.timeValue = TimeValueOf(record);
      break;
    default:
      break;
  }
  return read;
}

THasAnswer TPageReader::Has(std::u16string_view name) const {
  THasAnswer has;
  const CefV8Value answer = FHas.ExecuteFunction({}, {CefV8Value::CreateString(name)});
  if (answer && answer.IsBool()) {
    has.answer = answer.GetBoolValue();
  } else if (FHas.HasException()) {
    has.exception = FHas.GetException();
  }
  return has;
}

TEvaluation TPageReader::Evaluate(std::u16string_view code) const {
  TEvaluation evaluation;
  CefV8Value record;
  switch (HeaderOf(FArm.ExecuteFunction({}, {})).state) {
    case 0: {
      // Through the runtime's own evaluation, our stand-in in the page's
      // `eval`; put back whatever happened.
      CefV8Exception exception;
      const bool evaluated = FContext.Eval(code, record, exception);
      FDisarm.ExecuteFunction({}, {});
      if (!evaluated) {
        evaluation.state = TEvaluation::TState::Threw;
        evaluation.exception = exception;
        return evaluation;
      }
      break;
    }
    case 5:
      // The page's `eval` cannot be stood in for (not configurable): called
      // from the reader, to the same effect.
      record = FEvaluate.ExecuteFunction({}, {CefV8Value::CreateString(code)});
      if (!record) {
        evaluation.state = TEvaluation::TState::Threw;
        if (FEvaluate.HasException()) evaluation.exception = FEvaluate.GetException();
        return evaluation;
      }
      break;
    default:
      evaluation.state = TEvaluation::TState::NoEval;
      return evaluation;
  }
  switch (HeaderOf(record).state) {
    case 0:
      evaluation.state = TEvaluation::TState::Value;
      evaluation.value = record.GetValue(kSecond);
      break;
    case 2:
      evaluation.state = TEvaluation::TState::Date;
      evaluation.timeValue = TimeValueOf(record);
      break;
    default:
      evaluation.state = TEvaluation::TState::NoEval;
      break;
  }
  return evaluation;
}

TMembers TPageReader::Members(const CefV8Value& object, size_t maxValues, size_t maxTextUnits,
                              bool datesAsTimeValues) const {
  return List(FMembers, object, maxValues, maxTextUnits, datesAsTimeValues);
}

TMembers TPageReader::Elements(const CefV8Value& array, size_t maxValues, size_t maxTextUnits,
                               bool datesAsTimeValues) const {
  return List(FElements, array, maxValues, maxTextUnits, datesAsTimeValues);
}

TMembers TPageReader::List(const CefV8Value& function, const CefV8Value& target, size_t maxValues,
                           size_t maxTextUnits, bool datesAsTimeValues) const {
  CefV8Value record = function.ExecuteFunction({}, {target, Budget(maxValues), Budget(maxTextUnits),
                                                    CefV8Value::CreateBool(datesAsTimeValues)});
  const THeader header = HeaderOf(record);
  static constexpr TMembersEnd kEnds[] = {
      TMembersEnd::Complete,   TMembersEnd::Date,          TMembersEnd::Unreadable,
      TMembersEnd::Unlistable, TMembersEnd::TooManyValues, TMembersEnd::TooMuchText,
  };
  if (header.state < 0 || header.state >= static_cast<int>(std::size(kEnds))) {
    // Our own script does not fail; should the engine (out of memory), the
    // object counts as one whose keys cannot be listed.
    return TMembers({}, 0, TMembersEnd::Unlistable);
  }
  TMembers members(std::move(record), header.count, kEnds[header.state], header.repeats);
  if (header.count > 0 && !members.Unpack()) return TMembers({}, 0, TMembersEnd::Unlistable);
  return members;
}

TPathCall TPageReader::Call(std::u16string_view path, const TPageValue& arguments) const {
  TPathCall call;
  const CefV8Value record =
      FCall.ExecuteFunction({}, {CefV8Value::CreateString(path), arguments.value});
  if (!record) {
    // What the function threw: the reader itself throws nothing.
    if (FCall.HasException()) call.exception = FCall.GetException();
    return call;
  }
  const int state = HeaderOf(record).state;
  if (state == 3 || state == 6) {
    call.state = state == 3 ? TPathCall::TState::NotFound : TPathCall::TState::NotAFunction;
    const CefV8Value place = record.GetValue(kSecond);
    call.place = place && place.IsInt() ? place.GetIntValue() : 0;
  } else {
    call.state = TPathCall::TState::Returned;
    call.result = ReadOf(record);
  }
  return call;
}

TPageValue TPageReader::Make(int kind, double timeValue) const {
  TPageValue box;
  box.value =
      FMake.ExecuteFunction({}, {CefV8Value::CreateInt(kind), CefV8Value::CreateDouble(timeValue)});
  box.boxed = true;
  return box;
}

bool TPageReader::PutMember(const TPageValue& box, const CefV8Value& key,
                            const TPageValue& value) const {
  if (!box.value || !value.value || !key) return false;
  return static_cast<bool>(
      FPut.ExecuteFunction({}, {box.value, key, value.value, CefV8Value::CreateBool(value.boxed)}));
}

bool TPageReader::Put(const TPageValue& box, std::u16string_view name,
                      const TPageValue& value) const {
  return PutMember(box, CefV8Value::CreateString(name), value);
}

bool TPageReader::Put(const TPageValue& box, int index, const TPageValue& value) const {
  return PutMember(box, CefV8Value::CreateInt(index), value);
}

TPageWrite TPageReader::Assign(std::u16string_view name, const TPageValue& value) const {
  TPageWrite write;
  if (!value.value) return write;
  write.written = static_cast<bool>(FAssign.ExecuteFunction(
      {}, {CefV8Value::CreateString(name), value.value, CefV8Value::CreateBool(value.boxed)}));
  if (!write.written && FAssign.HasException()) write.exception = FAssign.GetException();
  return write;
}

}  // namespace VezaV
