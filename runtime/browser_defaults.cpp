#include "runtime/browser_defaults.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace cef {

cef_window_info_t HiddenWindowInfo() {
  cef_window_info_t info{};
#if defined(_WIN32)
  info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  info.x = CW_USEDEFAULT;
  info.y = CW_USEDEFAULT;
  info.width = CW_USEDEFAULT;
  info.height = CW_USEDEFAULT;
#endif
  return info;
}

cef_browser_settings_t DefaultBrowserSettings() {
  cef_browser_settings_t settings{};
  settings.size = sizeof(settings);
  return settings;
}

}  // namespace cef
