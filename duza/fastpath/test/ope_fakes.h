// Programs of the three kinds that stand in for the program commands the
// engine does not carry yet: each records what it was run on and does what
// the test set it to do, so the engine's handling of every outcome shows.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/xtte_engines.h"

namespace duza::test {

using ObjectProcessing::Context;

struct FakeParse : ObjectParse::Program {
  bool operator()(Context* context) override {
    ++runs;
    return !action || action(context);
  }
  std::function<bool(Context*)> action;
  uint32_t runs = 0;
};

struct FakePolicy : ObjectPolicy::Program {
  void operator()(Context* context) override {
    ++runs;
    if (action) action(context);
  }
  std::function<void(Context*)> action;
  uint32_t runs = 0;
};

struct FakeTransform : ObjectTransform::Program {
  bool prologue(Context* context) override {
    ++prologues;
    return applies && applies(context);
  }
  bool execute(Context* context, uint32_t room) override {
    ++executions;
    lastRoom = room;
    return !run || run(context, room);
  }
  std::function<bool(Context*)> applies;
  std::function<bool(Context*, uint32_t)> run;
  uint32_t prologues = 0;
  uint32_t executions = 0;
  uint32_t lastRoom = 0;
};

// The commands "parseProgram", "policyProgram", "transformProgram": each
// makes a new fake of its kind in the engine's registry and answers its
// handle; the last of each kind is kept for the test.
class FakePrograms {
 public:
  explicit FakePrograms(OPE& ope) : ope_(ope) {
    Tcl_CreateObjCommand(
        ope.interp(), "parseProgram",
        make<FakeParse, ObjectParse::Program, &FakePrograms::parse, ObjectProcessing::HandleKind::ParseProgram>, this,
        nullptr);
    Tcl_CreateObjCommand(
        ope.interp(), "policyProgram",
        make<FakePolicy, ObjectPolicy::Program, &FakePrograms::policy, ObjectProcessing::HandleKind::PolicyProgram>,
        this, nullptr);
    Tcl_CreateObjCommand(ope.interp(), "transformProgram",
                         make<FakeTransform, ObjectTransform::Program, &FakePrograms::transform,
                              ObjectProcessing::HandleKind::TransformProgram>,
                         this, nullptr);
  }

  FakeParse* parse = nullptr;
  FakePolicy* policy = nullptr;
  FakeTransform* transform = nullptr;

 private:
  template <class Fake, class Base, Fake* FakePrograms::*last, ObjectProcessing::HandleKind kind>
  static int make(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
    auto* self = static_cast<FakePrograms*>(data);
    auto fake = std::make_unique<Fake>();
    self->*last = fake.get();
    std::unique_ptr<Base> base(std::move(fake));
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(self->ope_.handles().add(kind, std::move(base))));
    return TCL_OK;
  }

  OPE& ope_;
};

// A PolicyEntry naming the three texts at `offsets` (256-byte units of the
// image), of entry kind `kind`.
inline std::vector<uint8_t> entry(uint32_t magic, uint32_t kind, const uint32_t (&offsets)[3]) {
  std::vector<uint8_t> e(OPE::kPolicyEntryBytes, 0);
  auto put32 = [&e](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) e[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  put32(0, magic);
  put32(4, kind << 5 | 0x1F);
  for (int i = 0; i < 3; ++i) put32(16 + 4 * i, offsets[i] << 8 | 0x0B);
  return e;
}

}  // namespace duza::test
