#include "Runtime/Core/PageText.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends text with its runs of blanks folded into one space, up to a NUL character if any.
void AppendFolded(std::string& out, const char* text, std::size_t length) {
  for (const char *p = text, *end = text + length; p != end && *p; ++p) {
    if (IsBlank(*p)) {
      if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
    } else {
      out += *p;
    }
  }
}

void EndLine(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty() && out.back() != '\n') out += '\n';
}

bool Same(const xmlChar* a, const char* b) { return std::strcmp(reinterpret_cast<const char*>(a), b) == 0; }

// What an element is to the reader. One look-up per element start and end: on a manual of a
// thousand pages this runs millions of times while packing.
enum TKind : std::uint8_t {
  kOther = 0,
  kBlock = 1,    // its end is the end of a line, so that words on either side of it stay apart
  kHeading = 2,  // h1..h6
  kUnread = 4,   // never read: script, style, templates, the head (but for its title)
  kTitle = 8,
  kImage = 16,
};

std::uint8_t KindOf(const xmlChar* name) {
  static const std::unordered_map<std::string_view, std::uint8_t> kKinds = {
      {"p", kBlock}, {"div", kBlock}, {"br", kBlock}, {"li", kBlock}, {"ul", kBlock}, {"ol", kBlock}, {"dl", kBlock}, {"dt", kBlock}, {"dd", kBlock}, {"tr", kBlock}, {"td", kBlock}, {"th", kBlock}, {"table", kBlock}, {"section", kBlock}, {"article", kBlock}, {"header", kBlock}, {"footer", kBlock},
      // Menus and other navigation repeat on every page: indexed, they would make every page
      // match their words and crowd out the page that is about them.
      {"nav", kBlock | kUnread},
      {"aside", kBlock},
      {"main", kBlock},
      {"pre", kBlock},
      {"blockquote", kBlock},
      {"figure", kBlock},
      {"figcaption", kBlock},
      {"caption", kBlock},
      {"hr", kBlock},
      {"form", kBlock},
      {"fieldset", kBlock},
      {"legend", kBlock},
      {"option", kBlock},
      {"body", kBlock},
      {"h1", kHeading},
      {"h2", kHeading},
      {"h3", kHeading},
      {"h4", kHeading},
      {"h5", kHeading},
      {"h6", kHeading},
      {"script", kUnread},
      {"style", kUnread},
      {"template", kUnread},
      {"head", kUnread},
      {"title", kTitle},
      {"img", kImage}};
  const auto found = kKinds.find(reinterpret_cast<const char*>(name));
  return found == kKinds.end() ? std::uint8_t{kOther} : found->second;
}

bool IsUnread(std::uint8_t kind, const xmlChar** attributes) {
  if (kind & kUnread) return true;
  for (const xmlChar** a = attributes; a && *a; a += 2) {
    if (Same(*a, "hidden")) return true;
    if (Same(*a, "role") && a[1] && xmlStrcasecmp(a[1], reinterpret_cast<const xmlChar*>("navigation")) == 0) return true;
  }
  return false;
}

// Read as the parser goes (SAX), without building the document: the page's text is all that
// is wanted, and a tree costs several times the parsing itself.
class TReader final : public TPageEvents {
public:
  explicit TReader(TPageText& out) : FOut(out) {}

  void Start(void*, const xmlChar* name, const xmlChar** attributes) override {
    ++FDepth;
    const std::uint8_t kind = KindOf(name);
    if (kind & kTitle) {
      // The head is unread but for its title.
      if (FOut.Title.empty() && !FInTitle) {
        FInTitle = FDepth;
        FInto = &FOut.Title;
      }
      return;
    }
    if (FSkipFrom) return;
    if (IsUnread(kind, attributes)) {
      FSkipFrom = FDepth;
      return;
    }
    if (kind & (kBlock | kHeading)) EndLine(*FInto);
    if ((kind & kHeading) && !FInHeading) {
      FInHeading = FDepth;
      FInto = &FOut.Headings;
      return;
    }
    if (kind & kImage) {
      for (const xmlChar** a = attributes; a && *a; a += 2) {
        if (Same(a[0], "alt") && a[1]) {
          AppendFolded(*FInto, " ", 1);
          AppendFolded(*FInto, reinterpret_cast<const char*>(a[1]), std::strlen(reinterpret_cast<const char*>(a[1])));
          AppendFolded(*FInto, " ", 1);
        }
      }
    }
  }

  void End(void*, const xmlChar* name) override {
    if (FDepth == FSkipFrom) FSkipFrom = 0;
    if (FDepth == FInTitle) {
      FInTitle = 0;
      FInto = FInHeading ? &FOut.Headings : &FOut.Body;
    } else if (FDepth == FInHeading) {
      FInHeading = 0;
      EndLine(FOut.Headings);
      FInto = &FOut.Body;
    } else if (!FSkipFrom && (KindOf(name) & kBlock)) {
      EndLine(*FInto);
    }
    if (FDepth > 0) --FDepth;
  }

