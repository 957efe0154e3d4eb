// The web server's pages (allegro/www), carried in the program: www writes
// them under "/ftl0/www" when it starts, so the card's flash serves the
// pages of the running software.
#pragma once

#include <cstddef>
#include <string_view>

namespace allegro {

struct DocumentPage {
  const char* path;       // below the root, beginning with "/"
  std::string_view text;  // a page's text, a movie's octets
};
extern const DocumentPage kDocumentPages[];
extern const size_t kDocumentPageCount;

// Writes each page under `root` whose file is missing or differs, making
// its directories: 0, or -1 when one could not be written (the others are
// still written; the failure is logged).
int InstallDocumentRoot(const char* root);

}  // namespace allegro
