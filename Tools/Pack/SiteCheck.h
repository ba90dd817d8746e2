// What a reader of a publication will hit, found by the runtime's own rules: every page as
// served (templates expanded), its links and sources, its style sheets, and archive names that
// no URL reaches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/Settings.h"
#include "Runtime/Core/ZipReader.h"

namespace tolvane {

struct TCheckFinding {
  // "broken" (a reference that names no entry), "template" (a marker naming no page),
  // "unreadable", "unreachable", "shadowed", "start-page": these are faults. "saved", "run"
  // (links the settings take over), "external" (other schemes) and "settings" are reported only.
  std::string Kind;
  bool Broken = false;
  std::string Page;       // archive name of the page or style sheet; empty for the archive itself
  int Line = 0;           // 0 when unknown
  std::string Reference;  // as written
  std::string Target;     // the archive path or URL it resolves to
  std::string Message;
};

struct TCheckReport {
  std::vector<TCheckFinding> Findings;
  int Pages = 0;
  int StyleSheets = 0;
  int References = 0;
  bool Broken() const;
};

TCheckReport CheckPublication(const TZipReader& zip, const TPublicationSettings& settings);

// text as a JSON string, quotes included; what a terminal would act on is escaped too.
void AppendJsonString(std::string& out, std::string_view text);

// The finding as one line of JSON.
std::string ToJson(const TCheckFinding& finding);

}  // namespace tolvane
