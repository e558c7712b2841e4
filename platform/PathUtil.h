// Small file-system helpers shared by the disc services.
#pragma once

#include <string>

namespace zel {

bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);
// The entry of `folder` whose name equals `name` ignoring letter case, as spelled on disk.
bool findEntryIgnoringCase(const std::string& folder, const std::string& name, std::string& found);
// `path` as spelled on disk, each name below the first missing one matched ignoring letter
// case; false when some name has no match.
bool resolveIgnoringCase(const std::string& path, std::string& found);
std::string joinPath(const std::string& folder, const std::string& name);
std::string baseName(std::string path);
// Copies a path into a caller buffer; fails rather than cutting it.
int writePath(const std::string& path, char* buffer, int size);

}  // namespace zel
