// What a reader of a publication will hit, found by the runtime's own rules: every page's links
// and sources, its style sheets, and archive names that no URL reaches. Findings name the line
// of the file the author wrote: a page's own text is read with its template markers in place,
// and a template's references are checked once, in its own file, against every page that
// includes it. Only pages and style sheets are read, each up to a limit, on every core.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/Settings.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/CheckPageFeed.h"

namespace tolvane {

struct TCheckFinding {
  // "broken" (a reference that names no entry), "template" (a marker naming no page),
  // "unreadable", "too-large", "unreachable", "shadowed", "start-page": these are faults.
  // "overlapping" (entries sharing stored bytes), "case" (found only with letter case ignored), "saved", "run"
  // (links the settings take over), "external" (other schemes) and "settings" are reported only.
  std::string Kind;
  bool Broken = false;
  std::string Page;       // archive name of the page or style sheet; empty for the archive itself
  int Line = 0;           // 0 when unknown
  std::string Reference;  // as written
  std::string Target;     // the archive path or URL it resolves to
  std::string Message;
  std::vector<std::string> IncludedBy = {};  // a template's finding: the pages (including it) where it holds
};

struct TCheckOptions {
  std::uint64_t MaxPageBytes = 16u << 20;  // a page or style sheet beyond it is not read ("too-large")
  unsigned Workers = 0;                    // 0: one per core
  bool ConcurrentOpen = false;             // the store opens entries on several threads at once
  // Findings that are no fault are left out of the report; References then counts only the
  // pages that are parsed, the others holding no value that could be a broken reference.
  bool FaultsOnly = false;
  // The entries' sizes (by entry) when the caller knows them: the largest pages are read first.
  std::vector<std::uint64_t> Sizes;
  // Set from another thread when the report is no longer wanted: the check ends early with
  // what it has read so far.
  const std::atomic<bool>* Cancel = nullptr;
  // Given: the pages and style sheets the feeds bring are checked as they come (their names as
  // this check's; the first feed to bring one, but a page that needs a parse from the last, whose
  // parse is read anyway), and only the others are read here, once every feed is done.
  std::vector<TCheckPageFeed*> Feeds;
  // Pages and style sheets larger than this (by Sizes) never come through the feeds: they are
  // read here from the start, beside the feeds.
  std::uint64_t FedUpTo = UINT64_MAX;
};

struct TCheckReport {
  std::vector<TCheckFinding> Findings;
  int Pages = 0;
  int StyleSheets = 0;
  int References = 0;
  bool Broken() const;
};

// A packed publication. Entries whose stored bytes lie inside another's (a crafted archive) are
// read once, as the first of them, and listed as "overlapping".
TCheckReport CheckPublication(const TZipReader& zip, const TPublicationSettings& settings, const TCheckOptions& options = {});
// Any store whose entries are names (in the store's order: the later of two matches wins).
TCheckReport CheckStore(const TPublicationStore& store, const std::vector<std::string>& names,
                        const TPublicationSettings& settings, const TCheckOptions& options = {});

// text as a JSON string, quotes included; what a terminal would act on is escaped too.
void AppendJsonString(std::string& out, std::string_view text);

// The finding as one line of JSON.
std::string ToJson(const TCheckFinding& finding);

}  // namespace tolvane
