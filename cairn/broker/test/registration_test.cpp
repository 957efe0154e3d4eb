// Registrations in the broker: the answer and its restored indication, the
// refusals and their event, the key fields a registration covers, sent raw
// and by an iterator, the withdrawal of one registration and of every
// registration of a process that ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairn/broker/events/broker_events.h"
#include "cairn/broker/process_registry.h"
#include "broker_fixture.h"
#include "cairn/cdb/smdb_cdb.h"
#include "cairn/cdb/smdb_cdb_upgrade.h"
#include "cairn/cdb/smdb_cdb_table.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "ose/bytes.h"

namespace cairn::test {
namespace {

using BrokerRegistration = BrokerTest;

// The defaults describe a registration the broker accepts: the whole of brokerTestRows under the
// current versions. A case changes the one member it tests, or gives the members in this order in
// braces, so a new member belongs at the end.
struct Registration {
  std::string table = "brokerTestRows";
  uint32_t tableVersion = 1;
  uint32_t version = CAIRN_SIG_VERSION;
  std::vector<uint8_t> keys;  // from the 4-byte boundary after the name
  int32_t trailing = -1;      // bytes after the name's end (before padding), when not the keys'
};

// Field 1 with the name, then the keys.
ose::SIGNAL* registration(const Registration& r) {
  // The name's length counts its NUL, and the keys start at the next 4-byte boundary. For
  // "brokerTestRows", 14 characters, name is 15 and padded is 8 + 16 = 24, which leaves one byte
  // of padding after the name's end at 23.
  const uint32_t name = uint32_t(r.table.size() + 1);
  const uint32_t padded = 8 + ((name + 3) & ~3u);
  // With trailing set, the length told to the broker is counted from the unpadded end of the name
  // and may differ from what the keys occupy: trailing 8 gives 8 + 15 + 8 = 31, although 8 key
  // bytes from offset 24 reach 32.
  const uint32_t length = r.trailing >= 0 ? 8 + name + uint32_t(r.trailing) : padded + uint32_t(r.keys.size());
  // The buffer takes the larger of the announced length and the space the keys need, because the
  // keys are copied in full below even when the announced length cuts them short.
  ose::SIGNAL* sig = ose::alloc(kArea + std::max(length, padded + uint32_t(r.keys.size())) + 4, CAIRN_REGISTER);
  // Clearing starts behind the 4-byte signal number, which alloc has set. The flags and the
  // sub-realm stay 0 unless the caller overwrites them afterwards, and the padding after the name
  // is zero too.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, ose::sigsize(&sig) - 4);
  ose::put32(sig, kSigVersion, r.version);
  ose::put32(sig, kTableVersion, r.tableVersion);
  ose::put32(sig, kRequestId, 5);
  ose::put32(sig, kAreaLength, length);
  uint8_t* area = reinterpret_cast<uint8_t*>(sig) + kArea;
  ose::put32(area, 0, 1);
  ose::put32(area, 4, name);
  std::memcpy(area + 8, r.table.c_str(), name);
  if (!r.keys.empty()) std::memcpy(area + padded, r.keys.data(), r.keys.size());
  return sig;
}

// The key field {tag 256, text} of `text` with its NUL.
std::vector<uint8_t> key_text(const std::string& text) {
  // Adding 4 and masking rounds the text with its NUL up to a multiple of 4. "a" gives (1 + 4) &
  // ~3 = 4, so its field is 12 bytes long, while the length stored in the field stays the unpadded
  // 2.
  std::vector<uint8_t> field(8 + ((text.size() + 4) & ~size_t(3)));
  ose::put32(field.data(), 0, 256);
  ose::put32(field.data(), 4, uint32_t(text.size() + 1));
  std::memcpy(field.data() + 8, text.c_str(), text.size() + 1);
  return field;
}

// The broker registers the process that sends, so a call from the test body registers the test's
// own process. The signal belongs to the broker after the send. The wait is limited, so callers
// check for a null answer before reading it, and they free it.
ose::SIGNAL* answer_to(ose::PROCESS broker, ose::SIGNAL* sig) {
  ose::send(&sig, broker);
  return ose::receive_from(5000, Sel{CAIRN_REG_RESP}, broker);
}

// Reads the broker's registry directly instead of asking by signal, so it counts what has been
// handled so far. After a request that brings no answer, call settle() first.
size_t registrations_of(ose::PROCESS pid) {
  size_t n = 0;
  for (const auto& [key, owner] : broker_registry().registrations()) n += owner == pid;
  return n;
}

TEST_F(BrokerRegistration, OnlyTheFirstRegistrationOfAProcessSaysWhetherTheConfigurationWasRestored) {
  run([&] {
    startBroker();
    struct Case {
      const char* what;
      Registration registration;
      uint32_t length;  // of the answer's payload
    };
    // The cases depend on their order, as one process sends them all: the second and third are
    // answered without a payload because the first has already been made.
    const Case cases[] = {
        {"the first", {}, 9},
        {"the same again", {}, 0},
        {"another table", {"brokerTestVSwitch", 1, CAIRN_SIG_VERSION, {}, -1}, 0},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* answer = answer_to(brokerPid, registration(c.registration));
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(ose::get32(answer, kResult), CAIRN_SUCCESS) << c.what;
      EXPECT_EQ(ose::get32(answer, kTableId), smdb_table::lookupTableByName(c.registration.table.c_str())->id())
          << c.what;
      EXPECT_EQ(ose::get32(answer, kTableVersion), 1u) << c.what;
      EXPECT_EQ(ose::get32(answer, kAreaLength), c.length) << c.what;
      // The 9 bytes are one field: its tag 3, its length 1 and a single byte that tells whether
      // the configuration was restored.
      if (c.length) {
        EXPECT_EQ(ose::get32(answer, kArea), 3u) << c.what;
        EXPECT_EQ(ose::get32(answer, kArea + 4), 1u) << c.what;
        EXPECT_EQ(ose::get8(answer, kArea + 8), 0u) << c.what << ": no configuration was restored";
      }
      ose::free_buf(&answer);
    }
    // Three accepted requests leave two entries, one for brokerTestRows and one for
    // brokerTestVSwitch.
    EXPECT_EQ(registrations_of(ose::current_process()), 2u) << "an equal registration is not added again";

    // A registrant after a start that restored the stored rows is told so.
    restored_cdb_from_file = true;
    // Stays 0 when no answer comes, so the expectation below fails for a missing answer as well as
    // for a wrong one.
    uint8_t told = 0;
    returns([&] {
      ose::SIGNAL* answer = answer_to(brokerPid, registration({}));
      if (answer) told = ose::get8(answer, kArea + 8);
      ose::free_buf(&answer);
    });
    // The flag is not local to this test, so it is put back before the expectation; registrants
    // that come later would otherwise be told of a restored configuration.
    restored_cdb_from_file = false;
    EXPECT_EQ(told, 1u);
  });
}

TEST_F(BrokerRegistration, RefusedRegistrations) {
  run([&] {
    startBroker();
    struct Case {
      const char* what;
      Registration registration;
      uint32_t result;
      const char* text;
    };
    Registration version;
    version.tableVersion = 2;
    Registration signal;
    signal.version = 5;
    const Case cases[] = {
        {"another table version", version, CAIRN_INVALID_TABLE_VERSION, "invalid table version"},
        {"another signal version", signal, CAIRN_INVALID_SIGVERS, "invalid signal version"},
        {"an unknown table", {"noSuchTable", 1, CAIRN_SIG_VERSION, {}, -1}, CAIRN_NO_TABLE, "table doesn't exist"},
    };
    for (const Case& c : cases) {
      // Remembering the count before the request lets each case demand exactly one new event,
      // whatever was logged earlier.
      const size_t seen = seenEvents.size();
      ose::SIGNAL* answer = answer_to(brokerPid, registration(c.registration));
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(ose::get32(answer, kResult), c.result) << c.what;
      EXPECT_EQ(ose::get32(answer, kAreaLength), 0u) << c.what;
      ose::free_buf(&answer);
      // The event may arrive after the answer, so the broker and the event's receiver get time to
      // finish before the count is read.
      settle();
      ASSERT_EQ(seenEvents.size(), seen + 1) << c.what;
      const SeenEvent& e = seenEvents.back();
      EXPECT_EQ(e.id, cairn_evt_reg_failed.id) << c.what;
      // A refused signal version is reported without a table name; the other two refusals carry
      // the name that was asked for, even that of the table that doesn't exist.
      const std::string expectedName = c.result == CAIRN_INVALID_SIGVERS ? "" : c.registration.table;
      EXPECT_EQ(e.text, expectedName) << c.what;
      // The event's arguments hold the registrant's process id in the 4 bytes at 128, and the
      // reason follows as a NUL-terminated text at 132.
      EXPECT_EQ(ose::get32(e.args.data(), 128), ose::current_process()) << c.what;
      EXPECT_STREQ(e.args.c_str() + 132, c.text) << c.what;
    }
    EXPECT_EQ(registrations_of(ose::current_process()), 0u);
  });
}

TEST_F(BrokerRegistration, AnObserverWaitsWhileItsStoredRowsAwaitAnUpgrade) {
  run([&] {
    startBroker();
    smdb_table& table = *smdb_table::lookupTableByName("brokerTestOwned");
    smdb_cdb_table& rows = *smdb_cdb::default_cdb()->lookup(table);
    rows.getSet(0x0300, true);
    rows.markRealmForUpgrade(0x0300, 1);
    // The mark is the table's, which outlives this test's kernel.
    struct Unmark {
      smdb_cdb_table& rows;
      // Being a destructor, this also runs when a failing ASSERT returns early from the lambda, so
      // the mark does not leak into later tests.
      ~Unmark() { rows.realmUpgraded(0x0300); }
    } unmark{rows};
    smdb_cdb_upgrade::startupScan();
    // The first case rests on this: without a pending upgrade of vSwitch 3 its observer would
    // simply be accepted.
    ASSERT_TRUE(smdb_cdb_upgrade::upgradeRealm(table.id(), 0x0300));
    struct Case {
      const char* what;
      uint16_t flags;
      uint32_t subRealm;
      uint32_t result;
    };
    // The upper byte of the sub-realm is the vSwitch: 0x0305 lies in vSwitch 3, so the mark on
    // 0x0300 holds its observer back. The owner must get in despite the mark, since its replay is
    // what upgrades the rows, and vSwitch 4 has no mark.
    const Case cases[] = {
        {"an observer of vSwitch 3", CAIRN_FLAG_OBSERVER, 0x0305, CAIRN_APP_BUSY},
        {"its owner", 0, 0x0300, CAIRN_SUCCESS},
        {"an observer of vSwitch 4", CAIRN_FLAG_OBSERVER, 0x0400, CAIRN_SUCCESS},
    };
    for (const Case& c : cases) {
      ose::SIGNAL* sig = registration({"brokerTestOwned", 1, CAIRN_SIG_VERSION, {}, -1});
      // registration() leaves both fields 0, so they are written into the finished signal, the
      // flags as 16 bits and the sub-realm as 32.
      ose::put16(sig, kFlags, c.flags);
      ose::put32(sig, kSubRealm, c.subRealm);
      ose::SIGNAL* answer = answer_to(brokerPid, sig);
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(ose::get32(answer, kResult), c.result) << c.what;
      ose::free_buf(&answer);
    }
    // The two are the owner and the observer of vSwitch 4.
    EXPECT_EQ(registrations_of(ose::current_process()), 2u) << "the waiting observer is not registered";
  });
}

// The keys a registration covers are its leading key fields.
TEST_F(BrokerRegistration, KeyFieldsFollowTheNameWhenAFieldDoes) {
  run([&] {
    startBroker();
    struct Case {
      const char* what;
      Registration registration;
      uint32_t keys;  // bytes the registration covers
    };
    Registration keyed;
    keyed.keys = key_text("a");
    Registration eight;  // "brokerTestRows" ends at 23: 8 bytes after it
    // The announced length becomes 31, which leaves 31 - 24 = 7 bytes behind the boundary, one too
    // few for a field's tag and length. The registration therefore covers the whole table.
    eight.trailing = 8;
    eight.keys = std::vector<uint8_t>(8, 0);
    Registration nine;
    // One byte more makes the length 32 and leaves exactly 8 bytes, enough for the head of a
    // field. With tag 256 and length 0 that is a key field without a value, and its 8 bytes are
    // covered.
    nine.trailing = 9;
    nine.keys = std::vector<uint8_t>(8, 0);
    ose::put32(nine.keys.data(), 0, 256);
    // The items of the sender's environment that an iterator's row carries
    // after its fields, and before none: an observer of the whole table.
    std::vector<uint8_t> environment(12, 0);
    // An item has the same form as a key field, tag, length and value, but its tag is not a key's.
    // Behind the 12 bytes of key "a" it makes 24 bytes, of which the broker is to keep the first
    // 12.
    ose::put32(environment.data(), 0, 24);
    ose::put32(environment.data(), 4, 4);
    Registration keyedThenEnvironment = keyed;
    keyedThenEnvironment.keys.insert(keyedThenEnvironment.keys.end(), environment.begin(), environment.end());
    Registration environmentOnly;
    environmentOnly.keys = environment;
    const Case cases[] = {
        {"a key field", keyed, 12},
        {"a key field, then the sender's environment", keyedThenEnvironment, 12},
        {"the sender's environment alone", environmentOnly, 0},
        {"fewer than 9 bytes after the name", eight, 0},
        {"9 bytes after the name", nine, 8},
    };
    for (const Case& c : cases) {
      // A new process for each case leaves exactly one entry under its id, so the entry found
      // below is the one this case made. Sending inside act() makes the registrant, not the test's
      // process, the owner of that entry.
      Owner registrant("registrant");
      registrant.act([&] {
        ose::SIGNAL* sig = registration(c.registration);
        ose::send(&sig, brokerPid);
        ose::SIGNAL* answer = ose::receive(Sel{CAIRN_REG_RESP});
        EXPECT_EQ(ose::get32(answer, kResult), CAIRN_SUCCESS) << c.what;
        ose::free_buf(&answer);
      });
      ASSERT_EQ(registrations_of(registrant.pid), 1u) << c.what;
      for (const auto& [key, pid] : broker_registry().registrations())
        if (pid == registrant.pid) {
          EXPECT_EQ(key.keysLength(), c.keys) << c.what;
        }
    }
  });
}

// An iterator's registration: the broker finds the row's key field behind
// the name whatever the name's length, and none in a row without one.
TEST_F(BrokerRegistration, AnIteratorsRegistrationCoversItsKeyFieldAfterAnyName) {
  run([&] {
    startBroker();
    // The form of a numeric key: tag 256, length 4, value 7. brokerTestRows has a text key
    // instead, hence key_text("a") in its case.
    std::vector<uint8_t> seven(12, 0);
    ose::put32(seven.data(), 0, 256);
    ose::put32(seven.data(), 4, 4);
    ose::put32(seven.data(), 8, 7);
    struct Case {
      smdb_table& table;  // names of 14, 17, 16 and 15 characters
      const char* key;    // none: the whole table
      std::vector<uint8_t> keys;
    };
    // With their NUL the names take 15, 18, 17 and 16 bytes and so need 1, 2, 3 and 0 bytes of
    // padding: every distance to the 4-byte boundary occurs once with a key and once without.
    const Case cases[] = {
        {smdb_table__brokerTestRows, "a", key_text("a")}, {smdb_table__brokerTestRows, nullptr, {}},
        {smdb_table__brokerTestVSwitch, "7", seven},      {smdb_table__brokerTestVSwitch, nullptr, {}},
        {smdb_table__brokerTestStored, "7", seven},       {smdb_table__brokerTestStored, nullptr, {}},
        {smdb_table__brokerTestOwned, "7", seven},        {smdb_table__brokerTestOwned, nullptr, {}},
    };
    for (const Case& c : cases) {
      const std::string what = std::string(c.table.getName()) + (c.key ? " keyed" : " whole");
      Owner registrant("registrant");
      registrant.act([&] {
        refp<cairn_env> env = new cairn_env(true, CAIRN_APP_INTERNAL);
        smdb_iterator it(c.table, env.get());
        // Setting the first field of the iterator's row is what limits the registration to a key;
        // a row left empty asks for the whole table.
        if (c.key) it.row().fromString(0, c.key);
        ASSERT_EQ(it.sendRegisterSig(5, brokerPid, OWNER, false), CAIRN_SUCCESS) << what;
        ose::SIGNAL* answer = ose::receive(Sel{CAIRN_REG_RESP});
        EXPECT_EQ(ose::get32(answer, kResult), CAIRN_SUCCESS) << what;
        ose::free_buf(&answer);
      });
      ASSERT_EQ(registrations_of(registrant.pid), 1u) << what;
      for (const auto& [key, pid] : broker_registry().registrations()) {
        if (pid != registrant.pid) continue;
        EXPECT_EQ(key.tableIndex, c.table.id()) << what;
        // A registration of the whole table may have no key object. Two null pointers then make an
        // empty vector, which equals the empty keys of its case.
        const std::vector<uint8_t> keys(key.keys ? key.keys->bytes() : nullptr,
                                        key.keys ? key.keys->bytes() + key.keysLength() : nullptr);
        EXPECT_EQ(keys, c.keys) << what;
      }
    }
  });
}

TEST_F(BrokerRegistration, DeregistrationByKeyAndByTheEndOfTheProcess) {
  run([&] {
    startBroker();
    Owner registrant("registrant");
    Registration a, b;
    a.keys = key_text("a");
    b.keys = key_text("b");
    registrant.act([&] {
      // Both registrations name the same table and come from the same process, so their keys alone
      // tell them apart.
      for (const Registration& r : {a, b}) {
        ose::SIGNAL* sig = registration(r);
        ose::send(&sig, brokerPid);
        ose::SIGNAL* answer = ose::receive(Sel{CAIRN_REG_RESP});
        ose::free_buf(&answer);
      }
    });
    ASSERT_EQ(registrations_of(registrant.pid), 2u);
    auto deregister = [&](const std::vector<uint8_t>& keys) {
      registrant.act([&] {
        // Unlike a registration, this request names the table by its id and its area holds nothing
        // but the keys, starting at kArea.
        ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(kArea + 4 + keys.size()), CAIRN_DEREGISTER);
        std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kArea);
        ose::put32(sig, kSigVersion, CAIRN_SIG_VERSION);
        ose::put32(sig, kTableId, smdb_table__brokerTestRows.id());
        ose::put32(sig, kAreaLength, uint32_t(keys.size()));
        std::memcpy(reinterpret_cast<uint8_t*>(sig) + kArea, keys.data(), keys.size());
        ose::send(&sig, brokerPid);
      });
      // No answer is awaited for a deregistration, so the broker must be given time to handle it
      // before the registry is read.
      settle();
    };
    // Key "c" has the same table and length as the two registered keys, so this shows that the
    // contents are compared.
    deregister(key_text("c"));
    EXPECT_EQ(registrations_of(registrant.pid), 2u) << "keys never registered";
    deregister(a.keys);
    EXPECT_EQ(registrations_of(registrant.pid), 1u);
    for (const auto& [key, pid] : broker_registry().registrations())
      if (pid == registrant.pid) {
        // The count alone would also be right if the wrong entry had gone; the remaining one must
        // be b.
        EXPECT_EQ(std::memcmp(key.keys->bytes(), b.keys.data(), b.keys.size()), 0);
      }

    OwnerOf<VSwitchOwner> other("other", 0x0100);
    // Checked before the kill as well, so that the later false is a change caused by the end of
    // the process.
    EXPECT_TRUE(broker_registry().watches(registrant.pid));
    ose::kill_proc(registrant.pid);
    settle();
    EXPECT_EQ(registrations_of(registrant.pid), 0u);
    EXPECT_FALSE(broker_registry().watches(registrant.pid));
    EXPECT_EQ(registrations_of(other.process.pid), 1u) << "another process keeps its registrations";
  });
}

}  // namespace
}  // namespace cairn::test
