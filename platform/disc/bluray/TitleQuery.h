// The main title of a Blu-ray disc, asked of libbluray in a child process.
#pragma once

#include <string>
#include <vector>

#include "platform/disc/DiscTitles.h"
#include "platform/disc/bluray/BluRayLibrary.h"

namespace zel {

// The main title's play items, in play order, for a disc the library has open at `root`;
// false when the child failed, took too long, or answered anything malformed.
bool describeMainTitle(const BluRayLibrary& library, BLURAY* bd, const std::string& root,
                       std::vector<TitleClip>& title);

}  // namespace zel
