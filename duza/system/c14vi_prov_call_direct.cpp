// The provider's binding inside C14M: direct calls with the caller's id.
#include "c14vi_internal.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14viprov.h"
#include "ose/arena.h"

namespace duza {

void C14ViProvCall::providerOpen() { C14ViProv::providerOpen(); }

void C14ViProvCall::viNew(uint32_t vinum, C14ChipNum chip, Subscr subscriber, bool flag, C14ViRecord** record) {
  uint32_t size = 0;
  C14ViProv::viNew(ose::current_process(), vinum, chip, subscriber, flag, record, &size);
}

void C14ViProvCall::viCloseDrain(uint32_t vinum, uint8_t* drained) {
  C14ViProv::viCloseDrain(ose::current_process(), vinum, drained);
}

void C14ViProvCall::viCloseFinal(uint32_t vinum) { C14ViProv::viCloseFinal(ose::current_process(), vinum); }

void C14ViProvCall::registerMem(uint32_t vinum, const void* start, uint32_t length) {
  C14ViProv::registerMem(ose::current_process(), vinum, start, length);
}

void C14ViProvCall::deregisterMem(uint32_t vinum, const void* start, uint32_t length) {
  C14ViProv::deregisterMem(ose::current_process(), vinum, start, length);
}

void C14ViProvCall::eventSetCallback(uint32_t vinum, uint32_t code, C14RespCallback callback, void* user) {
  const uint32_t userWord = ose::arena::contains(user) ? ose::arena::toWord32(user) : 0;
  C14ViProv::eventSetCallback(ose::current_process(), vinum, code, c14vi::callbackHandle(callback, user), userWord);
}

const C14ViProvider C14ViProvCall::kBinding{
    .providerOpen = providerOpen,
    .viNew = viNew,
    .viCloseDrain = viCloseDrain,
    .viCloseFinal = viCloseFinal,
    .registerMem = registerMem,
    .eventSetCallback = eventSetCallback,
};

}  // namespace duza
