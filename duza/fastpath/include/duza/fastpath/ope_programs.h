// What the policy engine asks of the three programs of a PolicyEntry slot:
// the parse program fills the field table from the object, the policy
// program leaves its decisions in the context, and the transform program
// chooses and runs the header rewrites. The program commands of the
// interpreter build objects of classes derived from these and register
// them in the engine's handle registry as these base classes (the engine
// finds them as such).
#pragma once

#include <cstdint>

namespace ObjectProcessing {
class Context;
}

namespace ObjectParse {

class Program {
 public:
  virtual ~Program() = default;
  // False when the object could not be parsed.
  virtual bool operator()(ObjectProcessing::Context* context) = 0;
};

}  // namespace ObjectParse

namespace ObjectPolicy {

class Program {
 public:
  static constexpr uint32_t kDefaultReceiveLimit = 16384;

  virtual ~Program() = default;
  virtual void operator()(ObjectProcessing::Context* context) = 0;

  // The host and port texts of the virtual service the program serves, as a
  // Location header names it (null for a program that serves none).
  virtual const char* locationHost() const { return nullptr; }
  virtual const char* locationPort() const { return nullptr; }

  // Bytes a request may announce before it is not retried; the engine
  // lowers it by its receive reserve when it installs the program.
  uint32_t receiveLimit = kDefaultReceiveLimit;
};

}  // namespace ObjectPolicy

namespace ObjectTransform {

class Program {
 public:
  virtual ~Program() = default;
  // Chooses the transforms that apply to the context's object; false when
  // none does.
  virtual bool prologue(ObjectProcessing::Context* context) = 0;
  // Rewrites the header block into the context's transform buffer of
  // `room` bytes and writes the result to the chip (Context::writeObject);
  // false when it does not fit.
  virtual bool execute(ObjectProcessing::Context* context, uint32_t room) = 0;
};

}  // namespace ObjectTransform
