// The browser process's renderers: sub-processes, or threads of its own in
// single-process mode.
#include "emulator/renderer_child.h"

#include <algorithm>
#include <cstring>

#include "emulator/renderer.h"

namespace emu {

bool BytePipe::Write(std::string_view bytes) {
  std::lock_guard lock(FMutex);
  if (FReaderClosed || FWriterClosed) return false;
  FBytes.append(bytes);
  FChanged.notify_all();
  return true;
}

size_t BytePipe::Read(char* buffer, size_t size) {
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [this] { return !FBytes.empty() || FWriterClosed || FReaderClosed; });
  if (FReaderClosed) return 0;
  const size_t count = std::min(size, FBytes.size());
  std::memcpy(buffer, FBytes.data(), count);
  FBytes.erase(0, count);
  return count;
}

void BytePipe::CloseWriter() {
  std::lock_guard lock(FMutex);
  FWriterClosed = true;
  FChanged.notify_all();
}

void BytePipe::CloseReader() {
  std::lock_guard lock(FMutex);
  FReaderClosed = true;
  FBytes.clear();
  FChanged.notify_all();
}

RendererChild::~RendererChild() {
  if (!FInProcess) return;
  Kill();
  (void)Wait();
}

void RendererChild::StartThread(cef_app_t* app) {
  FInProcess = true;
  FThread = std::thread([this, app] {
    RunRenderer(app, nullptr, true, &FChannel);
    // What the renderer wrote is read to its end, as a child's output.
    FChannel.output->CloseWriter();
    FChannel.input->CloseReader();
  });
}

bool RendererChild::Write(std::string_view bytes) {
  return inProcess() ? FChannel.input->Write(bytes) : FChild.Write(bytes);
}

size_t RendererChild::Read(char* buffer, size_t size) {
  return inProcess() ? FChannel.output->Read(buffer, size) : FChild.Read(buffer, size);
}

void RendererChild::CloseInput() {
  if (inProcess()) {
    FChannel.input->CloseWriter();
  } else {
    FChild.CloseInput();
  }
}

void RendererChild::Kill() {
  if (!inProcess()) return FChild.Kill();
  FChannel.input->CloseWriter();
  FChannel.output->CloseReader();
}

RendererChild::Exit RendererChild::Wait() {
  if (!inProcess()) return FChild.Wait();
  std::lock_guard lock(FJoinMutex);
  if (FThread.joinable()) FThread.join();
  return {0, 0, platform::ChildProcess::Ending::Exited};
}

}  // namespace emu
