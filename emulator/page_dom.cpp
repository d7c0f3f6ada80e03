// The page's DOM: the script that page_dom.cmake makes of page_dom.js and
// Debian's domino at build time, evaluated through the context's own eval as
// any script of the runtime's interface is.
#include "emulator/page_dom.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "emulator/exports.h"
#include "emulator/object.h"
#include "emulator/page_dom_script.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "runtime/cef_string.h"

namespace emu {

namespace {

using Value = cef::CefRef<cef_v8value_t>;

// Converted once: every context evaluates the same text.
const std::u16string& DomScript() {
  static const std::u16string script = [] {
    std::string text;
    for (const std::string_view part : kPageDomScriptParts) text += part;
    return utf::ToUtf16(text);
  }();
  return script;
}

std::string MessageOf(cef_v8exception_t* exception) {
  if (exception == nullptr) return {};
  const cef_string_userfree_t message = exception->get_message(exception);
  std::string text = ToUtf8(message);
  if (message != nullptr) cef_string_userfree_utf16_free(message);
  return text;
}

void TraceFailure(const char* step, const std::string& message) {
  Trace("page_dom_failed", {{"step", step}, {"message", message}});
}

// The function's result in the context, called with string arguments; null,
// traced as the failure of `step` when `traced`, when it throws.
Value Call(cef_v8context_t* context, cef_v8value_t* function,
           const std::vector<std::u16string>& arguments, const char* step, bool traced) {
  // Every object passed carries a reference that the callee releases.
  std::vector<cef_v8value_t*> values;
  for (const std::u16string& argument : arguments) {
    values.push_back(cef_v8value_create_string(cef::CefStringIn(argument).get()));
  }
  Value result(cef::kAdopt, function->execute_function_with_context(
                                function, Share(context), nullptr, values.size(), values.data()));
  if (function->has_exception(function) != 0) {
    const cef::CefRef<cef_v8exception_t> exception(cef::kAdopt, function->get_exception(function));
    if (traced) TraceFailure(step, MessageOf(exception.get()));
    function->clear_exception(function);
    return {};
  }
  return result;
}

}  // namespace

void PageDom::SetDocument(std::u16string html, std::u16string url) {
  FHtml = std::move(html);
  FUrl = std::move(url);
  FLoadEnded = false;
}

void PageDom::Load(cef_v8context_t* context) {
  Release();
  const cef::CefStringIn code(DomScript());
  cef_v8value_t* result = nullptr;
  cef_v8exception_t* exception = nullptr;
  const int evaluated = context->eval(context, code.get(), &result, &exception);
  const Value install(cef::kAdopt, result);
  const cef::CefRef<cef_v8exception_t> thrown(cef::kAdopt, exception);
  if (evaluated == 0 || !install) {
    TraceFailure("evaluation", MessageOf(thrown.get()));
    return;
  }
  Value endLoad = Call(context, install.get(), {FHtml, FUrl}, "installation", true);
  if (!endLoad) return;
  if (FLoadEnded) {
    Call(context, endLoad.get(), {u"complete"}, "end_of_load", true);
    return;
  }
  FContext = cef::CefRef<cef_v8context_t>(cef::kAdopt, Share(context));
  FEndLoad = std::move(endLoad);
}

void PageDom::EndLoad() {
  FLoadEnded = true;
  if (!FEndLoad || FContext->is_valid(FContext.get()) == 0) return;
  // A listener's exception is the page's, reported as any of its errors.
  for (const char16_t* step : {u"DOMContentLoaded", u"load"}) {
    Call(FContext.get(), FEndLoad.get(), {step}, "end_of_load", false);
  }
  Release();
}

void PageDom::Release() {
  FEndLoad.reset();
  FContext.reset();
}

}  // namespace emu
