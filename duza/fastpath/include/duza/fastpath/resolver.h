// The resolver entry points of the forwarding module, which has no name
// resolution: the set and end calls do nothing, the look-ups answer null.
// In their own namespace, so the host's resolver stays what it is.
#pragma once

struct hostent;
struct netent;
struct servent;
struct protoent;

namespace duza::fp {

void sethostent(int stayopen);
void setnetent(int stayopen);
void endhostent();
void endnetent();
void freehostent(hostent* entry);

hostent* gethostbyname(const char* name);
hostent* gethostbyname_r(const char* name, hostent* result, char* buffer, int length, int* error);
hostent* gethostbyname2(const char* name, int family);
hostent* gethostbyaddr(const void* address, int length, int family);
netent* getnetbyname(const char* name);
servent* getservbyname(const char* name, const char* protocol);
protoent* getprotobyname(const char* name);

}  // namespace duza::fp
