// The resolver entry points of the forwarding module: it resolves no names,
// so anything linked into it that looks one up finds nothing rather than
// reaching the host's resolver from inside the fast path.
#include "duza/fastpath/resolver.h"

namespace duza::fp {

void sethostent(int /*stayopen*/) {}
void setnetent(int /*stayopen*/) {}
void endhostent() {}
void endnetent() {}
void freehostent(hostent* /*entry*/) {}

hostent* gethostbyname(const char* /*name*/) { return nullptr; }
hostent* gethostbyname_r(const char* /*name*/, hostent* /*result*/, char* /*buffer*/, int /*length*/, int* error) {
  if (error != nullptr) *error = 0;
  return nullptr;
}
hostent* gethostbyname2(const char* /*name*/, int /*family*/) { return nullptr; }
hostent* gethostbyaddr(const void* /*address*/, int /*length*/, int /*family*/) { return nullptr; }
netent* getnetbyname(const char* /*name*/) { return nullptr; }
servent* getservbyname(const char* /*name*/, const char* /*protocol*/) { return nullptr; }
protoent* getprotobyname(const char* /*name*/) { return nullptr; }

}  // namespace duza::fp
