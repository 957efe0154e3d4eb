// mgmtapp_ostream: where a management application writes a listing (the
// command tree's dump, ...): the CLI session pages it to its terminal.
#pragma once

#include <string>

namespace cairn {

class ami_ostream;

class mgmtapp_ostream {
 public:
  // Writes the text; false when it could not be written (the listing ends).
  virtual bool out(const std::string& text) = 0;

 protected:
  ~mgmtapp_ostream() = default;
};

// The session's: pages every text through its paginated output.
class amiapp_ostream final : public mgmtapp_ostream {
 public:
  explicit amiapp_ostream(ami_ostream& pager) : pager_(pager) {}
  bool out(const std::string& text) override;

 private:
  ami_ostream& pager_;
};

}  // namespace cairn
