#include "Tools/Pack/SiteFolderCheck.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "Runtime/Core/FolderStore.h"

namespace tolvane {

TCheckReport CheckSitePlan(const TSitePlan& plan, const TCheckOptions& options) {
  // The same store a preview serves from, holding exactly the files pack carries.
  std::vector<TPreviewFile> files;
  files.reserve(plan.Collected.Files.size());
  for (const TSiteFile& file : plan.Collected.Files) files.push_back({file.Name, file.Path.string(), file.Link});
  TFolderStore store;
  if (const TOpenResult opened = store.Open(plan.Site.string(), plan.Root, files); !opened.IsOk())
    throw std::runtime_error(opened.Message());
  std::vector<std::string> names;
  names.reserve(files.size());
  for (int i = 0; i < store.Count(); ++i) names.push_back(store.Name(i));
  // The store holds the plan's files in the plan's own order (by name): the walk's sizes
  // are theirs, unless two names are alike.
  TCheckOptions withSizes = options;
  withSizes.ConcurrentOpen = true;  // a folder's files open apart
  if (withSizes.Sizes.empty() && static_cast<std::size_t>(store.Count()) == plan.Collected.Files.size()) {
    withSizes.Sizes.reserve(plan.Collected.Files.size());
    for (const TSiteFile& file : plan.Collected.Files) withSizes.Sizes.push_back(file.Size);
  }
  return CheckStore(store, names, plan.Settings, withSizes);
}

}  // namespace tolvane
