/*
 * Walks a style sheet once and collects the strings that follow @import and the arguments of
 * url(). Run picks a reader by the current character, and the readers move on through Advance,
 * which keeps the line number in step with the position. FAfterImport carries the @import over
 * blanks and comments to the next token, so a plain string counts as a reference only there.
 */
#include "Tools/Pack/CssReferences.h"

#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes from 0x80 up count as letters, so a UTF-8 character stays whole within its name.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsName(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

class TTokenizer {
public:
  explicit TTokenizer(std::string_view css) : FCss(css) {}

  // Good for one call: it leaves the position at the end and moves the results out.
  std::vector<TCssReference> Run() {
    while (FPos < FCss.size()) {
      const char c = FCss[FPos];
      if (c == '/' && Peek(1) == '*') {
        SkipComment();
      } else if (IsWhitespace(c)) {
        Advance();
      } else if (c == '"' || c == '\'') {
        std::string text;
        const int line = FLine;
        if (ReadString(text) && FAfterImport) Add(text, line, true);
        FAfterImport = false;
      } else if (c == '@') {
        Advance();
        FAfterImport = StartsName() && AsciiLower(ReadName()) == "import";
      } else if (StartsName()) {
        const std::string name = AsciiLower(ReadName());
        const bool import = FAfterImport;
        FAfterImport = false;
        if (FPos < FCss.size() && FCss[FPos] == '(') {
          Advance();
          // For other functions only the bracket is consumed, so a url() among their arguments is
          // still found by the main loop.
          if (name == "url") ReadUrl(import);
        }
      } else {
        if (c == '\\') Advance();  // an escape that starts no name: its character is a delimiter
        Advance();
        FAfterImport = false;
      }
    }
    return std::move(FOut);
  }

private:
  // Gives NUL past the end, so callers can look ahead without a bounds test of their own.
  char Peek(std::size_t ahead) const { return FPos + ahead < FCss.size() ? FCss[FPos + ahead] : '\0'; }
  // May step past the end, as after an unclosed comment, which is why the loops test for less than
  // the size. CR LF counts as one line, by its LF.
  void Advance() {
    if (FPos < FCss.size() && FCss[FPos] == '\n') ++FLine;
    ++FPos;
  }
  void Add(std::string url, int line, bool import) { FOut.push_back({std::move(url), line, import}); }

  void SkipComment() {
    Advance();
    Advance();
    while (FPos < FCss.size() && !(FCss[FPos] == '*' && Peek(1) == '/')) Advance();
    Advance();
    Advance();
  }

  bool ValidEscape() const { return FPos < FCss.size() && FCss[FPos] == '\\' && Peek(1) != '\n' && Peek(1) != '\0'; }
  bool StartsName() const {
    const char c = FPos < FCss.size() ? FCss[FPos] : '\0';
    if (IsNameStart(c) || ValidEscape()) return true;
    return c == '-' && (IsNameStart(Peek(1)) || Peek(1) == '-' || (Peek(1) == '\\' && Peek(2) != '\n'));
  }

  // After the "\": hex digits (up to six, then one blank) give a code point; any other
  // character stands for itself.
  void ReadEscape(std::string& out) {
    Advance();
    if (FPos >= FCss.size()) {
      out += "\xEF\xBF\xBD";
      return;
    }
    if (!IsHex(FCss[FPos])) {
      out += FCss[FPos];
      Advance();
      return;
    }
    char32_t cp = 0;
    for (int n = 0; n < 6 && FPos < FCss.size() && IsHex(FCss[FPos]); ++n) {
      const char h = FCss[FPos];
      // Setting bit 0x20 folds A-F to a-f. For "\2F" the digits give 2, then 2 * 16 + 15 = 47,
      // which is "/".
      cp = cp * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      Advance();
    }
    // The blank only ends the digits and is not part of the text: "\26 b" reads as "&b".
    if (FPos < FCss.size() && IsWhitespace(FCss[FPos])) Advance();
    // Zero, surrogates and values above 0x10FFFF are no characters that UTF-8 can carry here, so
    // U+FFFD stands in for them.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    utf::AppendUtf8(out, cp);
  }

  std::string ReadName() {
    std::string name;
    while (FPos < FCss.size()) {
      if (ValidEscape()) {
        ReadEscape(name);
      } else if (IsName(FCss[FPos])) {
        name += FCss[FPos];
        Advance();
      } else {
        break;
      }
    }
    return name;
  }

  // A quoted string; false when a line break ends it first (a bad string, which CSS drops).
  bool ReadString(std::string& out) {
    const char quote = FCss[FPos];
    Advance();
    while (FPos < FCss.size()) {
      const char c = FCss[FPos];
      if (c == quote) {
        Advance();
        return true;
      }
      // The line break stays unread, so Run passes it and counts the line.
      if (c == '\n') return false;
      if (c == '\\') {
        // A backslash before a line break continues the string on the next line and adds nothing
        // to it.
        if (Peek(1) == '\n') {
          Advance();
          Advance();
        } else {
          ReadEscape(out);
        }
        continue;
      }
      out += c;
      Advance();
    }
    return true;  // the end of the sheet closes a string
  }

  // After "url(": a quoted string (then the function's end), or the unquoted URL up to ")".
  void ReadUrl(bool import) {
    while (FPos < FCss.size() && IsWhitespace(FCss[FPos])) Advance();
    // Taken before the argument is read, since a quoted one may run over several lines.
    const int line = FLine;
    if (FPos < FCss.size() && (FCss[FPos] == '"' || FCss[FPos] == '\'')) {
      std::string text;
      // The closing bracket is left to Run, which passes it as a delimiter.
      if (ReadString(text)) Add(text, line, import);
      return;
    }
    std::string url;
    while (FPos < FCss.size()) {
      const char c = FCss[FPos];
      if (c == ')') {
        Advance();
        break;
      }
      // Blanks may stand only before the bracket: "url(a.png )" gives "a.png", while "url(a
      // b.png)" gives nothing.
      if (IsWhitespace(c)) {
        while (FPos < FCss.size() && IsWhitespace(FCss[FPos])) Advance();
        if (FPos < FCss.size() && FCss[FPos] != ')') return;  // a bad url: not a reference
        continue;
      }
      if (c == '"' || c == '\'' || c == '(') return;  // bad url
      if (c == '\\') {
        if (!ValidEscape()) return;
        ReadEscape(url);
        continue;
      }
      url += c;
      Advance();
    }
    // Reached at the bracket or at the end of the sheet, so an unclosed "url(a.png" counts as
    // well, and "url()" gives an empty Url.
    Add(url, line, import);
  }

  // A view, not a copy: the sheet's text must outlive the tokenizer.
  std::string_view FCss;
  std::size_t FPos = 0;
  int FLine = 1;
  bool FAfterImport = false;
  std::vector<TCssReference> FOut;
};

}  // namespace

std::vector<TCssReference> FindCssReferences(std::string_view css) { return TTokenizer(css).Run(); }

}  // namespace tolvane
