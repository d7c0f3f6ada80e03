/*
 * Parses a list of words into a program, switches and arguments, lets the host query and edit them
 * through the C record's function pointers, and puts them back together as a list or a single
 * string. Init does the parsing for construction, both init calls and reset, while Argv does the
 * reverse for get_argv and get_command_line_string. Switches go in through PutSwitch and are found
 * through FindSwitch, both relying on lower-case stored names. Methods that change the object
 * check FReadOnly first and silently do nothing when it is set.
 */
#include "emulator/command_line.h"

#include <algorithm>

#include "base/utf.h"
#include "emulator/exports.h"
#include "emulator/process_state.h"
#include "emulator/strings.h"

namespace emu {

namespace {

// Only A to Z change, so non-ASCII letters in a switch name still have to match exactly.
std::u16string LowerAscii(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

// Text that is empty or all white space gives an empty view. The result points into the caller's
// text and must not outlive it.
std::u16string_view TrimAscii(std::u16string_view text) {
  constexpr std::u16string_view kSpace = u" \t\r\n\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// "--" or "-" in front of a switch.
size_t SwitchPrefixLength(std::u16string_view word) {
  // The longer prefix is tested first, because "--" also starts with "-" and would otherwise leave
  // a dash in the name.
  if (word.starts_with(u"--")) return 2;
  if (word.starts_with(u"-")) return 1;
  return 0;
}

// Splits "--name=value" (or "-name", "--name") into a lower-case name and a
// value; false for anything that is not a switch.
bool ParseSwitch(std::u16string_view word, std::u16string& name, std::u16string& value) {
  const size_t prefix = SwitchPrefixLength(word);
  if (prefix == 0) return false;
  const std::u16string_view body = word.substr(prefix);
  const size_t equals = body.find(u'=');
  // Rejects "-" and "--", which have no body, and "--=x", which has no name; Init then keeps such
  // words as arguments.
  if (equals == 0 || body.empty()) return false;
  name = LowerAscii(body.substr(0, equals));
  // Only the first "=" separates, so "--a=b=c" gives the value "b=c". "--a" and "--a=" both give
  // an empty value and can't be told apart afterwards.
  value = equals == std::u16string_view::npos ? std::u16string()
                                              : std::u16string(body.substr(equals + 1));
  return true;
}

// Hosts may pass "Foo", "-foo" or "--FOO"; all become "foo", the form in which Init stores names.
std::u16string SwitchName(const cef_string_t* name) {
  const std::u16string text = CopyString(name);
  return LowerAscii(std::u16string_view(text).substr(SwitchPrefixLength(text)));
}

// An empty word becomes a pair of quotes, so that it still shows as a word in the joined string.
std::u16string Quoted(const std::u16string& word) {
  if (!word.empty() && word.find_first_of(u" \t\"") == std::u16string::npos) return word;
  return u"\"" + word + u"\"";
}

}  // namespace

CommandLine::CommandLine(const std::vector<std::u16string>& argv, bool readOnly)
    : FReadOnly(readOnly) {
  // Calls Init directly, not InitFromArgv, so that a read-only object still receives its initial
  // content.
  Init(argv);
  cef_command_line_t* record = Record();
  record->is_valid = &Thunk<&CommandLine::IsValid>::Call;
  record->is_read_only = &Thunk<&CommandLine::IsReadOnly>::Call;
  record->copy = &Thunk<&CommandLine::Copy>::Call;
  record->init_from_argv = &Thunk<&CommandLine::InitFromArgv>::Call;
  record->init_from_string = &Thunk<&CommandLine::InitFromString>::Call;
  record->reset = &Thunk<&CommandLine::Reset>::Call;
  record->get_argv = &Thunk<&CommandLine::GetArgv>::Call;
  record->get_command_line_string = &Thunk<&CommandLine::GetCommandLineString>::Call;
  record->get_program = &Thunk<&CommandLine::GetProgram>::Call;
  record->set_program = &Thunk<&CommandLine::SetProgram>::Call;
  record->has_switches = &Thunk<&CommandLine::HasSwitches>::Call;
  record->has_switch = &Thunk<&CommandLine::HasSwitch>::Call;
  record->get_switch_value = &Thunk<&CommandLine::GetSwitchValue>::Call;
  record->get_switches = &Thunk<&CommandLine::GetSwitches>::Call;
  record->append_switch = &Thunk<&CommandLine::AppendSwitch>::Call;
  record->append_switch_with_value = &Thunk<&CommandLine::AppendSwitchWithValue>::Call;
  record->has_arguments = &Thunk<&CommandLine::HasArguments>::Call;
  record->get_arguments = &Thunk<&CommandLine::GetArguments>::Call;
  record->append_argument = &Thunk<&CommandLine::AppendArgument>::Call;
  record->prepend_wrapper = &Thunk<&CommandLine::PrependWrapper>::Call;
}

std::vector<std::u16string> CommandLine::Argv() const {
  std::vector<std::u16string> argv{FProgram};
  argv.insert(argv.end(), FWrapped.begin(), FWrapped.end());
  for (const auto& [name, value] : FSwitches) {
    argv.push_back(value.empty() ? u"--" + name : u"--" + name + u"=" + value);
  }
  argv.insert(argv.end(), FArguments.begin(), FArguments.end());
  return argv;
}

// The pointer refers into FSwitches, so any later change to the switches may invalidate it. A
// prefix is not stripped here; record calls do that with SwitchName.
const std::u16string* CommandLine::FindSwitch(std::u16string_view name) const {
  const std::u16string key = LowerAscii(name);
  for (const auto& entry : FSwitches) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// As the runtime does: words are trimmed, "--" ends the switches and is kept
// as an argument, and a later value of a switch replaces the earlier one.
void CommandLine::Init(const std::vector<std::u16string>& argv) {
  FProgram = argv.empty() ? std::u16string() : argv.front();
  FWrapped.clear();
  FSwitches.clear();
  FArguments.clear();
  bool parseSwitches = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::u16string_view word = TrimAscii(argv[i]);
    // Once false, this stays false. {"app", "--A=1", "x", "--", "--b"} gives the switch a=1 and
    // the arguments "x", "--" and "--b".
    parseSwitches = parseSwitches && word != u"--";
    std::u16string name;
    std::u16string value;
    if (parseSwitches && ParseSwitch(word, name, value)) {
      PutSwitch(name, value);
    } else {
      // The trimmed word is stored, and a blank word is kept as an empty argument.
      FArguments.emplace_back(word);
    }
  }
}

// Compares names exactly, so callers must pass them in lower case. A replaced value keeps the
// switch's original position.
void CommandLine::PutSwitch(std::u16string_view name, std::u16string_view value) {
  for (auto& entry : FSwitches) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  FSwitches.emplace_back(name, value);
}

// The copy is writable even when this object is read-only. The lists are copied rather than parsed
// again, since an appended argument such as "--x" would otherwise turn into a switch.
cef_command_line_t* CommandLine::Copy() {
  auto* copy = new CommandLine({FProgram}, false);
  copy->FWrapped = FWrapped;
  copy->FSwitches = FSwitches;
  copy->FArguments = FArguments;
  return copy->Record();
}

void CommandLine::InitFromArgv(int argc, const char* const* argv) {
  if (FReadOnly) return;
  std::vector<std::u16string> words;
  // A null array gives no words, which clears the program too; a null entry becomes an empty word,
  // so the later ones keep their positions.
  for (int i = 0; argv != nullptr && i < argc; ++i) {
    words.push_back(utf::ToUtf16(argv[i] != nullptr ? argv[i] : ""));
  }
  Init(words);
}

void CommandLine::InitFromString(const cef_string_t* commandLine) {
  if (!FReadOnly) Init(SplitCommandLine(CopyString(commandLine)));
}

// The runtime keeps the program and drops the rest.
void CommandLine::Reset() {
  if (!FReadOnly) Init({FProgram});
}

void CommandLine::GetArgv(cef_string_list_t argv) {
  for (const std::u16string& word : Argv()) AppendToList(argv, word);
}

cef_string_userfree_t CommandLine::GetCommandLineString() {
  std::u16string text;
  for (const std::u16string& word : Argv()) {
    if (!text.empty()) text += u' ';
    text += Quoted(word);
  }
  return NewUserFreeString(text);
}

cef_string_userfree_t CommandLine::GetProgram() {
  return NewUserFreeString(FProgram);
}

void CommandLine::SetProgram(const cef_string_t* program) {
  if (!FReadOnly) FProgram = CopyString(program);
}

int CommandLine::HasSwitch(const cef_string_t* name) {
  return FindSwitch(SwitchName(name)) != nullptr ? 1 : 0;
}

// Null means the switch is absent; one present without a value takes the other branch.
cef_string_userfree_t CommandLine::GetSwitchValue(const cef_string_t* name) {
  const std::u16string* value = FindSwitch(SwitchName(name));
  return value != nullptr ? NewUserFreeString(*value) : nullptr;
}

void CommandLine::GetSwitches(cef_string_map_t switches) {
  for (const auto& [name, value] : FSwitches) AppendToMap(switches, name, value);
}

// On a switch that already has a value this clears it: "--a=1" becomes "--a".
void CommandLine::AppendSwitch(const cef_string_t* name) {
  if (!FReadOnly) PutSwitch(SwitchName(name), u"");
}

void CommandLine::AppendSwitchWithValue(const cef_string_t* name, const cef_string_t* value) {
  if (!FReadOnly) PutSwitch(SwitchName(name), CopyString(value));
}

void CommandLine::GetArguments(cef_string_list_t arguments) {
  for (const std::u16string& argument : FArguments) AppendToList(arguments, argument);
}

// The text is neither trimmed nor parsed, so "--x" added here stays an argument and has_switch
// does not find it.
void CommandLine::AppendArgument(const cef_string_t* argument) {
  if (!FReadOnly) FArguments.push_back(CopyString(argument));
}

// The wrapper's first word becomes the program; its other words and the old
// program go before the switches.
void CommandLine::PrependWrapper(const cef_string_t* wrapper) {
  if (FReadOnly) return;
  std::vector<std::u16string> words = SplitCommandLine(CopyString(wrapper));
  if (words.empty()) return;
  std::vector<std::u16string> wrapped(words.begin() + 1, words.end());
  // Wrappers nest outwards. With program "app", the wrapper "w1 -p" gives program "w1" and wrapped
  // words "-p", "app"; a further "w2 -q" gives "w2" and "-q", "w1", "-p", "app".
  wrapped.push_back(FProgram);
  wrapped.insert(wrapped.end(), FWrapped.begin(), FWrapped.end());
  FProgram = words.front();
  FWrapped = std::move(wrapped);
}

cef_command_line_t* NewCommandLine(const std::vector<std::u16string>& argv, bool readOnly) {
  return (new CommandLine(argv, readOnly))->Record();
}

}  // namespace emu

cef_command_line_t* cef_command_line_create() {
  return emu::NewCommandLine({}, false);
}

// The process's command line as the last cef_execute_process or
// cef_initialize saw it after the hook; read-only, as the runtime's.
cef_command_line_t* cef_command_line_get_global() {
  std::vector<std::u16string> argv;
  {
    // The lock covers only the copy of the words; the object is built after its release and does
    // not follow later changes to globalArgv.
    std::lock_guard lock(emu::S().mutex);
    argv = emu::S().globalArgv;
  }
  return emu::NewCommandLine(argv, true);
}
