// The tvp request as the window serves it: like ResolveRequest, except that a large entry that
// is not a page comes back as deferred content (TResolvedRequest::Deferred), decoded chunk by chunk
// while the engine reads it, instead of extracted whole inside the request event.
#pragma once

#include <cstdint>
#include <string>

#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/PublicationStore.h"
#include "Runtime/Core/ZipReader.h"

namespace tolvane {

// Larger entries stream: extracting this much whole stays well under a frame of the main loop's
// time budget for a ping, and smaller entries gain nothing from a thread.
constexpr std::uint64_t kStreamAbove = std::uint64_t{2} << 20;

// store must outlive the deferred content's producer (see TStreamedBody::StopAll). Pages are
// resolved whole whatever their size: their templates are expanded in one piece; so is an entry
// the store cannot open for reading (TPublicationStore::OpenReader), and the whole road then
// reports why. The deferred content can also start at an offset (ProduceFrom). Never throws.
TResolvedRequest ResolveStreamedRequest(const TPublicationStore& store, const std::string& rootDir,
                                        const std::string& requestText,
                                        std::uint64_t streamAbove = kStreamAbove);

}  // namespace tolvane
