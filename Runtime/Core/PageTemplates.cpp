#include "Runtime/Core/PageTemplates.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Shared/Core/AnsiCodePage.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

constexpr std::string_view kPrefix = "<!--template";
constexpr char kMarkerPattern[] = "<!--template:(.+?)-->";

// The compiled marker pattern, shared by every pass: compiled code is read-only once built,
// so one copy serves all threads and saves a compilation per page.
class TMarkerPattern {
public:
  TMarkerPattern() {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    if (!context) throw std::bad_alloc();
    // Any Unicode line terminator ends a line, so NAME (".") cannot span one.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
    int error = 0;
    PCRE2_SIZE offset = 0;
    FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kMarkerPattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS | PCRE2_UTF, &error, &offset, context.get());
    if (!FCode) throw std::runtime_error("cannot compile the template marker pattern");
    // JIT is an optimisation only: where it is unavailable the interpreter gives the same matches.
    pcre2_jit_compile(FCode, PCRE2_JIT_COMPLETE);
  }
  ~TMarkerPattern() { pcre2_code_free(FCode); }
  TMarkerPattern(const TMarkerPattern&) = delete;
  TMarkerPattern& operator=(const TMarkerPattern&) = delete;
  const pcre2_code* Code() const { return FCode; }

private:
  pcre2_code* FCode = nullptr;
};

const TMarkerPattern& MarkerPattern() {
  static const TMarkerPattern pattern;
  return pattern;
}

struct TMatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using TMatchData = std::unique_ptr<pcre2_match_data, TMatchDataDeleter>;

struct TMarker {
  std::string_view Whole;  // group 0, UTF-8, a view into the subject
  std::string_view Name;   // group 1
};

// Finds markers in a UTF-8 subject from left to right, without overlaps.
class TMarkerScanner {
public:
  explicit TMarkerScanner(std::string_view subject)
      : FSubject(subject),
        FMatch(pcre2_match_data_create_from_pattern(MarkerPattern().Code(), nullptr)) {
    if (!FMatch) throw std::bad_alloc();
  }

  std::optional<TMarker> Next() {
    if (FStart > FSubject.size()) return std::nullopt;
    // The subject comes from the code page decoder, so it is valid UTF-8 by construction.
    const int rc = pcre2_match(MarkerPattern().Code(),
                               reinterpret_cast<PCRE2_SPTR>(FSubject.data()), FSubject.size(),
                               FStart, PCRE2_NOTEMPTY | PCRE2_NO_UTF_CHECK, FMatch.get(), nullptr);
    if (rc < 2) {
      // No match, or an engine limit: either way no further marker is taken.
      FStart = FSubject.size() + 1;
      return std::nullopt;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(FMatch.get());
    FStart = ov[1];
    return TMarker{FSubject.substr(ov[0], ov[1] - ov[0]), FSubject.substr(ov[2], ov[3] - ov[2])};
  }

private:
  std::string_view FSubject;
  TMatchData FMatch;
  std::size_t FStart = 0;
};

// Upper-case partner of each byte of the code page (Windows-1252), so that markers are
// compared without regard to case on the bytes themselves; decoding is one-to-one, so this
// equals comparing the decoded characters.
constexpr std::array<std::uint8_t, 256> MakeFoldTable() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<std::uint8_t>(c - 32);  // à..þ, not ÷
  t[0x9A] = 0x8A;                                             // š Š
  t[0x9C] = 0x8C;                                             // œ Œ
  t[0x9E] = 0x8E;                                             // ž Ž
  t[0xFF] = 0x9F;                                             // ÿ Ÿ
  return t;
}
constexpr std::array<std::uint8_t, 256> kFold = MakeFoldTable();

bool SameFolded(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (kFold[static_cast<std::uint8_t>(a[i])] != kFold[static_cast<std::uint8_t>(b[i])]) return false;
  return true;
}

