// A page's timers and animation frames (page_timers.cpp): setTimeout,
// setInterval, clearTimeout, clearInterval, requestAnimationFrame,
// cancelAnimationFrame and performance.now on each context's global, run as
// tasks of the renderer's event loop (emulator/event_loop.h).
#pragma once

namespace emu::v8 {

class Heap;

// Defines them on the heap's global, before any extension or page script.
void InstallPageTimers(Heap& heap);
// The context is released or its heap ends: its timers and frames are
// dropped, never run.
void DropPageTimers(Heap& heap) noexcept;

}  // namespace emu::v8
