// Content types as a web server gives them: by extension, from the table web servers use
// (/etc/mime.types, Debian's media-types package). The desktop's MIME database only fills in
// what that table lacks (see TSchemeResponse::ContentTypeFor); it does not know, for instance,
// .wasm, which WebAssembly.instantiateStreaming refuses untyped.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane {

class TContentTypes {
public:
  // Parses a table in the mime.types format: "type ext ext ...", "#" starts a comment. The
  // first type that lists an extension wins; extensions are matched without regard to ASCII
  // case, as web servers match them.
  explicit TContentTypes(std::string table);

  // The type for an extension given with or without its leading "."; empty when the table has
  // none.
  std::string Find(std::string_view extension) const;
  std::size_t Count() const { return FTypes.size(); }
  TContentTypes(const TContentTypes&) = delete;
  TContentTypes& operator=(const TContentTypes&) = delete;

  // The system's table, read once on first use; empty when the file is missing.
  static const TContentTypes& WebTable();
  static constexpr const char* kWebTablePath = "/etc/mime.types";

private:
  // The table's text is kept and each type named where it stands in it: the system's table
  // lists some 1,500 extensions, held by the runtime for the whole run.
  std::string FText;
  std::unordered_map<std::string, std::string_view> FTypes;  // by lower-case extension
};

}  // namespace tolvane
