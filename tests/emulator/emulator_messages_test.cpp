// What a renderer's handler meets in the values the runtime hands it and the
// messages it sends, a whole renderer run in-process over a channel of files:
// the list lent to on_render_thread_created, and messages sent to any target,
// with any name, again and again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf.h"
#include "channel/channel.h"
#include "emulator/emulator_api.h"
#include "harness/test_fixtures.h"
#include "runtime/cef_callback_object.h"
#include "runtime/cef_ref.h"
#include "runtime/cef_string.h"

namespace vezav_test {
namespace {

namespace fs = std::filesystem;
using List = cef::CefRef<cef_list_value_t>;
using Message = cef::CefRef<cef_process_message_t>;

std::string Utf8Path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What the handler saw of the lent list, during the call and after it.
struct ExtraInfo {
  int valid = -1, readOnly = -1, owned = -1, setAnswer = -1, sizeAnswer = -1;
  size_t size = 99;
  List kept;
};

// Keeps the list it is lent; on a message "send" with a string argument,
// sends a message of that name (one integer argument, 1) naming the renderer
// as its target, then changes the argument to 2 and sends it again to the
// browser.
class Handler final : public cef::CefCallbackObject<cef_render_process_handler_t> {
 public:
  explicit Handler(ExtraInfo& info) : FInfo(info) {
    cef_render_process_handler_t* r = Record();
    r->on_render_thread_created = &Thunk<&Handler::OnRenderThreadCreated>::Call;
    r->on_process_message_received = &Thunk<&Handler::OnProcessMessageReceived>::Call;
  }

 private:
  void OnRenderThreadCreated(cef_list_value_t* extraInfo) {
    FInfo.kept = List(cef::kAdopt, extraInfo);
    cef_list_value_t* l = FInfo.kept.get();
    FInfo.valid = l->is_valid(l);
    FInfo.readOnly = l->is_read_only(l);
    FInfo.owned = l->is_owned(l);
    FInfo.size = l->get_size(l);
    FInfo.setAnswer = l->set_int(l, 0, 1);
    FInfo.sizeAnswer = l->set_size(l, 2);
  }
  int OnProcessMessageReceived(cef_browser_t* browser, cef_process_id_t,
                               cef_process_message_t* message) {
    const cef::CefRef<cef_browser_t> b(cef::kAdopt, browser);
    const Message received(cef::kAdopt, message);
    const List arguments(cef::kAdopt, received->get_argument_list(received.get()));
    const std::u16string text = cef::TakeUserFreeString(arguments->get_string(arguments.get(), 0));
    const cef::CefStringIn name(text);
    const Message sent(cef::kAdopt, cefapi::cef_process_message_create(name.get()));
    const List sentArguments(cef::kAdopt, sent->get_argument_list(sent.get()));
    sentArguments->set_int(sentArguments.get(), 0, 1);
    int answers = b->send_process_message(b.get(), PID_RENDERER, sent.share());
    answers += sent->is_valid(sent.get());
    answers += sentArguments->set_int(sentArguments.get(), 0, 2);
    answers += b->send_process_message(b.get(), PID_BROWSER, sent.share());
    return answers == 4 ? 1 : 0;
  }

  ExtraInfo& FInfo;
};

class App final : public cef::CefCallbackObject<cef_app_t> {
 public:
  explicit App(ExtraInfo& info) : FInfo(info) {
    Record()->get_render_process_handler = &Thunk<&App::GetRenderProcessHandler>::Call;
  }

 private:
  cef_render_process_handler_t* GetRenderProcessHandler() {
    return cef::MakeCefObject<Handler>(FInfo).detach();
  }
  ExtraInfo& FInfo;
};

class EmulatorMessagesTest : public EmulatorTestBase {
 protected:
  // Runs a renderer on the frames of `input` and answers the messages it
  // wrote.
  std::vector<channel::Message> RunRenderer(const std::vector<channel::Message>& input,
                                            ExtraInfo& info) const {
    {
      std::ofstream in(File("in.bin"), std::ios::binary);
      for (const channel::Message& message : input) in << channel::EncodeFrame(message);
    }
    FEmulator.SetTraceFile(File("trace.jsonl"));
    FEmulator.Lookup<emu_set_renderer_channel_fn>("emu_set_renderer_channel")(
        Utf8Path(File("in.bin")).c_str(), Utf8Path(File("out.bin")).c_str());
    FEmulator.SetCommandLine("vezav-subprocess --type=renderer");
    cef::CefRef<cef_app_t> app = cef::MakeCefObject<App>(info);
    EXPECT_EQ(cefapi::cef_execute_process(nullptr, app.share(), nullptr), 0);

    std::ifstream out(File("out.bin"), std::ios::binary);
    channel::FrameReader reader;
    reader.Append(std::string(std::istreambuf_iterator<char>(out), {}));
    std::vector<channel::Message> written;
    bool bad = false;
    while (const std::optional<std::string> payload = reader.Next(bad)) {
      const std::optional<channel::Message> message = channel::DecodePayload(*payload);
      EXPECT_TRUE(message.has_value());
      if (message.has_value()) written.push_back(*message);
    }
    EXPECT_FALSE(bad);
    return written;
  }
  fs::path File(const char* name) const { return FTemp.path() / name; }

  TempFolder FTemp;
};

TEST_F(EmulatorMessagesTest, TheListLentToOnRenderThreadCreatedIsReadOnlyThenInvalid) {
  ExtraInfo info;
  EXPECT_TRUE(RunRenderer({}, info).empty());
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(info.readOnly, 1);
  EXPECT_EQ(info.owned, 1);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.setAnswer, 0);
  EXPECT_EQ(info.sizeAnswer, 0);
  ASSERT_TRUE(info.kept);
  EXPECT_EQ(info.kept->is_valid(info.kept.get()), 0);
  EXPECT_EQ(info.kept->get_size(info.kept.get()), 0u);
  EXPECT_EQ(info.kept->set_int(info.kept.get(), 0, 1), 0);
  info.kept.reset();
}

// The runtime checks no target: a renderer's message goes to the browser. It
// takes any name, the empty one included, and the sender keeps a message
// that it may change and send again.
TEST_F(EmulatorMessagesTest, ARenderersMessageGoesToTheBrowserAndStaysTheSenders) {
  for (const std::u16string& name : {std::u16string(u"answer"), std::u16string()}) {
    SCOPED_TRACE(utf::ToUtf8(name));
    ExtraInfo info;
    const std::vector<channel::Message> written =
        RunRenderer({{u"send", {channel::Value{name}}}}, info);
    info.kept.reset();
    const std::vector<channel::Message> expected = {
        {name, {channel::Value{int32_t{1}}}},
        {name, {channel::Value{int32_t{2}}}},
    };
    EXPECT_EQ(written, expected);
    const std::vector<nlohmann::json> received =
        ReadTrace(File("trace.jsonl"), "process_message_received");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].value("handled", false), true) << "every answer was as expected";
    const std::vector<nlohmann::json> sent = ReadTrace(File("trace.jsonl"), "process_message_sent");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value("target", -1), PID_RENDERER);
    EXPECT_EQ(sent[0].value("sent", false), true);
    EXPECT_EQ(sent[1].value("name", "?"), utf::ToUtf8(name));
    fs::remove(File("trace.jsonl"));
  }
}

}  // namespace
}  // namespace vezav_test
