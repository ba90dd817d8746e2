// How a publication is named where the desktop shows it (a menu entry, a package): its label
// and description lines.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/ZipReader.h"

namespace tolvane {

// The publication program at path, opened; throws std::runtime_error for a file that is none
// (a plain archive included: the desktop starts the program).
std::unique_ptr<TExeHtmlSite> OpenPublicationProgram(const std::string& path);

// A line for the desktop: blanks and line breaks folded, ends trimmed.
std::string OneLine(std::string_view text);

// The start page's <meta name="description">, as the runtime serves the page; "" when none.
std::string StartPageDescription(const TZipReader& zip, const TPublicationSettings& settings);

// The label when AppTitle is blank: the program's file name up to its first full stop.
std::string NameFromFile(const std::filesystem::path& program);

}  // namespace tolvane
