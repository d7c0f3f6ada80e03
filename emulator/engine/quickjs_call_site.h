// The callee of a call that failed, read from the source line QuickJS's
// error names: QuickJS says "not a function" without it, V8 4.9 names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace emu::engine {

struct CallSite {
  // As V8 4.9 writes a callee in its messages: `f`, `this.f`, `o.f.g`,
  // `o[0]`, `o[k.j]`, and `o["f"]` as `o.f` (spaces dropped).
  std::u16string callee;
  // The call is `new callee(...)`.
  bool constructed = false;
};

// The call at `column` of `sourceLine`: 1-based, counting code points, as
// QuickJS gives an error's position, which it puts at the call's "(", at a
// tagged template's "`", or at the `return` of a call in tail position
// (`return o.f();`). Nothing when no call is there or its callee is of
// another kind (a call's result, a parenthesized expression, `super.f`, a
// chain begun on an earlier line), which V8 writes as "(intermediate value)"
// and the like.
std::optional<CallSite> CallSiteAt(std::u16string_view sourceLine, int column);

}  // namespace emu::engine
