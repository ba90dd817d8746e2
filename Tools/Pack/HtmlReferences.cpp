#include "Tools/Pack/HtmlReferences.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Tools/Pack/CssReferences.h"

namespace tolvane {
namespace {

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct TAttributeRule {
  const char* Element;  // nullptr: any element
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

std::string Text(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

std::string Property(xmlNode* node, const char* name) {
  std::unique_ptr<xmlChar, decltype(xmlFree)> value(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)), xmlFree);
  return Text(value.get());
}

bool HasProperty(xmlNode* node, const char* name) {
  return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

void AddCss(std::string_view css, int firstLine, const std::string& where, THtmlReferences& out) {
  for (TCssReference& ref : FindCssReferences(css)) {
    out.References.push_back({std::move(ref.Url), firstLine + ref.Line - 1, where, false});
  }
}

void Walk(xmlNode* node, THtmlReferences& out) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string element = Text(node->name);
    const int line = static_cast<int>(xmlGetLineNo(node));
    if (element == "base" && out.Base.empty() && HasProperty(node, "href")) out.Base = Property(node, "href");
    if (element == "link" && HasProperty(node, "href")) {
      std::string rel = " " + Property(node, "rel") + " ";
      for (char& c : rel) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : IsHtmlSpace(c) ? ' '
                                                                                                  : c;
      if (rel.find(" icon ") != std::string::npos) out.Icons.push_back(Property(node, "href"));
    }
    if (element == "meta" && out.Description.empty()) {
      std::string name = Property(node, "name");
      for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      if (name == "description") out.Description = Property(node, "content");
    }
    for (const TAttributeRule& rule : kRules) {
      if (element != rule.Element || !HasProperty(node, rule.Attribute)) continue;
      out.References.push_back({Property(node, rule.Attribute), line, element + " " + rule.Attribute, rule.Navigation});
    }
    if ((element == "img" || element == "source") && HasProperty(node, "srcset")) {
      for (std::string& url : SrcsetUrls(Property(node, "srcset"))) {
        out.References.push_back({std::move(url), line, element + " srcset", false});
      }
    }
    if (HasProperty(node, "style")) {
      // The parser numbers an element by the line its start tag ends on, where a style attribute
      // written over several lines ends too: its first line lies that many lines before.
      const std::string style = Property(node, "style");
      const int first = line - static_cast<int>(std::count(style.begin(), style.end(), '\n'));
      AddCss(style, std::max(1, first), element + " style", out);
    }
    if (element == "style") {
      std::unique_ptr<xmlChar, decltype(xmlFree)> css(xmlNodeGetContent(node), xmlFree);
      AddCss(Text(css.get()), line, "style element", out);
    }
    Walk(node->children, out);
  }
}

}  // namespace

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
  for (const char ch : ref) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos) {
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
  std::unique_ptr<xmlChar, decltype(xmlFree)> resolved(
      xmlBuildURI(reinterpret_cast<const xmlChar*>(url.c_str()), reinterpret_cast<const xmlChar*>(base.c_str())),
      xmlFree);
  return resolved ? reinterpret_cast<const char*>(resolved.get()) : "";
}

THtmlReferences FindHtmlReferences(std::string_view html) {
  THtmlReferences out;
  if (html.size() > static_cast<std::size_t>(INT32_MAX)) return out;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, nullptr, options), &xmlFreeDoc);
  if (!doc) return out;
  Walk(xmlDocGetRootElement(doc.get()), out);
  return out;
}

}  // namespace tolvane
