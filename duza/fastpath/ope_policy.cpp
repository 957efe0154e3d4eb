#include "duza/fastpath/ope_policy.h"

#include <cstring>

#include "duza/fastpath/ope_context.h"

namespace ObjectPolicy {

Matches::Matches(const Delineation* bound, const char* pattern)
    : Relation(bound, pattern), patternLength(static_cast<uint32_t>(std::strlen(pattern))), glob(pattern) {
  constant = nullptr;  // the text is the caller's; only the automaton stays
}

AddressMatches::AddressMatches(uint32_t prefix, uint32_t bits)
    : address(0), mask(bits == 0 ? 0 : ~uint32_t{0} << (32 - bits)) {
  address = prefix & mask;
}

bool AddressMatches::operator()(Context* context) { return (context->clientAddress & mask) == address; }

NamedEntry::NamedEntry(duza::Extraction* extraction, const char* text, uint32_t length)
    : extraction(extraction), name(text, length) {}

bool NamedEntry::nameMatches(const Delineation* entry) const {
  const size_t room = entry->end > entry->line ? static_cast<size_t>(entry->end - entry->line) : 0;
  return room > name.size() && std::memcmp(entry->line, name.data(), name.size()) == 0 &&
         entry->line[name.size()] == '=';
}

Delineation* NamedEntry::find(Delineation* list, uint32_t count, uint32_t capacity) {
  for (uint32_t i = 0; i < count && i < capacity && list[i].line != nullptr; ++i) {
    if (!nameMatches(&list[i])) continue;
    duza::parseCookieValue(list[i], 1);
    return &list[i];
  }
  return &notFound;
}

Delineation* NamedEntry::findCookie() { return find(extraction->cookies, extraction->cookieCount, duza::kMaxCookies); }

Delineation* NamedEntry::findQueryArg() {
  return find(extraction->queryArgs, extraction->queryArgCount, duza::kMaxQueryArgs);
}

}  // namespace ObjectPolicy
