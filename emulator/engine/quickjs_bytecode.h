// Programs compiled ahead of time on QuickJS (quickjs_bytecode.cpp): the
// bytes of Engine::Compile are the engine's bytecode of the program, which
// only the same engine build reads.
#pragma once

#include <quickjs.h>

#include <span>

namespace emu::engine {

// Reads a program of Engine::Compile into `ctx` and runs it: its completion
// value, or JS_EXCEPTION with what reading or running threw pending.
JSValue RunBytecode(JSContext* ctx, std::span<const unsigned char> program);

}  // namespace emu::engine
