// Browsers and their main frames, made on demand for a page; emu_create_browser
// and the messages its browsers send.
#include "emulator/browser.h"

#include "base/utf.h"
#include "emulator/emulator_api.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/process_state.h"
#include "emulator/renderer.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "emulator/v8_context.h"
#include "emulator/values.h"

namespace emu {

struct Page {
  cef::CefRef<cef_v8context_t> context;
  MessageSink sink;
  bool closed = false;
  // False once the renderer that held the page is gone.
  bool document = true;
  PageIdentity identity;
  // Makes the context of a page without one when it is asked for; none in
  // the browser process. Set while it runs, so that a get_v8context from
  // inside the creation makes no second one.
  ContextMaker maker;
  bool making = false;
};

namespace {

// The runtime's message channel carries at most this much per message
// (measured here as the channel's payload); a larger process message is not
// sent.
constexpr size_t kMaxMessageSize = 128u * 1024 * 1024;

// Never a browser's, so that a caller confusing the two is caught: browser
// 1's frame is 2, browser 2's is 2^32 + 2.
int64_t MainFrameIdentifier(int browser) {
  return (static_cast<int64_t>(browser - 1) << 32) + 2;
}

class BrowserHost final : public Object<cef_browser_host_t> {
 public:
  explicit BrowserHost(std::shared_ptr<Page> page) : FPage(std::move(page)) {
    cef_browser_host_t* r = Record();
    r->get_browser = &Thunk<&BrowserHost::GetBrowser>::Call;
    r->close_browser = &Thunk<&BrowserHost::CloseBrowser>::Call;
  }
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FPage.reset();
    return true;
  }

 private:
  cef_browser_t* GetBrowser() { return NewBrowser(FPage); }
  void CloseBrowser(int forceClose) {
    // A copy: the close may end the page's identity.
    const std::function<void(bool)> close = FPage->identity.close;
    if (close) close(forceClose != 0);
  }

  std::shared_ptr<Page> FPage;
};

class Browser final : public Object<cef_browser_t> {
 public:
  explicit Browser(std::shared_ptr<Page> page) : FPage(std::move(page)) {
    cef_browser_t* r = Record();
    r->get_host = &Thunk<&Browser::GetHost>::Call;
    r->reload = &Thunk<&Browser::Reload>::Call;
    r->get_identifier = &Thunk<&Browser::GetIdentifier>::Call;
    r->is_same = &Thunk<&Browser::IsSame>::Call;
    r->has_document = &Thunk<&Browser::HasDocument>::Call;
    r->get_main_frame = &Thunk<&Browser::GetMainFrame>::Call;
    r->send_process_message = &Thunk<&Browser::SendProcessMessage>::Call;
  }
  static Browser* From(cef_browser_t* record) {
    if (record == nullptr || record->get_identifier != Thunk<&Browser::GetIdentifier>::Direct()) {
      return nullptr;
    }
    return FromRecord<Browser>(record);
  }
  const std::shared_ptr<Page>& page() const { return FPage; }

  // The page goes with the last reference; the object itself stays in the
  // audit's graveyard.
  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FPage.reset();
    return true;
  }

 private:
  // Only the browser process's browsers have a host.
  cef_browser_host_t* GetHost() {
    if (!FPage->identity.close) return nullptr;
    return (new BrowserHost(FPage))->Record();
  }
  // Only the browser process's browsers load pages; a renderer's reload
  // would need a navigation, which is not emulated.
  void Reload() {
    const std::function<void()> reload = FPage->identity.reload;
    if (reload) {
      reload();
    } else {
      Trace("reload_ignored", {{"browser", FPage->identity.browser}});
    }
  }
  int GetIdentifier() { return FPage->identity.browser; }
  // Objects are made on demand: the same browser is the same page.
  int IsSame(cef_browser_t* that) {
    const cef::CefRef<cef_browser_t> taken(cef::kAdopt, that);
    const Browser* other = From(that);
    return other != nullptr && other->FPage == FPage ? 1 : 0;
  }
  int HasDocument() { return FPage->document ? 1 : 0; }
  cef_frame_t* GetMainFrame() { return NewMainFrame(FPage); }

  // The message travels by value, as between processes: what the sender
  // changes afterwards does not reach the receiver.
  static void TraceSent(const std::optional<channel::Message>& content, cef_process_id_t target,
                        bool sent, channel::Refusal refusal) {
    Json fields = {{"name", content.has_value() ? Json(utf::ToUtf8(content->Name)) : Json(nullptr)},
                   {"target", static_cast<int>(target)},
                   {"sent", sent}};
    if (refusal != channel::Refusal::None) fields["refused"] = channel::RefusalName(refusal);
    Trace("process_message_sent", fields);
  }

