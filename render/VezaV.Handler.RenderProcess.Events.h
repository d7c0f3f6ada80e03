// The events of the render-process handler, apart from the handler so that
// the application object can carry them without knowing the handler.
#pragma once

#include "runtime/callables.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

using cef::CefBrowser;
using cef::CefDOMNode;
using cef::CefFrame;
using cef::CefListValue;
using cef::CefProcessMessage;
using cef::CefRequest;
using cef::CefV8Context;
using cef::CefV8Exception;
using cef::CefV8StackTrace;

using TOnRenderThreadCreated = cef::TEvent<void(const CefListValue& extraInfo)>;
using TOnWebKitInitialized = cef::TEvent<void()>;
using TOnBrowserCreated = cef::TEvent<void(const CefBrowser& browser)>;
using TOnBrowserDestroyed = cef::TEvent<void(const CefBrowser& browser)>;
using TOnBeforeNavigation =
    cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame, const CefRequest& request,
                     cef_navigation_type_t navigationType, bool isRedirect, bool& Cancel)>;
using TOnContextCreated = cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame,
                                           const CefV8Context& context)>;
using TOnContextReleased = cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame,
                                            const CefV8Context& context)>;
using TOnUncaughtException =
    cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame, const CefV8Context& context,
                     const CefV8Exception& exception, const CefV8StackTrace& stackTrace)>;
// `node` is empty when no node has the focus.
using TOnFocusedNodeChanged =
    cef::TEvent<void(const CefBrowser& browser, const CefFrame& frame, const CefDOMNode& node)>;
// `Cancel` is the handled flag the callback answers.
using TOnProcessMessageReceived =
    cef::TEvent<void(const CefBrowser& browser, cef_process_id_t sourceProcess,
                     const CefProcessMessage& message, bool& Cancel)>;

}  // namespace VezaV
