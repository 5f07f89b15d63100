/*
 * Looks up the files compiled into the program by scanning kEmbeddedFiles in order, picks out the
 * bridge's runtime entry, and maps a file name's extension to the content type it is served with.
 */
#include "shell/embedded_assets.h"

namespace veltrano::shell {

const EmbeddedFile* FindAsset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // Only paths beginning with '/' can match, so the "@runtime" entry is never served as a page
  // file.
  if (path.front() != '/') return nullptr;
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (path == kEmbeddedFiles[i].path) return &kEmbeddedFiles[i];
  }
  return nullptr;
}

std::string_view RuntimeScript() {
  for (std::size_t i = 0; i < kEmbeddedFileCount; ++i) {
    if (std::string_view(kEmbeddedFiles[i].path) == "@runtime") return {kEmbeddedFiles[i].data, kEmbeddedFiles[i].size};
  }
  // No runtime entry gives an empty view.
  return {};
}

std::string_view ContentType(std::string_view path) {
  auto ends_with = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".js") || ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".map") || ends_with(".json")) return "application/json";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".ico")) return "image/x-icon";
  if (ends_with(".woff2")) return "font/woff2";
  // Any other extension, or none, is served as opaque bytes.
  return "application/octet-stream";
}

}  // namespace veltrano::shell