std::size_t FindFolded(std::string_view text, std::string_view marker, std::size_t from) {
  // Markers start with "<!--". Pages are full of "<" but hold few "!", so the search looks for
  // the "!" and then checks around it.
  const std::size_t m = marker.size();
  const std::size_t anchor = (m >= 2 && marker[1] == '!') ? 1 : 0;
  while (from + m <= text.size()) {
    const void* hit = std::memchr(text.data() + from + anchor, marker[anchor], text.size() - from - m + 1);
    if (!hit) return std::string_view::npos;
    const std::size_t at = static_cast<const char*>(hit) - text.data() - anchor;
    if (SameFolded(text.data() + at, marker.data(), m)) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// The page's bytes as UTF-8 text, as ansi::ToUtf8 gives it, but with runs of ASCII copied whole:
// pages are mostly ASCII, and decoding is what expansion spends most of its time on otherwise.
void PageToUtf8(std::string_view bytes, std::string& out) {
  static const std::array<std::string, 128> high = [] {
    std::array<std::string, 128> table;
    for (int b = 0x80; b <= 0xFF; ++b) table[b - 0x80] = ansi::ToUtf8(std::string(1, static_cast<char>(b)));
    return table;
  }();
  out.clear();
  out.reserve(bytes.size() + bytes.size() / 8);
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t j = i;
    for (std::uint64_t word; j + 8 <= n; j += 8) {
      std::memcpy(&word, p + j, 8);
      if (word & 0x8080808080808080ull) break;
    }
    while (j < n && static_cast<unsigned char>(p[j]) < 0x80) ++j;
    out.append(p + i, j - i);
    if (j < n) out += high[static_cast<unsigned char>(p[j]) - 0x80];
    i = j + 1;
  }
}

// Whether the page holds "<!--template" exactly (the prefix test), found by its rare "!".
bool HasPrefix(std::string_view page) {
  std::size_t from = 1;
  while (from < page.size()) {
    const void* hit = std::memchr(page.data() + from, '!', page.size() - from);
    if (!hit) return false;
    const std::size_t at = static_cast<const char*>(hit) - page.data();
    if (page[at - 1] == '<' && page.substr(at + 1, kPrefix.size() - 2) == kPrefix.substr(2)) return true;
    from = at + 1;
  }
  return false;
}

struct TPassTooLarge {};

constexpr std::string_view kMarkerStart = "<!--template:";
constexpr std::string_view kMarkerEnd = "-->";

std::string Folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(kFold[static_cast<std::uint8_t>(c)]);
  return out;
}

// The markers (folded) that one pass has replaced everywhere and that are known to be absent
// from its working text, so that a later match of the same marker is neither looked up nor
// searched for again. Text that a replacement inserts, or joins at its edges, can form a marker
// anew: each replacement re-examines the text it changed, and forgets what it finds there.
class TReplacedMarkers {
public:
  bool KnownAbsent(const std::string& folded) const { return FAbsent.contains(folded); }
  void SetAbsent(std::string folded) {
    FLongest = std::max(FLongest, folded.size());
    FAbsent.insert(std::move(folded));
  }
  // text changed in [from, to) (from == to: two pieces were joined there).
  void Changed(std::string_view text, std::size_t from, std::size_t to) {
    if (FAbsent.empty()) return;
    // A marker that overlaps the change (or spans the join) starts less than FLongest bytes
    // before it, and before its end.
    std::size_t p = std::max(FScanned, from + 1 > FLongest ? from + 1 - FLongest : 0);
    const std::size_t end = std::min(text.size(), to);
    // Only markers that start before end are looked for, so the search stops there too.
    const std::string_view scope = text.substr(0, std::min(text.size(), end + kMarkerStart.size() - 1));
    while (p < end) {
      const std::size_t at = FindFolded(scope, kMarkerStart, p);
      if (at == std::string_view::npos || at >= end) break;
      // The marker starting here ends at the first "-->" after at least one character of name.
      // Starts only grow, so that "-->" is searched for again only once passed.
      const std::size_t nameFrom = at + kMarkerStart.size() + 1;
      if (FClose != std::string_view::npos && FClose < nameFrom) FClose = text.find(kMarkerEnd, nameFrom);
      if (FClose != std::string_view::npos && FClose + kMarkerEnd.size() - at <= FLongest)
        FAbsent.erase(Folded(text.substr(at, FClose + kMarkerEnd.size() - at)));
      p = at + 1;
    }
    FScanned = std::max(FScanned, end);
  }
  // A new working text: positions start again from its beginning.
  void Restart() {
    FScanned = 0;
    FClose = 0;
  }

private:
  std::unordered_set<std::string> FAbsent;
  std::size_t FLongest = 0;
  std::size_t FScanned = 0;  // changes before this were examined already (they come in order)
  std::size_t FClose = 0;    // the last "-->" found by the examination (npos: there is none)
};

