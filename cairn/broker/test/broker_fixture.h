// Running the real broker in a test: the kernel, the name server and the
// event sink of the agent's fixture, the broker process "CAIRNBroker:255.0",
// owners that serve the rows of the tests' tables through the agent, and
// clients that send the broker raw requests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "ose/bytes.h"
#include "broker_test_schema.h"
#include "broker_test_tables.h"

namespace cairn::test {

// The rows of brokerTestRows that one owner serves, from a map. `answer`,
// when set, is the code of every operation; `onRequest` runs first.
class RowsOwner : public brokerTestRowsBaseTable {
 public:
  using brokerTestRowsBaseTable::brokerTestRowsBaseTable;

  struct Row {
    uint32_t size = 0;
    std::string note;
  };
  std::map<std::string, Row> rows;
  cairn_err answer = CAIRN_SUCCESS;
  std::function<void()> onRequest;
  int requests = 0;

 protected:
  cairn_err get_imp() override;
  cairn_err next_imp() override;
  cairn_err create_imp() override;
  cairn_err modify_imp() override;
  cairn_err remove_imp() override;

 private:
  bool served();
  void load(const std::string& key, const Row& row);
};

// The rows of the vSwitch and vRouter tables: every request is counted and
// answered 0 with the row's id.
template <class Base>
class CountingOwner : public Base {
 public:
  using Base::Base;
  int requests = 0;

 protected:
  cairn_err get_imp() override { return count(); }
  cairn_err next_imp() override { return count(); }
  cairn_err create_imp() override { return count(); }
  cairn_err modify_imp() override { return count(); }
  cairn_err remove_imp() override { return count(); }

 private:
  cairn_err count() {
    ++requests;
    return CAIRN_SUCCESS;
  }
};
using VSwitchOwner = CountingOwner<brokerTestVSwitchBaseTable>;
using VRouterOwner = CountingOwner<brokerTestVRouterBaseTable>;

class BrokerTest : public AgentTest {
 protected:
  // AgentTest::run, the broker's stored rows and open gets emptied at the
  // end: they lie in the kernel's heap.
  void run(const std::function<void()>& body, bool open_events = true);

  // Starts the broker and lets it come up; its process.
  ose::PROCESS startBroker();

  // A request to the broker and its answer (null after 5 s).
  cairn_Signal_t* ask(const Request& r) { return ask_rows(brokerPid, r); }

  ose::PROCESS brokerPid = 0;
};

// An owner process with one table object made and registered inside it.
template <class Table>
struct OwnerOf {
  explicit OwnerOf(const char* name, uint32_t subRealm = kDefaultSubRealm, em_RegType_t type = OWNER) : process(name) {
    process.act([&] {
      table = std::make_unique<Table>(&process.agent(), type, subRealm);
      table->registerRows();
    });
    settle();
  }
  // A table whose process ended (released by the test) is left alone.
  ~OwnerOf() {
    if (table) process.act([&] { table.reset(); });
  }
  Owner process;
  std::unique_ptr<Table> table;
};

// A registration of `table` with the own-requests option, the observer
// type and the vSwitch/vRouter word given.
cairn_Signal_t* registration(const char* table, uint32_t word = 0, bool option = false, bool observer = false);
// A registration of `table` from the calling process to `broker`, with the
// own-requests option, the observer type and the vSwitch/vRouter word
// given; the answer is taken.
void register_raw(ose::PROCESS broker, const char* table, uint32_t word = 0, bool option = false,
                  bool observer = false);

// A registrant of a table (by default an owner of brokerTestRows) that
// keeps a copy of every management signal the broker sends it, in their
// order, and answers one when told.
class Holder {
 public:
  Holder(const char* name, ose::PROCESS broker, const char* table = "brokerTestRows", bool observer = false,
         uint32_t word = 0);
  // Answers the signal held at `index` with `result`: without a row, or with
  // the row `fill` writes and the flags `flags` added. The answer is made by
  // the caller and sent in the holder's name.
  void answer(size_t index, uint32_t result, std::function<void(cairn_SignalBuffer&)> fill = {}, uint16_t flags = 0);
  // Sends `sig` to the broker in the holder's name; its answers are held.
  void send(cairn_Signal_t* sig);
  size_t held() const { return copies_.size(); }
  // What the signal held at `index` holds (a copy: the signal is the
  // holder's): a word at `offset`, the header flags, the number, the result,
  // a field of its row as for u32_of and text_of.
  uint32_t word(size_t index, size_t offset) const { return ose::get32(copies_.at(index).data(), offset); }
  uint16_t flags(size_t index) const { return ose::get16(copies_.at(index).data(), kFlags); }
  ose::SIGSELECT number(size_t index) const { return word(index, kSigNo); }
  uint32_t result(size_t index) const { return word(index, kResult); }
  uint32_t u32_of(size_t index, uint32_t tag) const;
  std::string text_of(size_t index, uint32_t tag) const;
  // The numbers held, in their order.
  std::vector<ose::SIGSELECT> numbers() const;
  ose::PROCESS pid = 0;

 private:
  // Copies, as the test reads them in its own process.
  std::vector<std::vector<uint8_t>> copies_;
  ose::PROCESS broker_;
};

// The pool service of a card ("kos_pool_info"): it refuses the buffers that
// `refuses` names; the OS serves every other request (and all of them while
// `refuses` is empty). Installed with ose::bios_install.
struct StingyPool {
  static inline std::function<bool(ose::PROCESS caller, ose::OSBUFSIZE size)> refuses;
  static ose::OSADDRESS entry(ose::OSADDRESS address, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS);
};

// A text field of an answer's payload (up to its NUL); empty when absent.
std::string text_of(cairn_Signal_t* sig, uint32_t tag);
// A 4-byte field of an answer's payload; all ones when absent.
uint32_t u32_of(cairn_Signal_t* sig, uint32_t tag);
uint32_t result_of(cairn_Signal_t* sig);

// A named-index field: the index (unknown by default) and the name.
void put_named(cairn_SignalBuffer& b, uint32_t tag, const std::string& name, uint32_t index = 0xFFFFFFFF);

// The stored table of the tests: its name and id, and a row of it.
inline constexpr char kStored[] = "brokerTestStored";
inline uint32_t stored_id() { return smdb_table__brokerTestStored.id(); }
std::function<void(cairn_SignalBuffer&)> row_of(uint32_t id, uint32_t size);

// The field writers of a request's payload.
std::function<void(cairn_SignalBuffer&)> row_name(const std::string& name);
std::function<void(cairn_SignalBuffer&)> row_id(uint32_t id);

}  // namespace cairn::test
