#include "Tools/Pack/PackCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "BuildConfig.h"
#include "Runtime/Core/Payload.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/MemoryStream.h"
#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/Embed.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "tolvane-pack";
constexpr char kConfigEntry[] = "tv-config";

// A command-line mistake: reported with a hint to the help text.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one command: positionals, options with a value, repeatable options.
struct TParsedArgs {
  std::vector<std::string> Positional;
  std::map<std::string, std::vector<std::string>> Options;

  const std::string* Get(const std::string& name) const {
    const auto it = Options.find(name);
    return it == Options.end() ? nullptr : &it->second.back();
  }
  std::vector<std::string> All(const std::string& name) const {
    const auto it = Options.find(name);
    return it == Options.end() ? std::vector<std::string>{} : it->second;
  }
  bool Has(const std::string& name) const { return Options.count(name) != 0; }
};

// Accepts "--name value", "--name=value", "-o value" and "--" before positionals that start
// with "-". Options in flags take no value; only those in repeatable may appear twice.
TParsedArgs ParseArgs(const TCommandArgs& args, const std::set<std::string>& valued,
                      const std::set<std::string>& flags = {},
                      const std::set<std::string>& repeatable = {}) {
  TParsedArgs out;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.Positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (flags.count(name)) {
      if (value) throw TUsageError("option " + name + " takes no value");
      out.Options[name].push_back("");
      continue;
    }
    if (!valued.count(name)) throw TUsageError("unknown option \"" + arg + "\"");
    if (!value) {
      if (i + 1 >= args.size()) throw TUsageError("option " + name + " needs a value");
      value = args[++i];
    }
    if (out.Options.count(name) && !repeatable.count(name)) {
      throw TUsageError("option " + name + " given twice");
    }
    out.Options[name].push_back(*value);
  }
  return out;
}

std::string ReadWholeFile(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw std::runtime_error("cannot read " + path.string() + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  return std::move(buffer).str();
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The runtime built beside this packer.
fs::path DefaultRuntimePath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "tolvane-runtime";
}

std::string ReadRuntime(const TParsedArgs& parsed) {
  const std::string* given = parsed.Get("--runtime");
  const fs::path path = given ? fs::path(*given) : DefaultRuntimePath();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw std::runtime_error("the runtime " + path.string() + " does not exist" +
                             (given ? "" : " (build it, or name one with --runtime PATH)"));
  }
  return ReadWholeFile(path);
}

void WriteOutput(const std::string& out, std::string_view runtime, std::string_view archive) {
  std::string image;
  try {
    image = EmbedPayload(AsBytes(runtime), archive);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("cannot use the runtime: ") + e.what());
  }
  if (std::string error = WriteExecutableFile(out, image); !error.empty()) {
    throw std::runtime_error(error);
  }
}

// A single line on the terminal that counts the files packed so far; silent when standard
// error is not a terminal, and for small sites, where it would only flicker.
class TProgress {
public:
  TProgress(std::size_t total, std::uintmax_t totalBytes)
      : FTotal(total),
        FActive(::isatty(STDERR_FILENO) && (total >= 200 || totalBytes >= (64u << 20))) {}
  ~TProgress() {
    if (FShown) std::fprintf(stderr, "\r\033[K");
  }
  void Step(std::size_t done) {
    if (!FActive) return;
    const auto now = std::chrono::steady_clock::now();
    if (FShown && now - FLast < std::chrono::milliseconds(100) && done != FTotal) return;
    FLast = now;
    FShown = true;
    std::fprintf(stderr, "\r%s: packing %zu/%zu files", kProgram, done, FTotal);
    std::fflush(stderr);
  }

private:
  std::size_t FTotal;
  bool FActive;
  bool FShown = false;
  std::chrono::steady_clock::time_point FLast;
};

struct TSiteFile {
  fs::path Path;
  std::string Name;  // archive name, root folder included
};

