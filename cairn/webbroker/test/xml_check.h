// A feed's document as xmllint reads it: well formed, and valid against the
// feed's RELAX NG schema of test/xml/.
#pragma once

#include <string>

namespace cairn::test {

// xmllint's complaints about `document` checked against the schema file
// `schema` (a name under test/xml/, "" for well-formedness only); "" when
// it validates. Run outside a test kernel: it starts a process.
std::string xmllintErrors(const std::string& document, const std::string& schema);

}  // namespace cairn::test
