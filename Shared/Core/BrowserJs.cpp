/*
 * Holds the table of host functions a page can call and runs them. A caller turns a name into an
 * ID with FunctionIDByName and passes the ID and the arguments to ExecuteFunction, which runs the
 * table entry against the given TJsBrowser. Each argument carries its kind, text, number and truth
 * value side by side, so the Argument helpers convert it without a script engine.
 */
#include "Shared/Core/BrowserJs.h"

#include <cmath>
#include <utility>

#include "Shared/Core/JsConstants.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {

namespace {

// Script's ToInt32: NaN and the infinities give 0, everything else wraps modulo 2^32.
std::int32_t ToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  const double truncated = std::trunc(value);
  // fmod keeps the sign, so a negative remainder is moved up by 2^32 before the cast; casting a
  // negative double to an unsigned type is undefined. For -1.5: truncated -1, positive 4294967295,
  // result -1.
  const double wrapped = std::fmod(truncated, 4294967296.0);
  const double positive = wrapped < 0 ? wrapped + 4294967296.0 : wrapped;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(positive));
}

// What the page can call, in the order the lookup searches. The actions go to the browser
// (in the page's process, a message to the window); the queries are answered from here.
constexpr TJsFunction kFunctions[] = {
    {JsFunctionId::WebFind, "webFind",
     [](TJsBrowser& browser, std::span<const TJsArgument>) -> std::optional<TJsResult> {
       browser.ShowFindDialog();
       return std::nullopt;
     }},
    {JsFunctionId::WebPreview, "webPreview",
     [](TJsBrowser& browser, std::span<const TJsArgument>) -> std::optional<TJsResult> {
       browser.PrintPreview();
       return std::nullopt;
     }},
    {JsFunctionId::AppPlayWav, "appPlayWav",
     [](TJsBrowser& browser, std::span<const TJsArgument> params) -> std::optional<TJsResult> {
       // One argument plays with the flag false, two take the flag from the second; with any other
       // number nothing is played.
       if (params.size() == 1) browser.PlayWavSound(TBrowserJs::ArgumentText(params[0]), false);
       if (params.size() == 2)
         browser.PlayWavSound(TBrowserJs::ArgumentText(params[0]), TBrowserJs::ArgumentFlag(params[1]));
       return std::nullopt;
     }},
    {JsFunctionId::AppStopWav, "appStopWav",
     [](TJsBrowser& browser, std::span<const TJsArgument>) -> std::optional<TJsResult> {
       browser.StopCurrentSound();
       return std::nullopt;
     }},
    {JsFunctionId::AppOpenFile, "appOpenFile",
     [](TJsBrowser& browser, std::span<const TJsArgument> params) -> std::optional<TJsResult> {
       if (params.size() == 1) browser.OpenFile(TBrowserJs::ArgumentText(params[0]));
       return std::nullopt;
     }},
    {JsFunctionId::AppParamStr, "appParamStr",
     [](TJsBrowser& browser, std::span<const TJsArgument> params) -> std::optional<TJsResult> {
       if (params.size() != 1) return std::nullopt;
       const int index = TBrowserJs::ArgumentInteger(params[0]);
       const std::vector<std::string>& commandLine = browser.CommandLine();
       // With three entries count is 2: index 0 gives the program, 1 and 2 its parameters, 3 no
       // result, and -1 an empty string. An empty command line makes count -1, so index 0 gives no
       // result either.
       const int count = static_cast<int>(commandLine.size()) - 1;  // without the program itself
       if (index < 0) return TJsResult(std::string());
       if (index > count) return std::nullopt;
       return TJsResult(commandLine[static_cast<std::size_t>(index)]);
     }},
    {JsFunctionId::AppParamCount, "appParamCount",
     [](TJsBrowser& browser, std::span<const TJsArgument>) -> std::optional<TJsResult> {
       const auto size = browser.CommandLine().size();
       // The count is returned as text. The test for zero keeps the unsigned size from wrapping
       // when the command line is empty.
       return TJsResult(std::to_string(size > 0 ? size - 1 : 0));
     }},
    {JsFunctionId::AppIsRuntime, "appIsRuntime",
     [](TJsBrowser& browser, std::span<const TJsArgument>) -> std::optional<TJsResult> {
       return TJsResult(std::int32_t{browser.IsRuntime() ? 1 : 0});
     }},
    {JsFunctionId::SayHello, "SayHello",
     [](TJsBrowser&, std::span<const TJsArgument> params) -> std::optional<TJsResult> {
       if (params.size() == 1) return TJsResult("Hello " + TBrowserJs::ArgumentText(params[0]) + "!");
       return TJsResult(std::string("Hello!"));
     }},
};

}  // namespace

