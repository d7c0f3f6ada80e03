// vezav-host's exit codes, one per class of outcome.
#pragma once

namespace host {

inline constexpr int kSuccess = 0;
inline constexpr int kInternalError = 1;
inline constexpr int kBadArguments = 2;
inline constexpr int kCannotStart = 3;
inline constexpr int kRendererFailed = 4;
inline constexpr int kTimedOut = 5;
inline constexpr int kOutputLost = 6;

}  // namespace host
