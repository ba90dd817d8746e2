/*
 * Exercises the script-callable functions of TBrowserJs without a real browser. Each call goes
 * through ExecuteFunction with a function id and hand-built arguments, and a recording browser
 * notes what it was asked to do, so a test can check both the returned value and the side effects.
 * The table of names and ids and the lookups between them are checked separately. The recorder
 * also supplies the command line and the runtime flag, which a test may change before it calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Shared/Core/BrowserJs.h"
#include "Shared/Core/JsConstants.h"

namespace tolvane {
namespace {

// Records what the functions asked of the browser, as one line per action.
class TRecordingBrowser : public TJsBrowser {
public:
  void ShowFindDialog() override { Actions.push_back("find"); }
  void PrintPreview() override { Actions.push_back("preview"); }
  // The loop flag becomes part of the recorded text, so the tests can see how the script's second
  // argument was converted to a bool.
  void PlayWavSound(const std::string& path, bool loop) override {
    Actions.push_back("play " + path + (loop ? " loop" : " once"));
  }
  void StopCurrentSound() override { Actions.push_back("stop"); }
  void OpenFile(const std::string& path) override { Actions.push_back("open " + path); }
  bool IsRuntime() override { return Runtime; }
  const std::vector<std::string>& CommandLine() override { return Line; }

  std::vector<std::string> Actions;
  bool Runtime = true;
  // The first element is the program path, so this line counts as three parameters. The last one
  // is empty on purpose: reading it must give an empty string, which differs from giving no
  // result.
  std::vector<std::string> Line{"/opt/book/My Book", "first", "two words", ""};
};

// The numeric value is NaN, as for text that is not a number. A case that needs numeric text calls
// FromString itself with both forms, such as "2" and 2.
TJsArgument Str(std::string text) { return TJsArgument::FromString(std::move(text), std::nan("")); }
// The caller gives the text form as well, so value and text must agree: 12.5 goes with "12.5",
// which is what appOpenFile ends up opening.
TJsArgument Num(double value, std::string text) { return TJsArgument::FromNumber(value, std::move(text)); }

TEST(JsFunctions, TableHoldsTheNineNamesAndIdsInOrder) {
  const std::vector<std::pair<int, std::string>> want = {
      {1, "webFind"}, {2, "webPreview"}, {3, "appPlayWav"}, {4, "appStopWav"}, {5, "appOpenFile"}, {6, "appParamStr"}, {7, "appParamCount"}, {8, "appIsRuntime"}, {9999, "SayHello"}};
  const std::span<const TJsFunction> functions = TBrowserJs::Functions();
  // Stops the test on a size mismatch, since the loop below indexes both tables by the same
  // position.
  ASSERT_EQ(functions.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(functions[i].ID, want[i].first) << i;
    EXPECT_EQ(functions[i].Name, want[i].second) << i;
  }
}

TEST(BrowserJs, NameLookupIgnoresAsciiCaseOnlyAndDoesNotTrim) {
  const TBrowserJs js;
  // An id of -1 means not found. The explicit length 13 keeps the trailing NUL in the string, so
  // that name is one byte longer than the real one and must not match.
  const std::vector<std::pair<std::string, int>> cases = {
      {"appIsRuntime", 8}, {"APPISRUNTIME", 8}, {"appisruntime", 8}, {"SAYHELLO", 9999}, {"sayhello", 9999}, {"WebFind", 1}, {"appParamCount", 7}, {" appIsRuntime", -1}, {"appIsRuntime ", -1}, {"appIsRuntime\t", -1}, {"", -1}, {"appIsRuntimeX", -1}, {"app", -1}, {std::string("appIsRuntime\0", 13), -1}, {"\xC3\xA1ppIsRuntime", -1},  // a non-ASCII letter is not folded
      {"toString", -1},
      {"9999", -1}};
  for (const auto& [name, id] : cases) EXPECT_EQ(js.FunctionIDByName(name), id) << name;
  EXPECT_EQ(js.FunctionNameByID(9999), "SayHello");
  EXPECT_EQ(js.FunctionNameByID(6), "appParamStr");
  // An unknown id gives an empty name, and so does -1, the value a failed name lookup returns.
  EXPECT_EQ(js.FunctionNameByID(9), "");
  EXPECT_EQ(js.FunctionNameByID(-1), "");
}

struct TCallCase {
  int Id;
  std::vector<TJsArgument> Args;
  // Holds nullopt when the call gives no result at all, which is not the same as an empty string.
  std::optional<TJsResult> Want;
  // The exact actions in order; empty means the browser must not have been asked to do anything.
  std::vector<std::string> WantActions;
  std::string Label;
};

TEST(BrowserJs, FunctionsTakeTheirArgumentCountsAndGiveTheirResults) {
  // Numbers are cut to a whole number and then to a signed 16-bit one. So 65537 reads parameter 1,
  // "first"; 32768 becomes -32768, and a negative index gives an empty string; 65536 as a loop
  // flag becomes 0 and plays once. Index 3 is the last parameter, while 4 lies past the end and
  // gives no result. A wrong argument count makes appPlayWav, appOpenFile and appParamStr do
  // nothing, but SayHello falls back to "Hello!".
  const std::vector<TCallCase> cases = {
      {1, {}, std::nullopt, {"find"}, "webFind"},
      {1, {Str("x"), Num(1, "1")}, std::nullopt, {"find"}, "webFind ignores arguments"},
      {2, {}, std::nullopt, {"preview"}, "webPreview"},
      {3, {Str("a.wav")}, std::nullopt, {"play a.wav once"}, "appPlayWav once"},
      {3, {Str("a.wav"), TJsArgument::Boolean(true)}, std::nullopt, {"play a.wav loop"}, "loop true"},
      {3, {Str("a.wav"), Num(0, "0")}, std::nullopt, {"play a.wav once"}, "loop 0"},
      {3, {Str("a.wav"), Num(1, "1")}, std::nullopt, {"play a.wav loop"}, "loop 1"},
      {3, {Str("a.wav"), Num(65536, "65536")}, std::nullopt, {"play a.wav once"}, "loop low bits zero"},
      {3, {Str("a.wav"), Str("no")}, std::nullopt, {"play a.wav loop"}, "loop text is script truth"},
      {3, {Str("a.wav"), TJsArgument::Null()}, std::nullopt, {"play a.wav once"}, "loop null"},
      {3, {}, std::nullopt, {}, "appPlayWav no argument"},
      {3, {Str("a"), Num(1, "1"), Num(1, "1")}, std::nullopt, {}, "appPlayWav three arguments"},
      {4, {Str("x")}, std::nullopt, {"stop"}, "appStopWav"},
      {5, {Str("docs/a.pdf")}, std::nullopt, {"open docs/a.pdf"}, "appOpenFile"},
      {5, {}, std::nullopt, {}, "appOpenFile none"},
      {5, {Str("a"), Str("b")}, std::nullopt, {}, "appOpenFile two"},
      {5, {Str(std::string("a.pdf\0.exe", 10))}, std::nullopt, {"open a.pdf"}, "text stops at NUL"},
      {5, {Num(12.5, "12.5")}, std::nullopt, {"open 12.5"}, "number as script writes it"},
      {5, {TJsArgument::Null()}, std::nullopt, {"open null"}, "null as text"},
      {5, {TJsArgument::Undefined()}, std::nullopt, {"open undefined"}, "undefined counts"},
      {6, {Num(0, "0")}, TJsResult(std::string("/opt/book/My Book")), {}, "appParamStr(0)"},
      {6, {Num(2, "2")}, TJsResult(std::string("two words")), {}, "appParamStr(2)"},
      {6, {Num(3, "3")}, TJsResult(std::string("")), {}, "appParamStr(count): the last"},
      {6, {Num(4, "4")}, std::nullopt, {}, "appParamStr(count + 1)"},
      {6, {Num(-1, "-1")}, TJsResult(std::string("")), {}, "appParamStr(-1)"},
      {6, {Num(65537, "65537")}, TJsResult(std::string("first")), {}, "low 16 bits"},
      {6, {Num(32768, "32768")}, TJsResult(std::string("")), {}, "32768 is -32768"},
      {6, {Num(1.9, "1.9")}, TJsResult(std::string("first")), {}, "fraction cut"},
      {6, {TJsArgument::FromString("2", 2)}, TJsResult(std::string("two words")), {}, "numeric text"},
      {6, {TJsArgument::Null()}, TJsResult(std::string("/opt/book/My Book")), {}, "null is 0"},
      {6, {Num(std::nan(""), "NaN")}, TJsResult(std::string("/opt/book/My Book")), {}, "NaN is 0"},
      {6, {}, std::nullopt, {}, "appParamStr()"},
      {6, {Num(1, "1"), Num(1, "1")}, std::nullopt, {}, "appParamStr(1, 1)"},
      {7, {}, TJsResult(std::string("3")), {}, "appParamCount"},
      {7, {Str("x")}, TJsResult(std::string("3")), {}, "appParamCount ignores arguments"},
      {8, {}, TJsResult(std::int32_t{1}), {}, "appIsRuntime"},
      {9999, {Str("Ann")}, TJsResult(std::string("Hello Ann!")), {}, "SayHello(text)"},
      {9999, {}, TJsResult(std::string("Hello!")), {}, "SayHello()"},
      {9999, {Str("a"), Str("b")}, TJsResult(std::string("Hello!")), {}, "SayHello(a, b)"},
      {9999, {Str(std::string("a\0b", 3))}, TJsResult(std::string("Hello a!")), {}, "SayHello NUL"},
      {9999, {Num(42, "42")}, TJsResult(std::string("Hello 42!")), {}, "SayHello number"},
      {9999, {TJsArgument::Undefined()}, TJsResult(std::string("Hello undefined!")), {}, "SayHello(undefined)"},
      {9, {}, std::nullopt, {}, "unknown id"},
      {0, {}, std::nullopt, {}, "id 0"},
      {-1, {}, std::nullopt, {}, "id -1"},
  };
  const TBrowserJs js;
  for (const TCallCase& c : cases) {
    // A new recorder for each case, so actions from one call cannot show up in the next
    // comparison.
    TRecordingBrowser browser;
    EXPECT_EQ(js.ExecuteFunction(browser, c.Id, c.Args), c.Want) << c.Label;
    // Checked for functions that return a value too, so a call that gives the right result but
    // also acts on the browser fails.
    EXPECT_EQ(browser.Actions, c.WantActions) << c.Label;
  }
}

TEST(BrowserJs, WithoutParametersAndOutsideTheRuntime) {
  const TBrowserJs js;
  TRecordingBrowser browser;
  browser.Runtime = false;
  // Only the program path is left, so the parameter count is 0 and index 1 is already past the
  // end.
  browser.Line = {"/usr/bin/tool"};
  // The runtime flag comes back as an integer, while the parameter count below comes back as text;
  // the result's type is part of the comparison.
  EXPECT_EQ(js.ExecuteFunction(browser, 8, {}), TJsResult(std::int32_t{0}));
  EXPECT_EQ(js.ExecuteFunction(browser, 7, {}), TJsResult(std::string("0")));
  const std::vector<TJsArgument> one{Num(1, "1")};
  EXPECT_EQ(js.ExecuteFunction(browser, 6, one), std::nullopt);
}

TEST(BrowserJs, AVeryLongTextComesThroughWhole) {
  const TBrowserJs js;
  TRecordingBrowser browser;
  // 8 << 20 is 8,388,608 characters, long enough to expose a fixed buffer or a cut length on the
  // way through.
  const std::string longText(8 << 20, 'x');
  const std::vector<TJsArgument> args{Str(longText)};
  const auto result = js.ExecuteFunction(browser, 9999, args);
  // Must hold before the result is dereferenced below.
  ASSERT_TRUE(result);
  // The 7 extra characters are "Hello " (6) and "!" (1), so 8,388,615 are expected. Only the
  // length is compared, not the text.
  EXPECT_EQ(std::get<std::string>(*result).size(), longText.size() + 7);
}

}  // namespace
}  // namespace tolvane
