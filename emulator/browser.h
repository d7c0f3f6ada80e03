// Pages (browser.cpp): a browser with its main frame and the frame's script
// context. The page's state is shared by every browser and frame object made
// for it; the context refers back to it weakly, so that nothing forms a cycle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channel/channel.h"
#include "emulator/console.h"
#include "runtime/cef_capi.h"
#include "runtime/cef_ref.h"

namespace emu {

struct Page;
// Where a page's browser sends its process messages; answers whether the
// message went out.
using MessageSink = std::function<bool(cef_process_id_t target, const channel::Message& message)>;
// How a page's dialog was answered: by the client's handler (with its
// success and user input), or dismissed by the emulator.
struct DialogAnswer {
  bool byHandler = false;
  bool success = false;
  std::u16string input;
};
// Who a page is: its browser's identifier, its main frame's URL and, for a
// browser of the browser process (which has a host), what its host's
// close_browser and the browser's reload do; in a renderer of the browser
// process, where its console lines go.
struct PageIdentity {
  int browser = 1;
  std::u16string url = u"about:blank";
  std::function<void(bool force)> close;
  std::function<void()> reload;
  ConsoleSink console = nullptr;
  // For a page of a renderer of the emulator's browser process: asks that
  // process to load another document in the page's browser.
  std::function<void(const std::u16string& url)> navigate;
  // For such a page too: asks the browser process for a dialog's answer
  // (type as cef_jsdialog_type_t) and waits for it.
  std::function<DialogAnswer(int type, const std::u16string& message,
                             const std::u16string& defaultText, const std::u16string& origin)>
      dialog;
};
// `context` may be null: a page without script.
std::shared_ptr<Page> NewPage(cef::CefRef<cef_v8context_t> context, MessageSink sink,
                              PageIdentity identity = {});
// New objects for the page; the caller owns their reference.
cef_browser_t* NewBrowser(const std::shared_ptr<Page>& page);
cef_frame_t* NewMainFrame(const std::shared_ptr<Page>& page);
// After the browser's destruction: frames are no longer valid and nothing is
// sent any more, even by objects the system still holds.
void ClosePage(Page& page);
// Whether a renderer holds the page's document (has_document); false once
// its renderer is gone.
void SetPageDocument(Page& page, bool document);
// The URL of the page's main frame: its new document's, or the same one's
// after a fragment change. Through a browser object of the emulator's; a
// foreign one is ignored.
void SetPageUrl(Page& page, std::u16string url);
void SetPageUrl(cef_browser_t* browser, std::u16string url);
// Asks the browser process to load `url` in the page's browser; false when
// the page cannot load another document (no browser process behind it, or a
// foreign browser object).
bool NavigatePage(cef_browser_t* browser, const std::u16string& url);
// The answer to a page's dialog from its browser process; none when the
// page has no browser process behind it (or the browser object is foreign).
std::optional<DialogAnswer> RunPageDialog(cef_browser_t* browser, int type,
                                          const std::u16string& message,
                                          const std::u16string& defaultText,
                                          const std::u16string& origin);
// The page's script context, once made (after on_browser_created).
void SetPageContext(const std::shared_ptr<Page>& page, cef::CefRef<cef_v8context_t> context);
// The page's script context, borrowed; null while it has none.
cef_v8context_t* PageContext(const Page& page);
// Who the page is; what it does (close, reload, console) is emptied when it
// closes.
const PageIdentity& IdentityOf(const Page& page);
// Makes a page's main-frame context when it is first needed, by the page's
// first script or by `get_v8context` (`by` names which, for the trace): sets
// it with SetPageContext before it announces it, and sets none when the
// creation failed.
using ContextMaker = std::function<void(const std::shared_ptr<Page>& page, const char* by)>;
void SetContextMaker(const std::shared_ptr<Page>& page, ContextMaker maker);
// The page's script context, made now by its maker when the page has none
// yet (not from inside that maker, nor once the page is closed); borrowed,
// null when there is none.
cef_v8context_t* MakePageContext(const std::shared_ptr<Page>& page, const char* by);

}  // namespace emu
