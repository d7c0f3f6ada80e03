// The emulator's command-line object: what cef_command_line_create and
// cef_execute_process hand out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "emulator/object.h"
#include "runtime/cef_capi.h"

namespace emu {

class CommandLine : public Object<cef_command_line_t> {
 public:
  // `argv`: program first. A read-only command line ignores every change.
  CommandLine(const std::vector<std::u16string>& argv, bool readOnly);

  static CommandLine* From(cef_command_line_t* record) { return FromRecord<CommandLine>(record); }

  const std::u16string& Program() const { return FProgram; }
  // In order of first appearance, names lower-case.
  const std::vector<std::pair<std::u16string, std::u16string>>& Switches() const {
    return FSwitches;
  }
  const std::vector<std::u16string>& Arguments() const { return FArguments; }
  // Program, wrapper words, "--name=value" switches, arguments.
  std::vector<std::u16string> Argv() const;
  // Null when the switch is absent.
  const std::u16string* FindSwitch(std::u16string_view name) const;

 private:
  void Init(const std::vector<std::u16string>& argv);
  void PutSwitch(std::u16string_view name, std::u16string_view value);

  // The members of cef_command_line_t, in its order.
  int IsValid() { return 1; }
  int IsReadOnly() { return FReadOnly ? 1 : 0; }
  cef_command_line_t* Copy();
  void InitFromArgv(int argc, const char* const* argv);
  void InitFromString(const cef_string_t* commandLine);
  void Reset();
  void GetArgv(cef_string_list_t argv);
  cef_string_userfree_t GetCommandLineString();
  cef_string_userfree_t GetProgram();
  void SetProgram(const cef_string_t* program);
  int HasSwitches() { return FSwitches.empty() ? 0 : 1; }
  int HasSwitch(const cef_string_t* name);
  cef_string_userfree_t GetSwitchValue(const cef_string_t* name);
  void GetSwitches(cef_string_map_t switches);
  void AppendSwitch(const cef_string_t* name);
  void AppendSwitchWithValue(const cef_string_t* name, const cef_string_t* value);
  int HasArguments() { return FArguments.empty() ? 0 : 1; }
  void GetArguments(cef_string_list_t arguments);
  void AppendArgument(const cef_string_t* argument);
  void PrependWrapper(const cef_string_t* wrapper);

  bool FReadOnly;
  std::u16string FProgram;
  // Words between the program and the switches, left by prepend_wrapper.
  std::vector<std::u16string> FWrapped;
  std::vector<std::pair<std::u16string, std::u16string>> FSwitches;
  std::vector<std::u16string> FArguments;
};

// Command lines (argv: program first).
cef_command_line_t* NewCommandLine(const std::vector<std::u16string>& argv, bool readOnly);

}  // namespace emu