  void Text(void*, const xmlChar* text, int length) override {
    if (FSkipFrom && !FInTitle) return;
    AppendFolded(*FInto, reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }

private:
  TPageText& FOut;
  std::string* FInto = &FOut.Body;
  int FDepth = 0;
  int FSkipFrom = 0;  // depth of the unread element the parser is inside, 0 when none
  int FInTitle = 0;
  int FInHeading = 0;
};

TPageEvents& EventsOf(void* context) {
  return *static_cast<TPageEvents*>(static_cast<htmlParserCtxtPtr>(context)->_private);
}

// Both readers of one parse, in turn.
class TBoth final : public TPageEvents {
public:
  TBoth(TPageEvents& first, TPageEvents& second) : FFirst(first), FSecond(second) {}
  void Start(void* parser, const xmlChar* name, const xmlChar** attributes) override {
    FFirst.Start(parser, name, attributes);
    FSecond.Start(parser, name, attributes);
  }
  void End(void* parser, const xmlChar* name) override {
    FFirst.End(parser, name);
    FSecond.End(parser, name);
  }
  void Text(void* parser, const xmlChar* text, int length) override {
    FFirst.Text(parser, text, length);
    FSecond.Text(parser, text, length);
  }

private:
  TPageEvents& FFirst;
  TPageEvents& FSecond;
};

void Trim(std::string& s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && IsBlank(s[start])) ++start;
  s.erase(0, start);
}

}  // namespace

bool ParseHtmlEvents(std::string_view html, TPageEvents& events) {
  if (html.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  // libxml2 sets up its globals on first use, which is not safe on several threads at once.
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
  // The HTML handler's document callbacks stay (they settle the page's encoding as a tree
  // parse does); those that would build the tree are replaced or dropped.
  htmlSAXHandler sax{};
  xmlSAX2InitHtmlDefaultSAXHandler(&sax);
  sax.comment = nullptr;
  sax.processingInstruction = nullptr;
  sax.ignorableWhitespace = nullptr;
  sax.reference = nullptr;
  sax.startElement = [](void* c, const xmlChar* name, const xmlChar** attributes) { EventsOf(c).Start(c, name, attributes); };
  sax.endElement = [](void* c, const xmlChar* name) { EventsOf(c).End(c, name); };
  sax.characters = [](void* c, const xmlChar* text, int length) { EventsOf(c).Text(c, text, length); };
  sax.cdataBlock = sax.characters;  // the text of <style> and <script>
  std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)> ctxt(htmlNewParserCtxt(), &htmlFreeParserCtxt);
  if (!ctxt) return false;
  *ctxt->sax = sax;
  ctxt->_private = &events;
  ctxt->userData = ctxt.get();
  const char* encoding = utf::IsValidUtf8(html) ? "UTF-8" : nullptr;
  xmlFreeDoc(htmlCtxtReadMemory(ctxt.get(), html.data(), static_cast<int>(html.size()), nullptr, encoding,
                                HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  return true;
}

TPageText ExtractPageText(std::string_view html, TPageEvents* also) {
  TPageText out;
  TReader reader(out);
  if (also) {
    TBoth both(reader, *also);
    ParseHtmlEvents(html, both);
  } else if (!html.empty()) {
    ParseHtmlEvents(html, reader);
  }
  Trim(out.Title);
  Trim(out.Headings);
  Trim(out.Body);
  return out;
}

bool IsSpacelessScript(char32_t cp) {
  return (cp >= 0x0E00 && cp <= 0x0EFF)        // Thai, Lao
         || (cp >= 0x1000 && cp <= 0x109F)     // Myanmar
         || (cp >= 0x1780 && cp <= 0x17FF)     // Khmer
         || (cp >= 0x3040 && cp <= 0x30FF)     // Hiragana, Katakana
         || (cp >= 0x31F0 && cp <= 0x31FF)     // Katakana extensions
         || (cp >= 0x3400 && cp <= 0x4DBF)     // CJK extension A
         || (cp >= 0x4E00 && cp <= 0x9FFF)     // CJK unified ideographs
         || (cp >= 0xF900 && cp <= 0xFAFF)     // CJK compatibility ideographs
         || (cp >= 0xFF66 && cp <= 0xFF9F)     // half-width Katakana
         || (cp >= 0x20000 && cp <= 0x3FFFF);  // CJK extensions B and later
}

TScriptSplit SplitSpaceless(std::string_view text) {
  TScriptSplit out;
  out.Words.reserve(text.size());
  bool inRun = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // Most text is ASCII: no decoding for it.
    const auto byte = static_cast<unsigned char>(text[pos]);
    const char32_t cp = byte < 0x80 ? text[pos++] : utf::NextCodePoint(text, pos);
    const bool spaceless = byte >= 0x80 && IsSpacelessScript(cp);
    if (spaceless != inRun) {
      if (spaceless) {
        out.Words += ' ';
      } else if (!out.Spaceless.empty()) {
        out.Spaceless += '\n';
      }
      inRun = spaceless;
    }
    (spaceless ? out.Spaceless : out.Words).append(text.substr(start, pos - start));
  }
  if (!out.Spaceless.empty() && out.Spaceless.back() == '\n') out.Spaceless.pop_back();
  return out;
}

}  // namespace tolvane
