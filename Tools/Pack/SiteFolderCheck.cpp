#include "Tools/Pack/SiteFolderCheck.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "Runtime/Core/FolderStore.h"

namespace tolvane {

TCheckReport CheckSitePlan(const TSitePlan& plan, const TCheckOptions& options) {
  // The same store a preview serves from, holding exactly the files pack carries.
  TFolderStore store;
  if (const TOpenResult opened = store.Open(plan.Site.string(), plan.Root); !opened.IsOk())
    throw std::runtime_error(opened.Message());
  std::vector<TPreviewFile> files;
  files.reserve(plan.Collected.Files.size());
  for (const TSiteFile& file : plan.Collected.Files) files.push_back({file.Name, file.Path.string()});
  store.UseFiles(files);
  std::vector<std::string> names;
  names.reserve(files.size());
  for (int i = 0; i < store.Count(); ++i) names.push_back(store.Name(i));
  return CheckStore(store, names, plan.Settings, options);
}

}  // namespace tolvane