  int SendProcessMessage(cef_process_id_t target, cef_process_message_t* message) {
    const cef::CefRef<cef_process_message_t> taken(cef::kAdopt, message);
    const std::optional<channel::Message> content = ToChannelMessage(message);
    const channel::Refusal refusal =
        content.has_value() ? channel::Check(*content, kMaxMessageSize) : channel::Refusal::None;
    const bool sent = content.has_value() && refusal == channel::Refusal::None && !FPage->closed &&
                      FPage->sink != nullptr && FPage->sink(target, *content);
    if (Tracing()) TraceSent(content, target, sent, refusal);
    return sent ? 1 : 0;
  }

  std::shared_ptr<Page> FPage;
};

class MainFrame final : public Object<cef_frame_t> {
 public:
  explicit MainFrame(std::shared_ptr<Page> page) : FPage(std::move(page)) {
    cef_frame_t* r = Record();
    r->is_valid = &Thunk<&MainFrame::IsValid>::Call;
    r->is_main = &Thunk<&MainFrame::IsMain>::Call;
    r->get_name = &Thunk<&MainFrame::GetName>::Call;
    r->get_identifier = &Thunk<&MainFrame::GetIdentifier>::Call;
    r->get_url = &Thunk<&MainFrame::GetUrl>::Call;
    r->get_browser = &Thunk<&MainFrame::GetBrowser>::Call;
    r->get_v8context = &Thunk<&MainFrame::GetV8Context>::Call;
  }

  bool Release() noexcept override {
    if (!ObjectBase::Release()) return false;
    FPage.reset();
    return true;
  }

 private:
  int IsValid() { return FPage->closed ? 0 : 1; }
  int IsMain() { return 1; }
  // The main frame has no name; the runtime answers an empty string as null.
  cef_string_userfree_t GetName() { return nullptr; }
  int64_t GetIdentifier() { return MainFrameIdentifier(FPage->identity.browser); }
  cef_string_userfree_t GetUrl() { return NewUserFreeString(FPage->identity.url); }
  cef_browser_t* GetBrowser() { return NewBrowser(FPage); }
  // Never null while the frame lives: the page's context, made now if the
  // page has none yet; one that wraps nothing when it cannot be made.
  cef_v8context_t* GetV8Context() {
    if (FPage->context) return FPage->context.share();
    // The browser process has no script engine.
    if (FPage->identity.close) return nullptr;
    if (FPage->closed) return nullptr;
    if (cef_v8context_t* made = MakePageContext(FPage, "get_v8context")) return Share(made);
    return NewEmptyContext();
  }

  std::shared_ptr<Page> FPage;
};

bool QueueSentMessage(cef_process_id_t target, const channel::Message& message) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.sentMessages.emplace_back(static_cast<int>(target), message);
  return true;
}

}  // namespace

std::shared_ptr<Page> NewPage(cef::CefRef<cef_v8context_t> context, MessageSink sink,
                              PageIdentity identity) {
  auto page = std::make_shared<Page>();
  page->identity = std::move(identity);
  page->context = std::move(context);
  page->sink = std::move(sink);
  if (page->context) AttachToPage(page->context.get(), page);
  return page;
}

cef_browser_t* NewBrowser(const std::shared_ptr<Page>& page) {
  return (new Browser(page))->Record();
}

cef_frame_t* NewMainFrame(const std::shared_ptr<Page>& page) {
  return (new MainFrame(page))->Record();
}

void SetPageContext(const std::shared_ptr<Page>& page, cef::CefRef<cef_v8context_t> context) {
  page->context = std::move(context);
  if (page->context) AttachToPage(page->context.get(), page);
}

cef_v8context_t* PageContext(const Page& page) {
  return page.context.get();
}

const PageIdentity& IdentityOf(const Page& page) {
  return page.identity;
}

void SetContextMaker(const std::shared_ptr<Page>& page, ContextMaker maker) {
  page->maker = std::move(maker);
}

cef_v8context_t* MakePageContext(const std::shared_ptr<Page>& page, const char* by) {
  if (page->context || page->closed || !page->maker || page->making) return page->context.get();
  struct Making {
    Page& page;
    explicit Making(Page& p) : page(p) { page.making = true; }
    ~Making() { page.making = false; }
  } making(*page);
  // A copy: the maker may close the page.
  const ContextMaker maker = page->maker;
  maker(page, by);
  return page->context.get();
}

