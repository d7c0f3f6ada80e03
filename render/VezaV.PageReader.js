// The guarded reader's script (render/VezaV.PageReader), evaluated in a main
// frame's context before any page script runs; its value is the reader's
// functions. It runs before the page, so the built-ins it keeps are the
// engine's own. Calls go through bound functions, so that nothing the page
// later puts on Function.prototype or Array.prototype takes part; records are
// made without prototype, so reading them runs no page code. A date is never
// handed out: the runtime converts a date to a number when it wraps it, and a
// page's valueOf that throws there ends the renderer.
//
// The build embeds this file in the reader (cmake/embed_script.cmake): every
// name k... is a constant of the answers' layout, which the reader reads by
// the same names (render/VezaV.PageReader.Layout.h), written in as its number;
// the line @insert ...@ is where the date test goes.
(function (g) {
  'use strict';
  // @insert kDateTestScript@ call, bind, uncurry, isArray and dated (render/VezaV.DateTest.h)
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
  var ended = function (r, count, state) { r[kHeaderEntry] = state + kStates * count; return r; };
  // A real date's time value; null for an object that only says it is one.
  var timeValue = function (v) { try { return timeOf(v); } catch (e) { return null; } };
  // A value read or evaluated, in the answer `r`; a date's time value in its
  // value entry.
  var vetted = function (r, v) {
    if (v === undefined) return ended(r, 0, kReadUndefined);
    if (dated(v)) { r[kValueEntry] = timeValue(v); return ended(r, 0, kReadDate); }
    r[kValueEntry] = v;
    return ended(r, 0, kReadValue);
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
  // over a few strings instead of a value per member: the kinds entry has a
  // byte per member telling its kind (two to a unit), the lengths entry each
  // string's length (2 units each), the numbers entry the numbers' bits (4
  // units each), the texts entry the strings. A number's kind is 0, which a
  // new buffer holds already. Only objects, functions and what else the
  // reader does not know are handed over as values, each at its member's
  // place from the first member entry.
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
  // The answer of a list `count` members long: `lengths` tells how many
  // lengths were packed, `bits` how many numbers, `texts` how many strings.
  var listed = function (r, count, state, seen, p, lengths, bits, texts) {
    if (seen.text !== '') { r[kRepeatsEntry] = seen.text; state += kRepeatsFlag; }
    r[kKindsEntry] = unitsOf(p.kinds, (count + 1) >> 1);
    r[kLengthsEntry] = unitsOf(p.lengths, 2 * lengths);
    r[kNumbersEntry] = unitsOf(p.bits, 4 * bits);
    p.texts.length = texts;
    r[kTextsEntry] = join(p.texts, '');
    return ended(r, count, state);
  };
  return {
    // A string, number, boolean or null comes as itself, the rest in a record.
    get: function (name) {
      var v, type;
      try { v = g[name]; } catch (e) { return ended(create(null), 0, kReadUnreadable); }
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
      try { e = g.eval; } catch (x) { return ended(r, 0, kReadNoEval); }
      if (typeof e !== 'function') return ended(r, 0, kReadNoEval);
      try {
        d = describe(g, 'eval');
        if (!d || !d.configurable) return ended(r, 0, kReadEvalFixed);
        own = create(null);
        if (owns(d, 'value')) { own.value = d.value; own.writable = d.writable; }
        else { own.get = d.get; own.set = d.set; }
        own.enumerable = d.enumerable; own.configurable = true;
        standIn = create(null);
        standIn.value = function (code) {
          restore();
          var v = callOf(e, g, code), q = create(null);
          if (v === undefined) { q[kValueEntry] = v; return ended(q, 0, kReadValue); }
          return vetted(q, v);
        };
        standIn.writable = true; standIn.enumerable = false; standIn.configurable = true;
        saved = own;
        define(g, 'eval', standIn);
      } catch (x) { saved = null; return ended(r, 0, kReadEvalFixed); }
      return ended(r, 0, kReadArmed);
    },
    disarm: function () { restore(); },
    evaluate: function (code) {
      var r = create(null), e;
      try { e = g.eval; } catch (x) { return ended(r, 0, kReadNoEval); }
      if (typeof e !== 'function') return ended(r, 0, kReadNoEval);
      var v = callOf(e, g, code);
      if (v === undefined) { r[kValueEntry] = v; return ended(r, 0, kReadValue); }
      return vetted(r, v);
    },
    // The loops pack inline, in one try each: a call or a try per member
    // would cost more than the rest. The page's code runs only in the
    // listing and the reads, so what the loop catches is the read of the
    // member it stopped at.
    members: function (o, maxValues, maxUnits, dates) {
      var r = create(null), keys, n, i = 0, k, v, at = 0, units = 0, type, time = null;
      var seen = new Seen(), p, kindOf, lengths, bits, texts, w = 0, d = 0, t = 0;
      try { keys = keysOf(o, maxValues); } catch (e) { return ended(r, 0, kListUnlistable); }
      if (keys === null) return ended(r, 0, kListTooManyValues);
      n = keys.length;
      p = new Packed(2 * n);
      kindOf = new Kinds(p.kinds); lengths = new Lengths(p.lengths); bits = new Numbers(p.bits);
      texts = p.texts;
      try {
        for (; i < n; i++) {
          k = keys[i];
          units += k.length;
          if (units > maxUnits) {
            r[kValueEntry] = k;
            return listed(r, at, kListTooMuchText, seen, p, w, d, t);
          }
          v = o[k];
          type = typeof v;
          if (type === 'string') {
            units += v.length;
            if (units > maxUnits) {
              r[kValueEntry] = k;
              return listed(r, at, kListTooMuchText, seen, p, w, d, t);
            }
          } else if (type === 'object' && dated(v)) {
            time = dates ? timeValue(v) : null;
            if (time === null) {
              r[kValueEntry] = k;
              return listed(r, at, kListDate, seen, p, w, d, t);
            }
          }
          kindOf[at++] = kKindString; lengths[w++] = k.length; texts[t++] = k;
          if (type === 'string') {
            kindOf[at] = kKindString; lengths[w++] = v.length; texts[t++] = v;
          } else if (type === 'number') {
            bits[d++] = v;
          } else if (type === 'boolean') {
            kindOf[at] = v ? kKindTrue : kKindFalse;
          } else if (v === undefined) {
            kindOf[at] = kKindUndefined;
          } else if (v === null) {
            kindOf[at] = kKindNull;
          } else if (time !== null) {
            kindOf[at] = kKindDate; bits[d++] = time; time = null;
          } else {
            note(seen, v, at);
            kindOf[at] = kKindValue; r[kFirstMemberEntry + at] = v;
          }
          at++;
        }
      } catch (e) { r[kValueEntry] = k; return listed(r, at, kListUnreadable, seen, p, w, d, t); }
      return listed(r, at, kListComplete, seen, p, w, d, t);
    },
    elements: function (a, maxValues, maxUnits, dates) {
      var r = create(null), n = a.length, i = 0, v, units = 0, type, time;
      var seen = new Seen(), p, kindOf, lengths, bits, texts, w = 0, d = 0, t = 0;
      if (n > maxValues) return ended(r, 0, kListTooManyValues);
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
            if (units > maxUnits) return listed(r, i, kListTooMuchText, seen, p, w, d, t);
            kindOf[i] = kKindString; lengths[w++] = v.length; texts[t++] = v;
          } else if (type === 'boolean') {
            kindOf[i] = v ? kKindTrue : kKindFalse;
          } else if (v === undefined) {
            kindOf[i] = kKindUndefined;
          } else if (v === null) {
            kindOf[i] = kKindNull;
          } else {
            if (dated(v)) {
              time = dates ? timeValue(v) : null;
              if (time === null) return listed(r, i, kListDate, seen, p, w, d, t);
              kindOf[i] = kKindDate; bits[d++] = time;
              continue;
            }
            note(seen, v, i);
            kindOf[i] = kKindValue; r[kFirstMemberEntry + i] = v;
          }
        }
      } catch (e) {
        r[kValueEntry] = '' + i;
        return listed(r, i, kListUnreadable, seen, p, w, d, t);
      }
      return listed(r, n, kListComplete, seen, p, w, d, t);
    },
    // A call of a dotted path: its members read from the global one by one,
    // never evaluated, the last one called on the one before with the
    // elements of the boxed array `args`. A value, undefined or a date as a
    // read answers them, or a member not found (undefined, or its reading
    // threw) or not a function, with the member's place in the path in the
    // value entry. What the call throws passes through untouched.
    call: function (path, args) {
      var r = create(null), o = g, holder, at = 0, end, place = 0;
      for (;;) {
        end = indexOf(path, '.', at);
        if (end < 0) end = path.length;
        holder = o;
        try { o = holder[slice(path, at, end)]; } catch (e) { o = undefined; }
        if (o === undefined) { r[kValueEntry] = place; return ended(r, 0, kCallNotFound); }
        if (end === path.length) break;
        at = end + 1; place++;
      }
      if (typeof o !== 'function') { r[kValueEntry] = place; return ended(r, 0, kCallNotAFunction); }
      return vetted(r, applyOf(o, holder, args[kValueEntry]));
    },
    // The page's values that set and call make of a tree, kept in a box (a
    // record of ours, the value in its value entry) so that the runtime never
    // wraps a date: an array, a plain object or a date of the time value `t`.
    make: function (kind, t) {
      var r = create(null);
      r[kValueEntry] = kind === kMakeArray ? [] : kind === kMakeObject ? {} : new Dates(t);
      return r;
    },
    // Defines a member of a boxed array or object as a data property, so
    // that no setter of the page runs; `v` is boxed when `boxed` is true.
    put: function (box, k, v, boxed) {
      var own = create(null);
      own.value = boxed ? v[kValueEntry] : v;
      own.writable = true; own.enumerable = true; own.configurable = true;
      define(box[kValueEntry], k, own);
    },
    // A global's assignment as the page's code makes one: its setter runs,
    // and what it throws passes through.
    assign: function (name, v, boxed) { g[name] = boxed ? v[kValueEntry] : v; }
  };
})(this);
