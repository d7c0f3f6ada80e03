// A page's DOM (page_dom.cpp): Debian's domino, loaded into each of the
// page's contexts before any other script of the page, with the page's HTML
// as its document; its load events after the parser's scripts.
#pragma once

#include <string>

#include "runtime/cef_capi.h"
#include "runtime/cef_ref.h"

namespace emu {

// One page's DOM, on the renderer's thread.
class PageDom {
 public:
  // The document the page's next context gets, its load not ended: its HTML
  // (empty for a page that is no HTML document: an empty document) and URL.
  void SetDocument(std::u16string html, std::u16string url);
  // Puts the DOM into the page's new context: `document`, the interfaces
  // (`Event`, `CustomEvent`, `Node`, ...) and the window as an event target.
  // One that fails to load is traced (`page_dom_failed`, with `step` and
  // `message`) and the page goes on without a DOM.
  void Load(cef_v8context_t* context);
  // After the parser's scripts ran: `DOMContentLoaded` on the document
  // (reaching the window), then `load` on the window, each in its own call
  // so that a listener that throws (the page's uncaught error) does not keep
  // the next from coming. Without a context nothing: one made afterwards
  // finds the document complete.
  void EndLoad();
  // The context goes: what was kept of it goes too.
  void Release();

 private:
  std::u16string FHtml;
  std::u16string FUrl = u"about:blank";
  bool FLoadEnded = false;
  cef::CefRef<cef_v8context_t> FContext;
  cef::CefRef<cef_v8value_t> FEndLoad;
};

}  // namespace emu
