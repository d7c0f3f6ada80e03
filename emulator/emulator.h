// Every header of the emulator's internals at once, with the standard headers
// it always gave, for the files that still include this one. New code includes
// the header of the concern it needs: exports.h, held.h, trace.h, object.h,
// extensions.h, process_state.h, strings.h, command_line.h, values.h,
// browser.h, v8_context.h, browser_process.h, renderer.h.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "channel/channel.h"
#include "emulator/browser.h"
#include "emulator/browser_process.h"
#include "emulator/command_line.h"
#include "emulator/emulator_api.h"
#include "emulator/exports.h"
#include "emulator/extensions.h"
#include "emulator/held.h"
#include "emulator/object.h"
#include "emulator/process_state.h"
#include "emulator/renderer.h"
#include "emulator/strings.h"
#include "emulator/trace.h"
#include "emulator/v8_context.h"
#include "emulator/values.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_entry_points.h"