TJsArgument TJsArgument::Undefined() {
  TJsArgument a;
  a.Kind = TKind::Undefined;
  a.Text = "undefined";
  // NaN is what script gets for undefined as a number; ArgumentInteger turns it into 0.
  a.Number = std::nan("");
  return a;
}

TJsArgument TJsArgument::Null() {
  TJsArgument a;
  a.Kind = TKind::Null;
  a.Text = "null";
  return a;
}

TJsArgument TJsArgument::Boolean(bool value) {
  TJsArgument a;
  a.Kind = TKind::Boolean;
  a.Text = value ? "true" : "false";
  a.Number = value ? 1 : 0;
  a.Truthy = value;
  return a;
}

TJsArgument TJsArgument::FromNumber(double value, std::string text) {
  TJsArgument a;
  a.Kind = TKind::Number;
  a.Text = std::move(text);
  a.Number = value;
  // As in script, zero of either sign and NaN count as false.
  a.Truthy = value != 0 && !std::isnan(value);
  return a;
}

TJsArgument TJsArgument::FromString(std::string text, double number) {
  TJsArgument a;
  a.Kind = TKind::String;
  // Read before the text is moved away. Only the length counts, so "0" and "false" are true.
  a.Truthy = !text.empty();
  a.Text = std::move(text);
  a.Number = number;
  return a;
}

std::span<const TJsFunction> TBrowserJs::Functions() { return kFunctions; }

std::int32_t TBrowserJs::FunctionIDByName(std::string_view name) const {
  for (const TJsFunction& f : kFunctions) {
    if (SameAscii(name, f.Name)) return f.ID;
  }
  return -1;
}

std::string TBrowserJs::FunctionNameByID(std::int32_t id) const {
  for (const TJsFunction& f : kFunctions) {
    if (f.ID == id) return std::string(f.Name);
  }
  return {};
}

std::string TBrowserJs::ArgumentText(const TJsArgument& argument) {
  // The text ends at the first NUL character, as a C string would: "ab", NUL, "cd" gives "ab".
  const auto nul = argument.Text.find('\0');
  return nul == std::string::npos ? argument.Text : argument.Text.substr(0, nul);
}

std::int16_t TBrowserJs::ArgumentInteger(const TJsArgument& argument) {
  // Keeps the low 16 bits and reads them as signed: 40000 becomes -25536, 65535 becomes -1 and
  // 65536 becomes 0.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(ToInt32(argument.Number) & 0xFFFF));
}

bool TBrowserJs::ArgumentFlag(const TJsArgument& argument) {
  if (argument.Kind == TJsArgument::TKind::Number || argument.Kind == TJsArgument::TKind::Boolean) {
    // Numbers are judged by their low 16 bits after truncation, not by script's truth value: 0.5
    // and 65536 both give false. The kinds other than number and boolean use Truthy.
    return (ToInt32(argument.Number) & 0xFFFF) != 0;
  }
  return argument.Truthy;
}

std::optional<TJsResult> TBrowserJs::ExecuteFunction(TJsBrowser& browser, std::int32_t funcID,
                                                     std::span<const TJsArgument> params) const {
  for (const TJsFunction& f : kFunctions) {
    if (f.ID == funcID) return f.Run(browser, params);
  }
  // An unknown ID gives the same empty result as a function that returns nothing, so the caller
  // cannot tell the two apart.
  return std::nullopt;
}

}  // namespace tolvane
