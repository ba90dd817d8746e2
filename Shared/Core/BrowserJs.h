// The script bridge: the host functions of window.external, independent of the engine that
// carries the calls. The engine side turns each script argument into a TJsArgument (with the
// conversions script itself makes) and each result back into a script value; TBrowserJs picks
// the function, reads its arguments and runs it against the browser that made the call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane {

// One script argument, in script order.
struct TJsArgument {
  enum class TKind { Undefined,
                     Null,
                     Boolean,
                     Number,
                     String };
  TKind Kind = TKind::Undefined;
  std::string Text;     // String(value): what script makes of it as text
  double Number = 0;    // Number(value): NaN where script gives NaN
  bool Truthy = false;  // Boolean(value)

  static TJsArgument Undefined();
  static TJsArgument Null();
  static TJsArgument Boolean(bool value);
  // text: the number as script writes it (String(value)).
  static TJsArgument FromNumber(double value, std::string text);
  // number: Number(text) as script computes it.
  static TJsArgument FromString(std::string text, double number);
};

// A result that script sees: text becomes a script string, an integer a script number.
using TJsResult = std::variant<std::string, std::int32_t>;

// What the functions act on: the browser that made the call and the host around it.
class TJsBrowser {
public:
  virtual ~TJsBrowser() = default;
  virtual void ShowFindDialog() = 0;
  virtual void PrintPreview() = 0;
  virtual void PlayWavSound(const std::string& wavPath, bool loop) = 0;
  virtual void StopCurrentSound() = 0;
  virtual void OpenFile(const std::string& filePath) = 0;
  virtual bool IsRuntime() = 0;
  // The running executable's full path, then the program's command-line parameters.
  virtual const std::vector<std::string>& CommandLine() = 0;
};

// One host function: its dispatch identifier (JsFunctionId), its member name on
// window.external, and what it does with the script's arguments. nullopt: no result (script
// sees undefined).
struct TJsFunction {
  std::int32_t ID;
  std::string_view Name;
  std::optional<TJsResult> (*Run)(TJsBrowser& browser, std::span<const TJsArgument> params);
};

class TBrowserJs {
public:
  // The host functions, the page's one table of them. The names, the order (the search order
  // of the lookup) and the identifiers are part of the script-facing contract and never change.
  static std::span<const TJsFunction> Functions();
  // The ID of the first function whose name equals name with ASCII letters compared without
  // regard to case (no trimming); -1 when none does.
  std::int32_t FunctionIDByName(std::string_view name) const;
  // The name of the first function with that ID, or "".
  std::string FunctionNameByID(std::int32_t id) const;
  // Runs function funcID with the script's arguments against browser. A call with an argument
  // count the function does not accept does nothing. nullopt: no result (script sees
  // undefined). Exceptions of the browser's operations reach the caller.
  std::optional<TJsResult> ExecuteFunction(TJsBrowser& browser, std::int32_t funcID,
                                           std::span<const TJsArgument> params) const;

  // How the functions read an argument.
  // Text: the characters before the first NUL of String(value).
  static std::string ArgumentText(const TJsArgument& argument);
  // Integer: Number(value) made a 32-bit integer as script's bit operations do, then its low
  // 16 bits as a signed number (so -32768..32767 come through unchanged).
  static std::int16_t ArgumentInteger(const TJsArgument& argument);
  // Flag: a number is true when its low 16 bits (as an integer) are not zero, so true, 1 and -1
  // are true and 0 and 65536 false; any other value is script's own truth.
  static bool ArgumentFlag(const TJsArgument& argument);
};

}  // namespace tolvane
