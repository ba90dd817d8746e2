#include "Runtime/Core/PublicationStore.h"

namespace tolvane {

void TPublicationStore::ExtractToStream(std::string_view name, TMemoryStream& stream) const {
  const int index = FindFile(name);
  if (index >= 0) static_cast<void>(Extract(index, stream));  // callers that must know use Extract
}

}  // namespace tolvane
