// vezav-host: the host's browser process in miniature (see UsageText).
#include <cstdio>
#include <exception>

#include "platform/process.h"
#include "tools/host_exit_codes.h"
#include "tools/host_requests.h"
#include "tools/host_session.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::u16string> arguments = platform::ProcessArguments(argc, argv);
    if (!arguments.empty()) arguments.erase(arguments.begin());
    host::Options options;
    try {
      options = host::ParseCommandLine(arguments);
    } catch (const host::BadArguments& error) {
      std::fprintf(stderr, "vezav-host: %s\n\n%s", error.what(), host::UsageText().c_str());
      return host::kBadArguments;
    }
    if (options.Help) {
      return platform::WriteStandardOutput(host::UsageText()) ? host::kSuccess : host::kOutputLost;
    }
    if (options.Subprocess.empty()) {
      options.Subprocess = platform::ExecutableDirectory() +
                           std::u16string(1, platform::kPathSeparator) + u"vezav-subprocess" +
                           platform::kExecutableSuffix;
    }
    return host::RunSession(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vezav-host: %s\n", error.what());
    return host::kInternalError;
  }
}
