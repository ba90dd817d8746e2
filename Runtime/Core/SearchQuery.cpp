/*
 * Parse cuts the reader's text at blanks, splits each chunk into words and spaceless runs, and
 * quotes the words as phrases; WordMatch later joins the phrases into one FTS5 expression. Phrases
 * and Words are filled together and must keep the same length, as WordMatch reads both by one
 * index.
 */
#include "Runtime/Core/SearchQuery.h"

#include "Runtime/Core/PageText.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Letters and digits are what the word index keeps; a chunk of punctuation alone finds nothing.
bool HasWordCharacter(std::string_view chunk) {
  for (const char c : chunk) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to non-ASCII characters and all pass, without a look at whether
    // they are letters.
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80) return true;
  }
  return false;
}

}  // namespace

// Doubling keeps a typed quote inside the string: a"b becomes "a""b".
std::string Quoted(std::string_view chunk) {
  std::string out = "\"";
  for (const char c : chunk) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string TSearchQuery::WordMatch(bool allPrefixes, const TShortStart& shortStart) const {
  std::vector<std::string> parts;
  bool grouped = false;
  for (std::size_t i = 0; i < Phrases.size(); ++i) {
    // A star the reader typed lies inside the closing quote, so only the one Parse appends is seen
    // here.
    const bool prefix = allPrefixes || Phrases[i].ends_with('*');
    if (prefix && shortStart && utf::IsValidUtf8(Words[i]) && utf::CountCodePoints(Words[i]) <= 2) {
      // When shortStart has no answer, the phrase goes on below as an ordinary prefix.
      if (std::optional<std::string> expanded = shortStart(Words[i])) {
        parts.push_back(std::move(*expanded));
        grouped = true;
        continue;
      }
    }
    parts.push_back(Phrases[i] + (allPrefixes && !Phrases[i].ends_with('*') ? "*" : ""));
  }
  // FTS5 takes side-by-side phrases as all required, but a group in brackets only with AND.
  std::string match;
  // One group switches every join to AND: "open" and "fi"* give "open" "fi"* as they are, but
  // "open" AND (...) once fi is replaced.
  for (const std::string& part : parts) match += (match.empty() ? "" : grouped ? " AND "
                                                                               : " ") +
                                                 part;
  return match;
}

TSearchQuery TSearchQuery::Parse(std::string_view text, bool typing) {
  TSearchQuery query;
  // For "open fi" the end is open and fi becomes a prefix; for "open fi " the blank has closed it.
  const bool openEnd = typing && !text.empty() && !IsBlank(text.back());
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    if (pos == start) break;
    const TScriptSplit split = SplitSpaceless(text.substr(start, pos - start));
    const bool last = pos == text.size();
    // The spaceless runs of a chunk are searched apart from its other characters.
    std::size_t at = 0;
    // SplitSpaceless's runs are cut at line breaks, each becoming an entry of its own.
    while (at < split.Spaceless.size()) {
      std::size_t end = split.Spaceless.find('\n', at);
      if (end == std::string::npos) end = split.Spaceless.size();
      query.Spaceless.push_back(split.Spaceless.substr(at, end - at));
      at = end + 1;
    }
    std::size_t w = 0;
    while (w < split.Words.size()) {
      while (w < split.Words.size() && split.Words[w] == ' ') ++w;
      const std::size_t ws = w;
      while (w < split.Words.size() && split.Words[w] != ' ') ++w;
      const std::string_view word = std::string_view(split.Words).substr(ws, w - ws);
      // Also skips the empty word left when only spaces remained.
      if (!HasWordCharacter(word)) continue;
      // Only the text's very last word may still be being typed.
      const bool lastWord = last && w == split.Words.size();
      query.Phrases.push_back(Quoted(word) + (openEnd && lastWord ? "*" : ""));
      query.Words.emplace_back(word);
    }
  }
  return query;
}

}  // namespace tolvane
