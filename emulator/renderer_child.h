// A browser's renderer as the browser process sees it: a sub-process of our
// program, or, in single-process mode, a thread of the browser process that
// runs the same renderer over an in-process pair of byte pipes standing in
// for the child's standard input and output (the same frames either way).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "runtime/cef_capi.h"

namespace emu {

// One way of an in-process channel: what one end writes, the other reads, in
// order. Either end may close; any thread.
class BytePipe {
 public:
  // False once the reader closed its end.
  bool Write(std::string_view bytes);
  // Blocks until bytes arrive; 0 once the writer closed and all was read, or
  // the reader closed its end.
  size_t Read(char* buffer, size_t size);
  void CloseWriter();
  void CloseReader();

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::string FBytes;
  bool FWriterClosed = false;
  bool FReaderClosed = false;
};

// The renderer's ends of an in-process channel: it reads `input` and writes
// `output`.
struct InProcessChannel {
  std::shared_ptr<BytePipe> input = std::make_shared<BytePipe>();
  std::shared_ptr<BytePipe> output = std::make_shared<BytePipe>();
};

class RendererChild {
 public:
  using Exit = platform::ChildProcess::Exit;
  RendererChild() = default;
  ~RendererChild();
  RendererChild(const RendererChild&) = delete;
  RendererChild& operator=(const RendererChild&) = delete;

  // A sub-process, as platform::ChildProcess::Start.
  bool Start(const std::vector<std::u16string>& commandLine) { return FChild.Start(commandLine); }
  // A thread of this process running the renderer of `app` (borrowed: the
  // browser process keeps it until the renderer ended).
  void StartThread(cef_app_t* app);
  bool inProcess() const { return FInProcess; }
  platform::OsError LastError() const { return FChild.LastError(); }

  bool Write(std::string_view bytes);
  size_t Read(char* buffer, size_t size);
  void CloseInput();
  // A thread cannot be killed: its channel closes both ways, and the
  // renderer ends in order.
  void Kill();
  // A thread ends as a process that exited normally (code 0).
  Exit Wait();

 private:
  platform::ChildProcess FChild;
  InProcessChannel FChannel;
  bool FInProcess = false;
  std::thread FThread;
  std::mutex FJoinMutex;
};

}  // namespace emu
