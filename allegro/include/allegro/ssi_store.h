// The secure data store of the kit's TLS layer ("HTTP_SSI_DATA", made at
// admin up, freed at admin down and cleared when the server key is reset):
// two records of bytes the layer keeps, and the record type last selected
// per request id. Cleared and freed stores are wiped first. Every call
// completes at once; the status calls report it.
#pragma once

#include <cstdint>

#include "kit/httpd/httpd.h"

namespace allegro {

inline constexpr int kSsiNothingToRetrieve = -1701;
inline constexpr int kSsiStoreRefused = -1702;
inline constexpr uint32_t kSsiRecord0Bytes = 4096, kSsiRecord1Bytes = 1024;
inline constexpr unsigned kSsiRequestIds = 24;

struct SsiStoreData {
  uint32_t length0;
  uint8_t record0[kSsiRecord0Bytes];
  uint32_t length1;
  uint8_t record1[kSsiRecord1Bytes];
  uint32_t selected[kSsiRequestIds];  // the record type per request id
};

// A new, empty store published as "HTTP_SSI_DATA"; null without memory.
SsiStoreData* SsiSecDataStoreInit();
// Wipes and frees the store; nothing when there is none.
void SsiSecDataStoreDeInit();
// Wipes the store's records and selections.
void SsiSecDataStoreClear();
SsiStoreData* ssiDataPtr();

int SsiStore(httpd::RpData* kit, unsigned request, uint32_t type, const uint8_t* data, uint32_t length);
int SsiStoreStatus(httpd::RpData* kit, unsigned request, bool* complete);
int SsiRetrieve(httpd::RpData* kit, unsigned request, uint32_t type, uint8_t* buffer, uint32_t size);
int SsiRetrieveStatus(httpd::RpData* kit, unsigned request, bool* complete, uint32_t* length);

}  // namespace allegro
