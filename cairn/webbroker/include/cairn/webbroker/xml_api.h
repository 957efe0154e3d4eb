// The XML feed's document of a request's rows, as the table pages' XML
// preview shows it.
#pragma once

#include <sstream>

#include "cairn/webbroker/www_common.h"

namespace cairn {

// Writes the XML document of the rows the request's command and view
// select, within the user's access rights (one row when the request names
// one, else the table). Bound by the XML feed of "/cgi/xml" when it
// starts; null until then, and the preview shows the feed's error answer.
using XmlDocumentWriter = void (*)(std::ostringstream& document, wwwCommon* request, bool flag);
extern XmlDocumentWriter wbDumpXml;

}  // namespace cairn