// Replaces every occurrence of marker (without regard to case), the first of which is at
// first, by replacement; text that a replacement inserts is not searched again. Throws
// TPassTooLarge past maxBytes. Afterwards the marker is known absent, unless the replacement
// brought it back.
void ReplaceAllFolded(std::string& text, std::string_view marker, std::size_t first,
                      std::string_view replacement, std::size_t maxBytes, TReplacedMarkers& replaced) {
  std::size_t at = first;
  std::string out;
  out.reserve(text.size() + (replacement.size() > marker.size() ? replacement.size() - marker.size() : 0));
  std::vector<std::size_t> inserted;
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    out.append(text, from, at - from);
    inserted.push_back(out.size());
    out.append(replacement);
    from = at + marker.size();
    if (out.size() + (text.size() - from) > maxBytes) throw TPassTooLarge{};
    at = FindFolded(text, marker, from);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
  replaced.SetAbsent(Folded(marker));
  replaced.Restart();
  for (const std::size_t start : inserted) replaced.Changed(text, start, start + replacement.size());
}

}  // namespace

bool IsPagePath(std::string_view path) {
  const std::string_view ext = ExtensionOf(path);
  return ext == ".htm" || ext == ".html";
}

int FindPageInArchive(const TPublicationStore& zip, const std::string& path) {
  return IsPagePath(path) ? zip.FindFile(path) : -1;
}

std::string TemplatePath(const std::string& rootDir, std::string_view name) {
  std::string path;
  path.reserve(rootDir.size() + 1 + name.size());
  path.append(rootDir).append("/").append(name);
  return std::string(TrimBlanks(path));
}

void ExpandTemplates(const TPublicationStore& zip, const std::string& rootDir, const std::string& /*path*/,
                     TMemoryStream& stream, const TTemplateLimits& limits) {
  const std::size_t maxBytes = std::max(limits.MaxBytes, stream.Size());
  TMemoryStream templateBuffer;
  // The UTF-8 text of the page as the stream holds it; the re-scan of one pass hands it on.
  std::string subject;
  bool haveSubject = false;

  for (int pass = 1; pass <= limits.MaxPasses; ++pass) {
    const std::string_view page = stream.View();
    // The prefix test is on bytes: "<!--template" is ASCII, which the code page keeps as is.
    if (!HasPrefix(page)) return;
    if (!haveSubject) PageToUtf8(page, subject);

    std::string working(page);
    bool replaced = false;
    TReplacedMarkers done;
    // Template lookups of this pass by path: a marker repeated a million times is looked up once.
    std::unordered_map<std::string, int> indexes;
    try {
      TMarkerScanner scanner(subject);
      while (const std::optional<TMarker> marker = scanner.Next()) {
        // The code page maps one-to-one, so these are exactly the marker's bytes in the page.
        const std::string markerBytes = ansi::FromUtf8(marker->Whole);
        std::string folded = Folded(markerBytes);
        // A marker already replaced (it occurred twice) needs no second extraction.
        if (done.KnownAbsent(folded)) continue;
        const std::string templatePath = TemplatePath(rootDir, marker->Name);
        auto [known, added] = indexes.try_emplace(templatePath, -1);
        if (added) known->second = FindPageInArchive(zip, templatePath);
        const int index = known->second;
        if (index < 0) continue;
        const std::size_t first = FindFolded(working, markerBytes, 0);
        if (first == std::string_view::npos) {
          done.SetAbsent(std::move(folded));
          continue;
        }
        templateBuffer.Clear();
        // A page is served as far as it reads: a failing template inserts what it wrote.
        static_cast<void>(zip.Extract(index, templateBuffer));
        ReplaceAllFolded(working, markerBytes, first, templateBuffer.View(), maxBytes, done);
        replaced = true;
      }
    } catch (const TPassTooLarge&) {
      return;  // the stream keeps the last complete pass
    }
    // Every marker that names a page was replaced, so with none the page is final as it is.
    if (!replaced) return;

    stream.Clear();
    stream.Write(working);

    if (pass == limits.MaxPasses) return;
    // Re-scan: only the first marker left in the page decides whether another pass runs.
    PageToUtf8(working, subject);
    haveSubject = true;
    TMarkerScanner rescan(subject);
    const std::optional<TMarker> first = rescan.Next();
    if (!first || FindPageInArchive(zip, TemplatePath(rootDir, first->Name)) < 0) return;
  }
}

}  // namespace tolvane
