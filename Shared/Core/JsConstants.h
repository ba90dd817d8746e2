// The dispatch identifiers of the host functions that publication pages call on
// window.external: the page's process sends them to the window with each call it cannot answer
// itself. They are part of the script-facing contract and never change; the names and what each
// function does are in the page's table (TBrowserJs::Functions).
#pragma once

#include <cstdint>

namespace tolvane {

// The identifiers by name, for code that dispatches on them.
namespace JsFunctionId {
inline constexpr std::int32_t WebFind = 1;
inline constexpr std::int32_t WebPreview = 2;
inline constexpr std::int32_t AppPlayWav = 3;
inline constexpr std::int32_t AppStopWav = 4;
inline constexpr std::int32_t AppOpenFile = 5;
inline constexpr std::int32_t AppParamStr = 6;
inline constexpr std::int32_t AppParamCount = 7;
inline constexpr std::int32_t AppIsRuntime = 8;
inline constexpr std::int32_t SayHello = 9999;
}  // namespace JsFunctionId

}  // namespace tolvane
