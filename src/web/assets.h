// The web panel's files (page, script, style sheet, icon), built into the
// program from src/web/assets so that it serves them itself with no network
// access and no files installed beside it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tess::web {

struct EmbeddedFile {
  const char* path;            // "/index.html"
  const unsigned char* data;   // followed by a NUL byte, not counted in size
  std::size_t size;
};

// Every file, as generated at build time.
std::span<const EmbeddedFile> EmbeddedFiles();

// The file served for a request path ("/" is "/index.html"); nullptr when
// there is none. The query string, if any, is ignored.
const EmbeddedFile* FindAsset(std::string_view target);

// The Content-Type for a file name by its extension.
std::string_view ContentType(std::string_view path);

}  // namespace tess::web