// Every regular file under site, in a stable order (byte order of the archive names).
std::vector<TSiteFile> CollectSite(const fs::path& site, const std::string& root,
                                   const fs::path& skip, std::uintmax_t& totalBytes) {
  std::vector<TSiteFile> files;
  totalBytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(site, ec), end;
  if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
    std::error_code statError;
    if (!it->is_regular_file(statError)) {
      // Links to folders are not followed: a link back up the tree would never end.
      if (!it->is_directory(statError)) {
        std::fprintf(stderr, "%s: skipping %s: not a regular file\n", kProgram, it->path().c_str());
      } else if (it->is_symlink(statError)) {
        std::fprintf(stderr, "%s: skipping %s: a link to a folder\n", kProgram, it->path().c_str());
      }
      continue;
    }
    if (!skip.empty() && fs::equivalent(it->path(), skip, statError)) continue;
    const std::string relative = it->path().lexically_relative(site).generic_string();
    if (!utf::IsValidUtf8(relative)) {
      throw std::runtime_error("the file name " + it->path().string() +
                               " is not UTF-8; rename it so that readers can find it");
    }
    files.push_back({it->path(), root + "/" + relative});
    totalBytes += it->file_size(statError);
  }
  std::sort(files.begin(), files.end(),
            [](const TSiteFile& a, const TSiteFile& b) { return a.Name < b.Name; });
  return files;
}

// "KEY=VALUE" of --set; rejects what would break the settings text's lines.
std::pair<std::string, std::string> SplitSetting(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) throw TUsageError("--set needs KEY=VALUE, not \"" + text + "\"");
  std::string key = text.substr(0, eq);
  std::string value = text.substr(eq + 1);
  // The runtime trims keys, so blanks at either end would be lost; a leading "[" or ";" makes
  // the line a section header or a comment.
  if (key.empty() || key.front() == '[' || key.front() == ';' || TrimBlanks(key) != key) {
    throw TUsageError("--set: \"" + key + "\" is not a settings key");
  }
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw TUsageError("--set: the value of " + key + " must be one line");
  }
  return {std::move(key), std::move(value)};
}

std::time_t FileTime(const fs::path& path) {
  std::error_code ec;
  const auto when = fs::last_write_time(path, ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(when));
}

std::unique_ptr<TExeHtmlSite> OpenOrThrow(const std::string& path) {
  std::string error;
  auto site = OpenPublication(path, error);
  if (!site) throw std::runtime_error(error);
  return site;
}

void ExpectPositionals(const TParsedArgs& parsed, std::size_t count, const char* what) {
  if (parsed.Positional.size() != count) throw TUsageError(std::string("expected ") + what);
}

}  // namespace

void WriteStdout(std::string_view bytes) {
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  if (!written || std::fflush(stdout) != 0) {
    throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
}

int PackError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

std::unique_ptr<TExeHtmlSite> OpenPublication(const std::string& path, std::string& error) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    error = path + " does not exist";
    return nullptr;
  }
  TExeHtmlSite::TOpenStatus status;
  auto site = TExeHtmlSite::Open(path, status, error);
  if (site) return site;
  if (status == TExeHtmlSite::TOpenStatus::EmptyPayload) {
    error = path + " is the runtime without a publication (its payload is empty)";
    return nullptr;
  }
  // Without the payload trailer the file may be a plain archive, which is worth inspecting too.
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  if (LocatePayload(AsBytes(bytes)).Status != TPayload::TStatus::NoMagic) {
    error += " (not a publication)";
    return nullptr;
  }
  std::string zipError;
  site = TExeHtmlSite::FromArchive(std::move(bytes), zipError);
  if (!site) error = path + " is not a publication: it has no payload and is not a ZIP archive either";
  return site;
}

