// What the web server changes in the HTTP kit and the call-backs the kit
// asks of it: the session id of a request's query or posted form carried
// into the kit's user name (so the kit keeps a login session per session
// id), each page's realms, and the soft pages (every HTML page outside
// "/help/"), whose variables show the session id and the access mode.
#pragma once

#include "kit/httpd/httpd.h"

namespace allegro {

// The query after the path's "?": one that begins with a digit goes whole
// to the query store; otherwise the text up to a second "?" is the
// argument text (its session id attached to the user name) and the rest
// goes to the query store.
void RpCheckQuery(httpd::RpRequest* request, const char* query);

// The kit's file states at the end of a page's open: the object gets the
// page's realms (tqDetermineObjectAccess); a text/html page outside
// "/help/" is a soft page (PreprocessSoftPage runs). A missing file table
// aborts the connection; any other error is answered by the kit.
int RpHandleFileStates(httpd::RpRequest* request, int result, httpd::RpFileObject* object);

// Copies the form's "sid" item, at most 24 characters, into the request's
// cookie buffer; an empty form leaves the buffer as it is.
void PreprocessSoftPage(httpd::RpRequest* request, unsigned word);

// "get" of "sessionId": the cookie buffer; of "accessMode": "https" over
// TLS, else "http"; anything else "".
const char* RpSoftPageFunction(httpd::RpRequest* request, int operation, const char* name);

// "The Indexed String", whatever the index.
const char* SpGetIndexedString(httpd::RpData* kit, unsigned index);

}  // namespace allegro
