// The events of the render-process handler, apart from the handler so that
// the application object can carry them without knowing the handler.
#pragma once

#include "runtime/callables.h"
#include "runtime/cef_wrappers.h"

namespace VezaV {

using TOnRenderThreadCreated = cef::TEvent<void(const cef::CefListValue& extraInfo)>;
using TOnWebKitInitialized = cef::TEvent<void()>;
using TOnBrowserCreated = cef::TEvent<void(const cef::CefBrowser& browser)>;
using TOnBrowserDestroyed = cef::TEvent<void(const cef::CefBrowser& browser)>;
using TOnBeforeNavigation = cef::TEvent<void(
    const cef::CefBrowser& browser, const cef::CefFrame& frame, const cef::CefRequest& request,
    cef_navigation_type_t navigationType, bool isRedirect, bool& cancel)>;
using TOnContextCreated = cef::TEvent<void(
    const cef::CefBrowser& browser, const cef::CefFrame& frame, const cef::CefV8Context& context)>;
using TOnContextReleased = cef::TEvent<void(
    const cef::CefBrowser& browser, const cef::CefFrame& frame, const cef::CefV8Context& context)>;
using TOnUncaughtException = cef::TEvent<void(
    const cef::CefBrowser& browser, const cef::CefFrame& frame, const cef::CefV8Context& context,
    const cef::CefV8Exception& exception, const cef::CefV8StackTrace& stackTrace)>;
// `node` is empty when no node has the focus.
using TOnFocusedNodeChanged = cef::TEvent<void(
    const cef::CefBrowser& browser, const cef::CefFrame& frame, const cef::CefDOMNode& node)>;
// `Cancel` is the handled flag the callback answers.
using TOnProcessMessageReceived =
    cef::TEvent<void(const cef::CefBrowser& browser, cef_process_id_t sourceProcess,
                     const cef::CefProcessMessage& message, bool& cancel)>;

}  // namespace VezaV