int CmdPack(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(
      args, {"-o", "--output", "--root", "--index", "--config", "--set", "--runtime"}, {}, {"--set"});
  ExpectPositionals(parsed, 1, "one site folder");
  const std::string* out = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (!out || out->empty()) throw TUsageError("name the program to write with -o OUT");
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");

  const fs::path site = parsed.Positional[0];
  std::error_code ec;
  if (!fs::exists(site, ec)) throw std::runtime_error("the site folder " + site.string() + " does not exist");
  if (!fs::is_directory(site, ec)) throw std::runtime_error(site.string() + " is not a folder");

  // The root folder is the site folder's own name unless given; "site/" and "." name it too.
  std::string root;
  if (const std::string* r = parsed.Get("--root")) {
    root = *r;
  } else {
    root = fs::weakly_canonical(fs::absolute(site), ec).filename().string();
  }
  if (root.empty() || root == "." || root == ".." || root.find_first_of("/\\") != std::string::npos ||
      !utf::IsValidUtf8(root)) {
    throw TUsageError("the root folder name \"" + root + "\" must be one folder name (use --root NAME)");
  }

  const std::string runtime = ReadRuntime(parsed);

  std::string config;
  if (const std::string* c = parsed.Get("--config")) config = DecodeConfigText(ReadWholeFile(*c));

  std::uintmax_t totalBytes = 0;
  std::error_code outError;
  const fs::path outPath = fs::exists(*out, outError) ? fs::path(*out) : fs::path();
  const std::vector<TSiteFile> files = CollectSite(site, root, outPath, totalBytes);
  if (files.empty()) std::fprintf(stderr, "%s: warning: %s holds no files\n", kProgram, site.c_str());

  // The settings: the author's text, then the root folder when the text does not name one
  // (templates and script paths need it), then --index, then every --set in order.
  if (!HasConfigValue(config, "RootDirName")) config = SetConfigValue(config, "RootDirName", root);
  if (const std::string* index = parsed.Get("--index")) {
    // The runtime opens "tvp://" + IndexPage; accept the page as written or as that request
    // resolves (escapes decoded, query and fragment cut).
    const std::string page = TStrUtils::RemoveQueryFromUri(*index);
    const std::string requested = RequestPath("//" + *index);
    const bool found = std::any_of(files.begin(), files.end(), [&](const TSiteFile& f) {
      return SameAscii(f.Name, page) || SameAscii(f.Name, requested);
    });
    if (!found) {
      throw std::runtime_error("the index page \"" + page + "\" is not in the site (names start with the root folder, as in \"" +
                               root + "/index.html\")");
    }
    config = SetConfigValue(config, "IndexPage", *index);
  }
  for (const std::string& setting : parsed.All("--set")) {
    const auto [key, value] = SplitSetting(setting);
    config = SetConfigValue(config, key, value);
  }
  // Read the result back as the runtime will, to warn about what would not work.
  TMemIniFile ini;
  ini.SetStrings(TMemIniFile::LinesFromBytes(EncodeConfigText(config)));
  const TPublicationSettings settings = TPublicationSettings::Read(ini);
  if (settings.IndexPage.empty()) {
    std::fprintf(stderr, "%s: warning: no IndexPage is set; the publication will open a blank page (use --index PAGE)\n",
                 kProgram);
  }
  if (settings.RootDirName != root) {
    std::fprintf(stderr, "%s: warning: the settings name the root folder \"%s\" but the site files are under \"%s\"\n",
                 kProgram, settings.RootDirName.c_str(), root.c_str());
  }

  TZipWriter writer(build::kArchivePassword);
  TProgress progress(files.size(), totalBytes);
  for (std::size_t i = 0; i < files.size(); ++i) {
    writer.Add(files[i].Name, ReadWholeFile(files[i].Path), FileTime(files[i].Path));
    progress.Step(i + 1);
  }
  const std::time_t configTime = parsed.Get("--config") ? FileTime(*parsed.Get("--config")) : std::time(nullptr);
  writer.Add(kConfigEntry, EncodeConfigText(config), configTime);
  const std::string archive = writer.Finish();
  WriteOutput(*out, runtime, archive);
  std::printf("%s: %zu files, archive %s\n", out->c_str(), files.size(),
              TStrUtils::FormatByteSize(static_cast<std::int64_t>(archive.size())).c_str());
  return 0;
}