void ClosePage(Page& page) {
  page.closed = true;
  page.maker = nullptr;
  page.sink = nullptr;
  page.identity.close = nullptr;
  page.identity.reload = nullptr;
  page.identity.console = nullptr;
  page.identity.navigate = nullptr;
  page.identity.dialog = nullptr;
}

void SetPageUrl(Page& page, std::u16string url) {
  page.identity.url = std::move(url);
}

void SetPageUrl(cef_browser_t* browser, std::u16string url) {
  if (const Browser* b = Browser::From(browser)) SetPageUrl(*b->page(), std::move(url));
}

std::optional<DialogAnswer> RunPageDialog(cef_browser_t* browser, int type,
                                          const std::u16string& message,
                                          const std::u16string& defaultText,
                                          const std::u16string& origin) {
  const Browser* b = Browser::From(browser);
  if (b == nullptr || b->page()->closed) return std::nullopt;
  // A copy: the page may close while it waits.
  const auto dialog = b->page()->identity.dialog;
  if (!dialog) return std::nullopt;
  return dialog(type, message, defaultText, origin);
}

bool NavigatePage(cef_browser_t* browser, const std::u16string& url) {
  const Browser* b = Browser::From(browser);
  if (b == nullptr || b->page()->closed) return false;
  // A copy: the request may end the page's identity.
  const std::function<void(const std::u16string&)> navigate = b->page()->identity.navigate;
  if (!navigate) return false;
  navigate(url);
  return true;
}

void SetPageDocument(Page& page, bool document) {
  page.document = document;
}

}  // namespace emu

cef_browser_t* emu_create_browser(const char* utf8_page_script_or_null, int context_mode) {
  using namespace emu;
  try {
    cef::CefRef<cef_v8context_t> context;
    switch (context_mode) {
      case EMU_CONTEXT_NONE:
        break;
      case EMU_CONTEXT_PAGE:
      case EMU_CONTEXT_NO_ENTRY:
        context =
            cef::CefRef<cef_v8context_t>(cef::kAdopt, NewContext(context_mode == EMU_CONTEXT_PAGE));
        if (utf8_page_script_or_null != nullptr) {
          RunPageScript(context.get(), utf::ToUtf16(utf8_page_script_or_null));
        }
        break;
      default:
        return nullptr;
    }
    return NewBrowser(NewPage(std::move(context), &QueueSentMessage));
  } catch (...) {
    return nullptr;
  }
}

namespace {

cef_browser_t* BrowserWithoutScript(cef_render_process_handler_t* handler,
                                    emu::PageIdentity identity) {
  using namespace emu;
  try {
    const auto held = std::make_shared<Held<cef_render_process_handler_t>>(cef::kAdopt, handler);
    const std::shared_ptr<Page> page = NewPage({}, &QueueSentMessage, std::move(identity));
    SetContextMaker(page, [held](const std::shared_ptr<Page>& made, const char* by) {
      const cef::CefRef<cef_browser_t> browser(cef::kAdopt, NewBrowser(made));
      const cef::CefRef<cef_frame_t> frame(cef::kAdopt, NewMainFrame(made));
      CreateMainFrameContext(held->get(), made, browser.get(), frame.get(), by);
    });
    return NewBrowser(page);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

cef_browser_t* emu_create_browser_without_script(cef_render_process_handler_t* handler) {
  return BrowserWithoutScript(handler, {});
}

cef_browser_t* emu_create_browser_at_url(int browser_id, const char* utf8_url,
                                         cef_render_process_handler_t* handler) {
  try {
    return BrowserWithoutScript(handler, {browser_id, utf::ToUtf16(utf8_url), {}, {}, {}, {}, {}});
  } catch (...) {
    return nullptr;
  }
}

cef_process_message_t* emu_take_sent_message(int* target_process_or_null) {
  using namespace emu;
  try {
    std::optional<std::pair<int, channel::Message>> sent;
    {
      State& s = S();
      std::lock_guard lock(s.mutex);
      if (s.sentMessages.empty()) return nullptr;
      sent = std::move(s.sentMessages.front());
      s.sentMessages.pop_front();
    }
    if (target_process_or_null != nullptr) *target_process_or_null = sent->first;
    return NewProcessMessage(sent->second);
  } catch (...) {
    return nullptr;
  }
}
