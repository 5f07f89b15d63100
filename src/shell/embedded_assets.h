#pragma once

// The page's build output and the bridge's page-side runtime, compiled into the executable
// (see cmake/EmbedAssets.cmake).

#include <cstddef>
#include <string_view>

namespace veltrano::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/...", or "@runtime" for the runtime script
  const char* data;  // followed by one zero byte not counted in size
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// The file served at path ("/" means "/index.html"), or nullptr.
const EmbeddedFile* FindAsset(std::string_view path);

// The bridge's page-side runtime script.
std::string_view RuntimeScript();

// The content type for a file name's extension.
std::string_view ContentType(std::string_view path);

}  // namespace veltrano::shell