int CmdEmbed(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"-o", "--output", "--runtime"}, {"--force"});
  ExpectPositionals(parsed, 1, "one archive");
  const std::string* out = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (!out || out->empty()) throw TUsageError("name the program to write with -o OUT");
  const std::string archive = ReadWholeFile(parsed.Positional[0]);
  // The runtime cannot start on bytes that are not an archive; --force lets tests make one.
  if (!parsed.Has("--force")) {
    TZipReader reader(build::kArchivePassword);
    if (std::string error = reader.Open(AsBytes(archive)); !error.empty()) {
      throw std::runtime_error(parsed.Positional[0] + " is " + error + " (--force embeds it anyway)");
    }
  }
  WriteOutput(*out, ReadRuntime(parsed), archive);
  return 0;
}

int CmdList(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 1, "one publication");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  const TZipReader& zip = site->ZipFile();
  std::string text;
  for (int i = 0; i < zip.Count(); ++i) text += std::to_string(i) + "\t" + zip.Name(i) + "\n";
  WriteStdout(text);
  return 0;
}

int CmdCat(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 2, "a publication and an entry name");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  const std::string& name = parsed.Positional[1];
  const int index = site->ZipFile().FindFile(name);
  if (index < 0) return PackError("no entry \"" + name + "\" in " + parsed.Positional[0]);
  // What ExtractToStream gives for the name (the same entry and bytes), and how it went.
  TMemoryStream stream;
  const TExtractResult result = site->ZipFile().Extract(index, stream);
  WriteStdout(stream.View());
  if (result != TExtractResult::Ok && result != TExtractResult::Empty) {
    return PackError(name + ": " + ToString(result));
  }
  return 0;
}

int CmdSettings(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 1, "one publication");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  std::string text;
  for (const auto& [key, value] : TPublicationSettings::Read(site->IniFile()).ToPairs()) {
    text += key + "=" + value + "\n";
  }
  WriteStdout(text);
  return 0;
}

const std::vector<TPackCommand>& PackCommands() {
  static const std::vector<TPackCommand> commands = {
      {"pack",
       "SITE_DIR -o OUT [--root NAME] [--index PAGE] [--config FILE] [--set KEY=VALUE]... "
       "[--runtime PATH]",
       "pack a site folder into a publication", CmdPack},
      {"embed", "ARCHIVE.zip -o OUT [--runtime PATH] [--force]",
       "put an existing ZIP archive into a publication unchanged", CmdEmbed},
      {"list", "PUB", "list the entries: index TAB name", CmdList},
      {"cat", "PUB NAME", "write an entry's bytes to standard output", CmdCat},
      {"settings", "PUB", "print the settings as the runtime reads them", CmdSettings},
      {"get", "PUB URL", "print what the runtime serves for a tvp URL", CmdGet},
  };
  return commands;
}

namespace {

std::string HelpText() {
  std::string text = std::string("usage: ") + kProgram + " COMMAND ARGS...\n\n";
  for (const TPackCommand& c : PackCommands()) {
    text += std::string("  ") + kProgram + " " + c.Name + " " + c.Usage + "\n      " + c.Summary + "\n";
  }
  text +=
      "\nPUB is a packed publication (a plain ZIP archive is read too). PAGE and NAME are archive\n"
      "names with the root folder, e.g. site/index.html. --runtime defaults to the\n"
      "tolvane-runtime beside this program.\n";
  return text;
}

}  // namespace

int RunPackTool(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(HelpText().c_str(), stderr);
    return 1;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  const auto& commands = PackCommands();
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const TPackCommand& c) { return name == c.Name; });
  if (command == commands.end()) {
    return PackError("unknown command \"" + name + "\" (" + kProgram + " --help lists them)");
  }
  const TCommandArgs args(argv + 2, argv + argc);
  try {
    return command->Run(args);
  } catch (const TUsageError& e) {
    return PackError(std::string(e.what()) + "\nusage: " + kProgram + " " + command->Name + " " +
                     command->Usage);
  } catch (const std::bad_alloc&) {
    return PackError("out of memory");
  } catch (const std::exception& e) {
    return PackError(e.what());
  }
}

}  // namespace tolvane
