// The host functions that publication pages call on window.external: their member names and
// dispatch identifiers. The names, the order (the search order of the lookup) and the
// identifiers are part of the script-facing contract and never change.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tolvane {

struct TJsFunction {
  std::int32_t ID;
  std::string_view Name;
};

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

inline constexpr std::array<TJsFunction, 9> JsFunctions{{
    {JsFunctionId::WebFind, "webFind"},
    {JsFunctionId::WebPreview, "webPreview"},
    {JsFunctionId::AppPlayWav, "appPlayWav"},
    {JsFunctionId::AppStopWav, "appStopWav"},
    {JsFunctionId::AppOpenFile, "appOpenFile"},
    {JsFunctionId::AppParamStr, "appParamStr"},
    {JsFunctionId::AppParamCount, "appParamCount"},
    {JsFunctionId::AppIsRuntime, "appIsRuntime"},
    {JsFunctionId::SayHello, "SayHello"},
}};

}  // namespace tolvane
