// The fast path's message dispatcher between the HTTP engine and the
// object policy engine: seven message types, each with one handler and the
// target it is called with. A request carries the reply function its
// sender wants the answer through; the reply goes back with the request's
// user context and the dispatcher's pass-through word.
#pragma once

#include <cstdint>

namespace duza {

class MFP {
 public:
  enum Type : uint32_t {
    NewSession = 1,
    RxObj = 2,
    RxObjReturn = 3,
    TxObj = 4,
    TxObjReturn = 5,
    FreeObj = 6,
  };
  static constexpr uint32_t kTypes = 7;

  struct Message;
  // Delivers a reply: (dispatcher, the request's user context, the reply,
  // the pass-through word).
  using ReplyFn = void (*)(MFP* mfp, uint32_t userContext, Message* reply, uint32_t passThrough);
  // Serves a request: (dispatcher, the type's target, the request, the
  // reply function that came with it).
  using HandlerFn = void (*)(MFP* mfp, void* target, Message* msg, ReplyFn reply);

  struct Message {
    explicit Message(uint32_t type) : type(type) {}
    virtual ~Message() = default;
    virtual void fieldsReset() {
      statCode = 0;
      userContext = 0;
    }
    // Stores `argument` as the user context and hands the message to the
    // handler of its type; false when the type has none (nothing is
    // called).
    bool viSendCb(MFP* mfp, ReplyFn reply, uint32_t argument);

    uint32_t type;
    uint32_t statCode = 0;  // a C14 status code, 0 OK
    uint32_t userContext = 0;
  };

  struct NewSessionCmd : Message {
    NewSessionCmd() : Message(NewSession) {}
    uint32_t session = 0;
    uint32_t vsId = 0;
    uint32_t localAddress = 0;
    uint32_t localPort = 0;
    uint32_t remoteAddress = 0;
    uint32_t remotePort = 0;
    // The policy engine had no evaluation context for the session's first
    // object: the engine refuses the session (only `session` and `vsId`
    // are set).
    uint8_t nocontext = 0;
  };

  struct RxObjCmd : Message {
    RxObjCmd() : Message(RxObj) {}
    uint32_t handle = 0;  // a response: the context of the request it answers
    uint32_t session = 0;
    uint32_t policyOffset = 0;
    uint8_t ssl = 0;
  };

  struct RxObjRtn : Message {
    RxObjRtn() : Message(RxObjReturn) {}
    uint8_t nocontext = 0;
    uint32_t handle = 0;
    uint32_t sessStat = 0;
    uint32_t session = 0;
    uint32_t policyId = 0;
    uint8_t policyMatched = 0;
    uint8_t empty = 0;
    uint8_t tunnel = 0;
    uint8_t multipleConnectionHeaders = 0;
    uint8_t finTerminated = 0;
    uint8_t dont_retry = 0;
    uint8_t idempotent = 0;
    uint8_t keepalive = 0;
    uint8_t stickyHashValid = 0;
    uint32_t stickyHash = 0;
  };

  struct TxObjCmd : Message {
    TxObjCmd() : Message(TxObj) {}
    uint32_t handle = 0;
    uint32_t session = 0;
    uint32_t tgtSession = 0;
    uint8_t xmit = 0;
    uint8_t forceconnection = 0;
    uint8_t forcekeepalive = 0;
    uint8_t ssl = 0;
    uint32_t sslcipher = 0;
    uint8_t dofree = 0;
    uint8_t setcookie = 0;
    uint32_t rshash = 0;
    uint8_t waitForAck = 0;
  };

  struct TxObjRtn : Message {
    TxObjRtn() : Message(TxObjReturn) {}
    uint32_t handle = 0;
    uint32_t session = 0;
    uint32_t srcSessStat = 0;
    uint32_t tgtSessStat = 0;
    uint32_t curSn = 0;
  };

  struct FreeObjCmd : Message {
    FreeObjCmd() : Message(FreeObj) {}
    uint32_t handle = 0;
    uint32_t session = 0;
  };

  // Type `type` goes to `handler` with `target`; a type outside the table
  // is ignored.
  void setHandler(uint32_t type, HandlerFn handler, void* target);
  HandlerFn handler(uint32_t type) const { return type < kTypes ? entries_[type].handler : nullptr; }
  void* target(uint32_t type) const { return type < kTypes ? entries_[type].target : nullptr; }

  uint32_t passThrough = 0;

 private:
  struct Entry {
    HandlerFn handler = nullptr;
    void* target = nullptr;
  };
  Entry entries_[kTypes];
};

}  // namespace duza
