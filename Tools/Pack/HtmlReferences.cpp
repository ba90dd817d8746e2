/*
 * Collects the URLs of a page from the HTML parser's events. Start reads the attributes of an
 * opening tag and files them as references, icons, base or description; Text gathers the contents
 * of a style element, and End passes them to the CSS scanner once the element closes. The reader
 * therefore carries state between events and serves one page, whose result Take moves out. URLs
 * are kept as written; resolving them against a base is a separate step that callers make with
 * ResolveReference.
 */
#include "Tools/Pack/HtmlReferences.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Shared/Core/TextRules.h"
#include "Tools/Pack/CssReferences.h"

namespace tolvane {
namespace {

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The printable characters a browser escapes in a URL it is given; a switch, since every
// character of millions of references passes here.
bool IsEscapedInUrl(char c) {
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

struct TAttributeRule {
  std::string_view Element;
  const char* Attribute;
  bool Navigation;
};

constexpr TAttributeRule kRules[] = {
    {"a", "href", true},
    {"area", "href", true},
    {"iframe", "src", true},
    {"frame", "src", true},
    {"link", "href", false},
    {"img", "src", false},
    {"script", "src", false},
    {"embed", "src", false},
    {"audio", "src", false},
    {"video", "src", false},
    {"video", "poster", false},
    {"source", "src", false},
    {"track", "src", false},
    {"input", "src", false},
    {"object", "data", false},
    {"body", "background", false},
    {"table", "background", false},
    {"td", "background", false},
    {"th", "background", false},
};

std::string AsString(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

void AddCss(std::string_view css, int firstLine, const std::string& where, THtmlReferences& out) {
  for (TCssReference& ref : FindCssReferences(css)) {
    out.References.push_back({std::move(ref.Url), firstLine + ref.Line - 1, where, false});
  }
}

// The parser gives names and values as alternating pointers ended by a null name. An attribute
// without a value yields an empty string, so that a null result means only that it is absent.
const xmlChar* Attribute(const xmlChar** attrs, const char* name) {
  for (const xmlChar** a = attrs; a && a[0]; a += 2) {
    if (xmlStrcasecmp(a[0], reinterpret_cast<const xmlChar*>(name)) == 0) return a[1] ? a[1] : reinterpret_cast<const xmlChar*>("");
  }
  return nullptr;
}

}  // namespace

// The parser's events, read as they come: no document tree is built, so a page costs little
// more than its text however many elements it holds.
void THtmlReferenceReader::Start(void* parser, const xmlChar* name, const xmlChar** attrs) {
  THtmlReferences& out = FOut;
  const std::string element = AsciiLower(AsString(name));
  const int line = xmlSAX2GetLineNumber(parser);
  const auto has = [&](const char* attribute) { return Attribute(attrs, attribute) != nullptr; };
  const auto value = [&](const char* attribute) { return AsString(Attribute(attrs, attribute)); };
  if (element == "base" && out.Base.empty() && has("href")) out.Base = value("href");
  if (element == "link" && has("href")) {
    // The blanks around the list and the folding of white space let a search for whole words work:
    // "Shortcut ICON" becomes " shortcut icon " and matches, while "apple-touch-icon" has no blank
    // before its "icon" and does not.
    std::string rel = " " + value("rel") + " ";
    for (char& c : rel) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : IsHtmlSpace(c) ? ' '
                                                                                                : c;
    if (rel.find(" icon ") != std::string::npos) out.Icons.push_back(value("href"));
  }
  if (element == "meta" && out.Description.empty() && AsciiLower(value("name")) == "description") out.Description = value("content");
  // The loop goes on after a match because an element can have several rules: a video with src and
  // poster gives two references.
  for (const TAttributeRule& rule : kRules) {
    if (element != rule.Element || !has(rule.Attribute)) continue;
    out.References.push_back({value(rule.Attribute), line, element + " " + rule.Attribute, rule.Navigation});
  }
  if ((element == "img" || element == "source") && has("srcset")) {
    for (std::string& url : SrcsetUrls(value("srcset"))) out.References.push_back({std::move(url), line, element + " srcset", false});
  }
  if (has("style")) {
    // The parser numbers an element by the line its start tag ends on, where a style attribute
    // written over several lines ends too: its first line lies that many lines before.
    const std::string style = value("style");
    const int first = line - static_cast<int>(std::count(style.begin(), style.end(), '\n'));
    AddCss(style, std::max(1, first), element + " style", out);
  }
  // The depth is counted so that just the outermost style element sets the line and clears the
  // buffer; End scans the text when the count is back at 0.
  if (element == "style" && FStyleDepth++ == 0) {
    FStyleLine = line;
    FStyle.clear();
  }
}

void THtmlReferenceReader::End(void*, const xmlChar* name) {
  if (FStyleDepth > 0 && AsciiLower(AsString(name)) == "style" && --FStyleDepth == 0) {
    AddCss(FStyle, FStyleLine, "style element", FOut);
    FStyle.clear();
  }
}

// One style sheet may arrive in several pieces, so they are appended; a URL cut between two of
// them is whole again when End scans the text.
void THtmlReferenceReader::Text(void*, const xmlChar* text, int length) {
  if (FStyleDepth > 0) FStyle.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// Built once, on the first call, from the same table that Start uses, so a new rule shows up here
// too. The views point at string literals and stay valid for the whole run.
const std::vector<std::string_view>& ReferenceUrlAttributes() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const TAttributeRule& rule : kRules) {
      if (std::find(out.begin(), out.end(), rule.Attribute) == out.end()) out.emplace_back(rule.Attribute);
    }
    return out;
  }();
  return names;
}

// For "a.png 1x, b.png 2x" the URL runs to the blank, the descriptor " 1x" is skipped up to the
// comma, and the next round drops the comma and blank before b.png. Commas inside a URL are kept,
// as in a data: URL, because only white space ends it.
std::vector<std::string> SrcsetUrls(std::string_view srcset) {
  std::vector<std::string> urls;
  std::size_t pos = 0;
  while (pos < srcset.size()) {
    while (pos < srcset.size() && (IsHtmlSpace(srcset[pos]) || srcset[pos] == ',')) ++pos;
    if (pos >= srcset.size()) break;
    const std::size_t start = pos;
    while (pos < srcset.size() && !IsHtmlSpace(srcset[pos])) ++pos;
    std::string_view url = srcset.substr(start, pos - start);
    if (url.ends_with(",")) {
      // A URL ending in commas has no descriptors.
      while (url.ends_with(",")) url.remove_suffix(1);
    } else {
      // Descriptors run to the next comma outside parentheses.
      int depth = 0;
      while (pos < srcset.size() && !(srcset[pos] == ',' && depth == 0)) {
        if (srcset[pos] == '(') ++depth;
        if (srcset[pos] == ')' && depth > 0) --depth;
        ++pos;
      }
    }
    if (!url.empty()) urls.emplace_back(url);
  }
  return urls;
}

std::string UrlFromReference(std::string_view ref) {
  while (!ref.empty() && static_cast<unsigned char>(ref.front()) <= 0x20) ref.remove_prefix(1);
  while (!ref.empty() && static_cast<unsigned char>(ref.back()) <= 0x20) ref.remove_suffix(1);
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(ref.size());
  for (const char ch : ref) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // The percent sign is not escaped, so an escape already in the reference is not doubled: "a
    // b%20c" becomes "a%20b%20c". Bytes from 0x7F up are escaped singly, which turns a UTF-8 "é"
    // into "%C3%A9".
    if (c <= 0x20 || c >= 0x7F || IsEscapedInUrl(ch)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string ResolveReference(std::string_view ref, const std::string& base) {
  const std::string url = UrlFromReference(ref);
  // xmlBuildURI returns a string the caller owns, freed here by xmlFree on leaving; null, its
  // answer to a failure, becomes the empty string.
  std::unique_ptr<xmlChar, decltype(xmlFree)> resolved(
      xmlBuildURI(reinterpret_cast<const xmlChar*>(url.c_str()), reinterpret_cast<const xmlChar*>(base.c_str())),
      xmlFree);
  return resolved ? reinterpret_cast<const char*>(resolved.get()) : "";
}

THtmlReferences FindHtmlReferences(std::string_view html) {
  THtmlReferenceReader reader;
  ParseHtmlEvents(html, reader);
  return reader.Take();
}

}  // namespace tolvane
