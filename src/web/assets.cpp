// Looking up the built-in files by request path.
#include "web/assets.h"

namespace tess::web {

const EmbeddedFile* FindAsset(std::string_view target) {
  std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);
  if (target == "/") target = "/index.html";
  for (const EmbeddedFile& file : EmbeddedFiles()) {
    if (target == file.path) return &file;
  }
  return nullptr;
}

std::string_view ContentType(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
  };
  for (const Type& t : kTypes) {
    if (path.size() >= t.extension.size() && path.substr(path.size() - t.extension.size()) == t.extension) {
      return t.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tess::web
