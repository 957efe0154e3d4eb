// The operators' tables as a front end meets them through the broker: each
// action's checks, its answer, message and blamed field for each code of
// the key service, the questions it asks, the pushed progress of an RSA
// generation, and what it leaves stored.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_signals.h"
#include "mem_watch.h"
#include "ose/bytes.h"
#include "tessera/tessera_evt.h"
#include "tessera/tessera_sigHandlers.h"
#include "tessera_fixture.h"

namespace tessera::test {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::RowAnswer;
using Bytes = std::vector<uint8_t>;

// A field of a request under its tag (fields go in tag order).
struct Field {
  uint32_t tag;
  std::function<void(cairn_SignalBuffer&)> put;
};
Field named(uint32_t tag, const std::string& name) {
  return {tag, [=](cairn_SignalBuffer& b) { cairn::toSignal(cairn::cairn_NamedIndex_t(0xFFFFFFFF, name.c_str()), b); }};
}
Field indexed(uint32_t tag, uint32_t index, const std::string& name) {
  return {tag, [=](cairn_SignalBuffer& b) { cairn::toSignal(cairn::cairn_NamedIndex_t(index, name.c_str()), b); }};
}
Field number(uint32_t tag, uint32_t v) {
  return {tag, [=](cairn_SignalBuffer& b) { cairn::toSignal(v, b); }};
}
Field flag(uint32_t tag, bool v) {
  return {tag, [=](cairn_SignalBuffer& b) { cairn::toSignal(v, b); }};
}
Field text(uint32_t tag, const std::string& v) {
  return {tag, [=](cairn_SignalBuffer& b) { cairn::toSignal(v, b); }};
}
Field bytes(uint32_t tag, const Bytes& v) {
  return {tag, [=](cairn_SignalBuffer& b) { cairn::toSignal(v, b); }};
}

// A question's answer as the front end sends the request again with it: the
// question's properties marked answered, then the answer.
Field answered(const RowAnswer& asked, const std::string& reply) {
  return {18, [=](cairn_SignalBuffer& b) {
            std::vector<uint8_t> props = asked.fields.count(18) ? asked.fields.at(18) : std::vector<uint8_t>(8, 0);
            props.resize(8);
            props[0] |= 0x10;
            std::string value(props.begin(), props.end());
            value += reply + '\0' + '\0' + '\0';
            b.putTag(18);
            b.put(uint32_t(value.size()), value.data());
          }};
}

class TesseraTables : public SaltedKeyManagerTest {
 protected:
  // A create request (an action) or a get (a show table) of `table` for the
  // vSwitch, and its answer.
  RowAnswer act(const std::string& table, const std::vector<Field>& fields, uint8_t subscriber = 1,
                ose::SIGSELECT op = cairn::CAIRN_CREATE, uint16_t requestFlags = 0) {
    return cairn::test::askRow(tesseraPid, request(table, fields, subscriber, op, requestFlags));
  }
  cairn::test::Request request(const std::string& table, const std::vector<Field>& fields, uint8_t subscriber = 1,
                               ose::SIGSELECT op = cairn::CAIRN_CREATE, uint16_t requestFlags = 0) {
    return {op,
            broker.table(table)->id,
            uint32_t(subscriber) << 8,
            requestFlags,
            cairn::CAIRN_SIG_VERSION,
            9,
            [fields](cairn_SignalBuffer& b) {
              for (const Field& f : fields)
                if (f.tag != 18) {
                  b.putTag(f.tag);
                  f.put(b);
                } else {
                  f.put(b);
                }
            }};
  }
  // A stored pair that holds only its private key.
  KeyPairRow keyOnlyRow(const std::string& name, uint32_t index) const {
    KeyPairRow row = certifiedRow(name, index);
    row.pubkey.reset();
    row.pubkeyType.reset();
    row.rowType = TESSERA_KP_PRIVATE_KEY;
    return row;
  }
  // The stored rows of the vSwitch's key pairs.
  size_t storedPairs() const { return keypairs->rows.size(); }
  uint32_t rowType(const std::string& name) {
    const auto field = storedField(1, name, 258);
    return field && field->size() == 4 ? ose::get32(field->data(), 0) : 0;
  }
};

const std::vector<uint32_t> kNone = {};
std::vector<uint32_t> blamed(uint32_t position) { return {position}; }

// ---------------------------------------------------------------------------

class TesseraShowTables : public TesseraTables {};

TEST_F(TesseraShowTables, DescribeAPairByItsIndexAndNothingForNone) {
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    startTessera();
    for (const char* table : {"TESSERA_show", "TESSERA_showverbose"}) {
      const RowAnswer none = act(table, {indexed(256, 4, "none")}, 1, cairn::CAIRN_GET);
      EXPECT_EQ(none.result, cairn::CAIRN_NO_ENTRY) << table;
      EXPECT_EQ(none.fields.count(257) + none.fields.count(260), 0u) << table;
      const RowAnswer shown = act(table, {indexed(256, 3, "web")}, 1, cairn::CAIRN_GET);
      ASSERT_EQ(shown.result, cairn::CAIRN_SUCCESS) << table;
      EXPECT_EQ(shown.u32(257), TESSERA_ALG_RSA);
      EXPECT_EQ(shown.u32(258), 1024u);
      EXPECT_EQ(shown.u32(259), TESSERA_KP_CERTIFIED_PAIR);
      EXPECT_EQ(shown.text(260).rfind("Fingerprint: ", 0), 0u) << shown.text(260);
      EXPECT_EQ(shown.text(260).find("X509 Certificate:") != std::string::npos,
                std::string(table) == "TESSERA_showverbose");
      EXPECT_EQ(act(table, {indexed(256, 3, "web")}, 1, cairn::CAIRN_NEXT).result, cairn::CAIRN_SUCCESS);
    }
    EXPECT_GE(count(tessera_TableHandlerCalled, 1), 6);
  });
}

TEST_F(TesseraShowTables, ADescriptionWithoutMemoryStillGivesTheOtherFields) {
  ASSERT_TRUE(mem::installed());
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    startTessera();
    // Refusals at each step of the text until one lands in its making.
    bool seen = false;
    for (long after = 0; after < 400 && !seen; after += 3) {
      mem::refuseAfter(after);
      const RowAnswer shown = act("TESSERA_showverbose", {indexed(256, 3, "web")}, 1, cairn::CAIRN_GET);
      mem::refuseNone();
      if (!shown.answered || shown.result != cairn::CAIRN_SUCCESS || shown.text(260) != "(out of memory)") continue;
      seen = true;
      EXPECT_EQ(shown.u32(257), TESSERA_ALG_RSA);
      EXPECT_EQ(shown.u32(258), 1024u);
      EXPECT_EQ(shown.u32(259), TESSERA_KP_CERTIFIED_PAIR);
    }
    EXPECT_TRUE(seen);
  });
}

// ---------------------------------------------------------------------------

class TesseraGenerateTable : public TesseraTables {};

TEST_F(TesseraGenerateTable, RefusesWhatItCheckedAndMapsTheHandlersCodes) {
  runBox([&] {
    storeRow(1, certifiedRow("taken", 3));
    startTessera();
    const size_t stored = storedPairs();
    struct Case {
      const char* what;
      std::vector<Field> fields;
      uint32_t result, message;
      std::vector<uint32_t> invalid;
    } cases[] = {
        {"65 characters", {named(256, std::string(65, 'k')), number(257, 1024), number(258, 1)}, 35, 2, blamed(0)},
        {"no name", {named(256, ""), number(257, 1024), number(258, 1)}, 35, 2, blamed(0)},
        {"existing name", {named(256, "taken"), number(257, 1024), number(258, 1)}, 35, 8, blamed(0)},
        {"no alg", {named(256, "k"), number(257, 1024)}, 35, 0, blamed(2)},
        {"no bitlength", {named(256, "k"), number(258, 1)}, 35, 0, blamed(1)},
        {"1536 bits", {named(256, "k"), number(257, 1536), number(258, 1)}, 41, 3, kNone},
    };
    for (const Case& c : cases) {
      const RowAnswer a = act("TESSERA_genkeypair", c.fields);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(a.errors, c.invalid) << c.what;
    }
    EXPECT_EQ(storedPairs(), stored);
    // DSA: one answer.
    const RowAnswer dsa = act("TESSERA_genkeypair", {named(256, "ssh"), number(257, 1024), number(258, 1)});
    EXPECT_EQ(dsa.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(rowType("ssh"), TESSERA_KP_UNCERTIFIED_PAIR);
  });
}

TEST_F(TesseraGenerateTable, AnRsaGenerationAnswersAtOncePushesItsProgressAndThenItsOutcome) {
  runBox([&] {
    startTessera();
    {
      cairn::test::Requester frontEnd;
      frontEnd.send(tesseraPid, request("TESSERA_genkeypair", {named(256, "web"), number(257, 1024), number(258, 2)}, 1,
                                        cairn::CAIRN_CREATE, cairn::CAIRN_FLAG_PUSH));
      ASSERT_TRUE(within([&] { return frontEnd.answers.size() == 2; }, 60000));
      EXPECT_EQ(frontEnd.answers, (std::vector<uint32_t>{cairn::CAIRN_APP_MESSAGES, cairn::CAIRN_SUCCESS}));
      ASSERT_GE(frontEnd.pushed.size(), 2u);
      EXPECT_EQ(frontEnd.pushed.front().result, cairn::CAIRN_APP_MESSAGES) << "progress";
      EXPECT_EQ(frontEnd.pushed.back().text, "");
      EXPECT_EQ(frontEnd.pushed.back().result, cairn::CAIRN_SUCCESS);
      EXPECT_EQ(frontEnd.pushed.back().value, 0u);
      EXPECT_EQ(rowType("web"), TESSERA_KP_UNCERTIFIED_PAIR);
    }
    // The operator interrupts: 17 becomes message 4, and the outcome is
    // still pushed.
    cairn::test::Requester impatient(true);
    impatient.send(tesseraPid, request("TESSERA_genkeypair", {named(256, "gone"), number(257, 2048), number(258, 2)}, 1,
                                       cairn::CAIRN_CREATE, cairn::CAIRN_FLAG_PUSH));
    ASSERT_TRUE(within([&] { return impatient.answers.size() == 2; }, 60000));
    EXPECT_EQ(impatient.answers.back(), cairn::CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(impatient.rows.back().message, 4u);
    EXPECT_EQ(impatient.pushed.back().result, cairn::CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(impatient.pushed.back().value, 4u);
    EXPECT_FALSE(storedField(1, "gone", 257));
  });
}

// ---------------------------------------------------------------------------

class TesseraImportTables : public TesseraTables {
 protected:
  // A paste (data as text) or a URL import (data as bytes) under `name`.
  RowAnswer paste(const std::string& name, uint32_t half, uint32_t format, const std::string& data,
                  const char* password = nullptr, uint16_t requestFlags = 0, const RowAnswer* asked = nullptr,
                  const std::string& reply = "") {
    std::vector<Field> f = {named(256, name), number(257, half), number(258, format)};
    if (password) f.push_back(text(259, password));
    f.push_back(text(260, data));
    if (asked) f.push_back(answered(*asked, reply));
    return act("TESSERA_importpaste", f, 1, cairn::CAIRN_CREATE, requestFlags);
  }
  RowAnswer url(const std::string& name, uint32_t half, uint32_t format, const Bytes& data,
                const char* password = nullptr) {
    std::vector<Field> f = {named(256, name), number(257, half), number(258, format), bytes(259, data)};
    if (password) f.push_back(text(260, password));
    return act("TESSERA_importurl", f);
  }
  static std::string pem(const std::string& file) {
    const Bytes b = readFile(material().dir + "/" + file);
    return std::string(b.begin(), b.end());
  }
};

TEST_F(TesseraImportTables, PastedAndFetchedPairsAreStoredAndRefusalsNameTheirMessage) {
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    startTessera();
    const std::string chain = pem("leaf.pem") + pem("inter.pem") + pem("root.pem");
    // The key manager's pool cannot hold an import request of 64 KiB of data.
    ose::OSBUFSIZE largest = 0;
    inTessera([&] { largest = ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->sigsizes.back(); });
    ASSERT_LT(largest, 352u + 64 * 1024);
    // A key, then its chain.
    EXPECT_EQ(paste("ssh", 1, 1, pem("rsa.pem")).result, cairn::CAIRN_SUCCESS);
    const std::string selfPem = sh("openssl x509 -inform DER -in " + material().dir + "/self.crt.der");
    struct Case {
      const char* what;
      RowAnswer answer;
      uint32_t result, message;
      std::vector<uint32_t> invalid;
    } cases[] = {
        {"another key into a pair", paste("ssh", 1, 1, pem("rsa2.pem")), 35, 18, blamed(0)},
        {"an empty password", paste("new", 1, 1, pem("rsa2.pem"), ""), 35, 7, blamed(3)},
        {"no data", act("TESSERA_importpaste", {named(256, "new"), number(257, 1), number(258, 1)}), 35, 0, blamed(4)},
        {"65 characters", paste(std::string(65, 'n'), 1, 1, pem("rsa2.pem")), 35, 6, blamed(0)},
        {"a self-signed certificate mid-chain", url("web", 2, 1, bytesOf(pem("root.pem") + pem("inter.pem"))), 35, 20,
         blamed(3)},
        {"both halves in PEM", url("new", 3, 1, bytesOf(chain)), 35, 4, blamed(2)},
        {"a certificate of another key", url("web", 2, 1, bytesOf(selfPem)), 35, 12, blamed(3)},
        {"the same key under another name", url("copy", 1, 2, material().rsa2.der), 35, 11, blamed(3)},
        {"corrupt data", url("new", 1, 2, Bytes(40, 0x30)), 35, 10, blamed(3)},
        // Pasted data of 64 KiB, which the management request carries in
        // pieces: with the import request's 352 bytes, more than the pool's
        // largest signal.
        {"64 KiB", paste("new", 1, 1, std::string(64 * 1024, 'k')), 41, 13, kNone},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.answer.result, c.result) << c.what;
      EXPECT_EQ(c.answer.message, c.message) << c.what;
      EXPECT_EQ(c.answer.errors, c.invalid) << c.what;
      // Neither the password nor the key material comes back.
      EXPECT_EQ(c.answer.fields.count(259) + c.answer.fields.count(260), 0u) << c.what;
    }
    EXPECT_FALSE(storedField(1, "new", 257));
    EXPECT_FALSE(storedField(1, "copy", 257));
    // A file of exactly 5120 bytes, imported whole: the chain and padding.
    std::string file = pem("root.pem");
    file += std::string(5120 - file.size(), '\n');
    ASSERT_EQ(file.size(), 5120u);
    EXPECT_EQ(url("padded", 2, 1, bytesOf(file)).result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(rowType("padded"), TESSERA_KP_CERTIFICATE);
  });
}

TEST_F(TesseraImportTables, EmptyOrRandomDataOfEveryFormatGetsAMessageAndChangesNothing) {
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    startTessera();
    std::mt19937 bits(7);
    Bytes random(3000);
    for (uint8_t& b : random) b = uint8_t(bits() % 255 + 1);
    const std::map<std::vector<uint8_t>, std::vector<uint8_t>> before = keypairs->rows;
    for (const char* name : {"new", "web"})
      for (const Bytes& data : {Bytes{}, random}) {
        const std::string text(data.begin(), data.end());
        for (const uint32_t half : {1u, 2u})
          for (const uint32_t format : {1u, 5u}) {
            const RowAnswer a = paste(name, half, format, text, "pw12");
            EXPECT_TRUE(a.result == cairn::CAIRN_INVALID_FIELD || a.result == cairn::CAIRN_RESOURCE_LIMIT)
                << "paste " << name << " " << half << " " << format << " " << data.size() << ": " << a.result;
            EXPECT_NE(a.message, 0u) << "paste " << name << " " << half << " " << format << " " << data.size();
          }
        for (const uint32_t half : {1u, 2u, 3u})
          for (const uint32_t format : {1u, 2u, 3u, 4u, 5u}) {
            const RowAnswer a = url(name, half, format, data, "pw12");
            EXPECT_TRUE(a.result == cairn::CAIRN_INVALID_FIELD || a.result == cairn::CAIRN_RESOURCE_LIMIT)
                << "url " << name << " " << half << " " << format << " " << data.size() << ": " << a.result;
            EXPECT_NE(a.message, 0u) << "url " << name << " " << half << " " << format << " " << data.size();
          }
      }
    EXPECT_EQ(keypairs->rows, before);
  });
}

TEST_F(TesseraImportTables, AnInternalKeyWithoutAPasswordAsksForIt) {
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    startTessera();
    // The pair's key in the internal format under "pw", as the export hands it out.
    const RowAnswer exported = act("TESSERA_export", {indexed(256, 3, "web"), number(257, 1), text(258, "pw12")});
    ASSERT_EQ(exported.result, cairn::CAIRN_SUCCESS);
    const std::string internal = exported.text(259);
    inTessera([&] {
      tessera_row_t* row = tessera_getRow(1, 3);
      tessera_uncacheRow(1, row);
      tessera_freeRow(row);
    });
    const RowAnswer asked = paste("moved", 1, 5, internal, nullptr, cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(asked.result, cairn::CAIRN_CONFIRM_NEEDED);
    ASSERT_TRUE(asked.fields.count(18));
    const std::vector<uint8_t>& question = asked.fields.at(18);
    EXPECT_NE(std::string(question.begin(), question.end()).find("Enter password to encrypt/decrypt private data"),
              std::string::npos);
    // The same as a certificate asks nothing.
    EXPECT_NE(paste("moved", 2, 5, internal, nullptr, cairn::CAIRN_FLAG_INTERACTIVE).result,
              cairn::CAIRN_CONFIRM_NEEDED);
    // The repeated request carries the answer as the password's question.
    const std::string answer =
        std::string(8, '\0') + "pw12" + '\0' + '\0' + "Enter password to encrypt/decrypt private data" + '\0';
    std::vector<Field> f = {
        named(256, "moved"), number(257, 1), number(258, 5), text(260, internal), {18, [=](cairn_SignalBuffer& b) {
                                                                                     b.putTag(18);
                                                                                     b.put(uint32_t(answer.size()),
                                                                                           answer.data());
                                                                                   }}};
    EXPECT_EQ(act("TESSERA_importpaste", f, 1, cairn::CAIRN_CREATE, cairn::CAIRN_FLAG_INTERACTIVE).result,
              cairn::CAIRN_SUCCESS);
    EXPECT_EQ(rowType("moved"), TESSERA_KP_PRIVATE_KEY);
  });
}

// ---------------------------------------------------------------------------

class TesseraExportTable : public TesseraTables {};

TEST_F(TesseraExportTable, HandsOutTheInternalFormatUnderAPasswordAndTheChainAsPem) {
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    storeRow(1, keyOnlyRow("key", 4));
    startTessera();
    struct Case {
      const char* what;
      std::vector<Field> fields;
      uint32_t result, message;
      std::vector<uint32_t> invalid;
      std::string begins;
    } cases[] = {
        {"3 characters", {indexed(256, 3, "web"), number(257, 1), text(258, "pw1")}, 35, 2, blamed(2), ""},
        {"no password", {indexed(256, 3, "web"), number(257, 1)}, 35, 2, blamed(2), ""},
        {"4 characters",
         {indexed(256, 3, "web"), number(257, 1), text(258, "pw12")},
         0,
         0,
         kNone,
         "-----BEGIN INTERNAL TESSERA PRIVATE KEY-----"},
        {"the chain", {indexed(256, 3, "web"), number(257, 2)}, 0, 0, kNone, "-----BEGIN CERTIFICATE-----"},
        {"no certificate", {indexed(256, 4, "key"), number(257, 2)}, 35, 3, blamed(0), ""},
        {"no pair", {named(256, "none"), number(257, 2)}, 35, 9, blamed(0), ""},
        {"no half", {indexed(256, 3, "web")}, 35, 0, blamed(1), ""},
    };
    for (const Case& c : cases) {
      const RowAnswer a = act("TESSERA_export", c.fields);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(a.errors, c.invalid) << c.what;
      EXPECT_EQ(a.text(259).substr(0, c.begins.size()), c.begins) << c.what;
      EXPECT_EQ(a.fields.count(258), 0u) << c.what << ": the password comes back";
    }
    // The chain's certificates, leaf first, as openssl reads them.
    const std::string chain = act("TESSERA_export", {indexed(256, 3, "web"), number(257, 2)}).text(259);
    EXPECT_EQ(std::count(chain.begin(), chain.end(), '\n') > 10, true);
    writeFile(material().dir + "/exported.pem", bytesOf(chain));
    EXPECT_NE(sh("openssl x509 -noout -subject -in " + material().dir + "/exported.pem").find("leaf"),
              std::string::npos);
  });
}

// ---------------------------------------------------------------------------

class TesseraCsrTable : public TesseraTables {
 protected:
  static std::vector<Field> csr(uint32_t index, const std::string& name, const std::string& fqdn,
                                const std::vector<Field>& more, bool test = false, uint32_t days = 30) {
    std::vector<Field> f = {indexed(256, index, name), text(257, fqdn)};
    f.insert(f.end(), more.begin(), more.end());
    f.push_back(flag(265, test));
    f.push_back(number(266, days));
    f.push_back(flag(267, false));
    return f;
  }
};

TEST_F(TesseraCsrTable, ChecksItsFieldsAndMakesTheRequestAndTheTestCertificate) {
  runBox([&] {
    storeRow(1, keyOnlyRow("web", 3));
    startTessera();
    struct Case {
      const char* what;
      std::vector<Field> fields;
      uint32_t result, message;
      std::vector<uint32_t> invalid;
    } cases[] = {
        {"a comma", csr(3, "web", "www.a,b.com", {}), 35, 0, blamed(1)},
        {"2 characters", csr(3, "web", "ab", {}), 35, 7, blamed(1)},
        {"a 3-character country", csr(3, "web", "www.example.com", {text(258, "DEU")}), 35, 2, blamed(2)},
        {"129 of state", csr(3, "web", "www.example.com", {text(259, std::string(129, 's'))}), 35, 3, blamed(3)},
        {"no test-certificate flag", {indexed(256, 3, "web"), text(257, "www.example.com")}, 35, 0, blamed(9)},
        {"no pair", csr(9, "none", "www.example.com", {}), 35, 14, blamed(0)},
    };
    for (const Case& c : cases) {
      const RowAnswer a = act("TESSERA_sslcsr", c.fields);
      EXPECT_EQ(a.result, c.result) << c.what;
      EXPECT_EQ(a.message, c.message) << c.what;
      EXPECT_EQ(a.errors, c.invalid) << c.what;
    }
    EXPECT_EQ(rowType("web"), TESSERA_KP_PRIVATE_KEY);
    const RowAnswer made =
        act("TESSERA_sslcsr", csr(3, "web", "www.example.com", {text(258, "DE"), text(264, "challenge")}, true, 730));
    ASSERT_EQ(made.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(made.text(268).substr(0, 35), "-----BEGIN CERTIFICATE REQUEST-----");
    EXPECT_EQ(rowType("web"), TESSERA_KP_CERTIFIED_PAIR);
  });
}

// ---------------------------------------------------------------------------

class TesseraSaltTable : public TesseraTables {};

TEST_F(TesseraSaltTable, AChangeOrADeleteIsConfirmedAndAnyOtherAnswerChangesNothing) {
  runBox([&] {
    storeRow(1, certifiedRow("web", 3));
    startTessera();
    const auto salt = [&](const std::string& passphrase, const RowAnswer* asked = nullptr,
                          const std::string& reply = "") {
      std::vector<Field> f = {text(256, passphrase)};
      if (asked) f.push_back(answered(*asked, reply));
      return act("TESSERA_salt", f, 0, cairn::CAIRN_CREATE, cairn::CAIRN_FLAG_INTERACTIVE);
    };
    const RowAnswer tooShort = salt("abc");
    EXPECT_EQ(tooShort.result, cairn::CAIRN_INVALID_FIELD);
    EXPECT_EQ(tooShort.message, 4u);
    EXPECT_EQ(tooShort.errors, blamed(0));
    EXPECT_EQ(act("TESSERA_salt", {}, 0).errors, blamed(0));
    const Bytes before = saltArea();
    const RowAnswer change = salt("new passphrase");
    EXPECT_EQ(change.result, cairn::CAIRN_CONFIRM_NEEDED);
    ASSERT_TRUE(change.fields.count(18));
    EXPECT_EQ(change.fields.at(18)[4], 3) << "CONFIRM_MODIFY";
    EXPECT_EQ(salt("new passphrase", &change, "no").result, cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(saltArea(), before);
    const RowAnswer done = salt("new passphrase", &change, "yes");
    EXPECT_EQ(done.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(done.fields.count(256), 0u) << "the passphrase comes back";
    EXPECT_EQ(done.text(257), "You should savecfg as soon as possible to avoid potential key loss.\n");
    EXPECT_NE(saltArea(), before);
    const RowAnswer remove = salt("");
    EXPECT_EQ(remove.fields.count(18) ? remove.fields.at(18)[4] : 0, 2) << "CONFIRM_DELETE";
    const Bytes changed = saltArea();
    EXPECT_EQ(salt("", &remove, "nope").result, cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(saltArea(), changed);
    const RowAnswer removed = salt("", &remove, "y");
    EXPECT_EQ(removed.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(removed.text(257), "Restart the KX10 to completely disable access to all private keys.\n");
    // No salt now: a delete asks nothing; every other action answers its
    // table's ERR_NO_USER_SALT, the show tables still describe the pair.
    const RowAnswer again = salt("");
    EXPECT_EQ(again.result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(again.text(257), "Restart the KX10 to completely disable access to all private keys.\n");
    struct NoSalt {
      const char* table;
      std::vector<Field> fields;
      uint32_t message;
    } actions[] = {
        {"TESSERA_genkeypair", {named(256, "k"), number(257, 1024), number(258, 1)}, 7},
        {"TESSERA_importpaste", {named(256, "k"), number(257, 1), number(258, 1), text(260, "x")}, 16},
        {"TESSERA_importurl", {named(256, "k"), number(257, 1), number(258, 1), bytes(259, {1})}, 16},
        {"TESSERA_export", {indexed(256, 3, "web"), number(257, 2)}, 6},
        {"TESSERA_sslcsr",
         {indexed(256, 3, "web"), text(257, "www.example.com"), flag(265, false), number(266, 30), flag(267, false)},
         15},
    };
    for (const NoSalt& a : actions) {
      const RowAnswer answer = act(a.table, a.fields);
      EXPECT_EQ(answer.result, cairn::CAIRN_RESOURCE_LIMIT) << a.table;
      EXPECT_EQ(answer.message, a.message) << a.table;
    }
    EXPECT_EQ(act("TESSERA_show", {indexed(256, 3, "web")}, 1, cairn::CAIRN_GET).result, cairn::CAIRN_SUCCESS);
  });
}

// ---------------------------------------------------------------------------

// Requests of every action with fields absent, empty, at their limits and
// past them, of other bytes and with commas and quotes: each answers a code
// the tables give, and a refusal stores nothing.
class FuzzedRequest {
 public:
  explicit FuzzedRequest(uint32_t seed) : bits_(seed) {}
  uint32_t draw() { return bits_(); }
  // Fields of the first `count` tags of `table`, each left out, or a text,
  // a number, bytes or a flag.
  std::vector<Field> fields(const std::string& table, int count) {
    std::vector<Field> f;
    for (int i = 0; i < count; ++i) {
      if (bits_() % 3 == 0) continue;
      const uint32_t tag = 256 + uint32_t(i);
      // No RSA generation: its pushes would wait for a front end.
      if (table == "TESSERA_genkeypair" && i == 2) {
        f.push_back(number(tag, TESSERA_ALG_DSA));
        continue;
      }
      f.push_back(anyField(tag, i == 0 && table != "TESSERA_salt"));
    }
    return f;
  }

 private:
  Field anyField(uint32_t tag, bool aName) {
    switch (bits_() % 4) {
      case 0: return aName ? named(tag, anyText()) : text(tag, anyText());
      case 1: return number(tag, uint32_t(bits_() % 6));
      case 2: return bytes(tag, bytesOf(anyText()));
      default: return flag(tag, bits_() % 2 != 0);
    }
  }
  const std::string& anyText() { return kTexts[bits_() % kTexts.size()]; }

  inline static const std::vector<std::string> kTexts = {"",
                                                         "a",
                                                         "abc",
                                                         std::string(64, 'x'),
                                                         std::string(65, 'x'),
                                                         std::string(255, 'p'),
                                                         std::string(256, 'p'),
                                                         "a,b",
                                                         "\"quoted\"",
                                                         std::string("\x01\xff\x80", 3)};
  std::mt19937 bits_;
};

TEST_F(TesseraTables, FuzzedActionsAnswerTheirCodesAndARefusalStoresNothing) {
  runBox([&] {
    storeRow(1, chainRow("web", 3));
    startTessera();
    FuzzedRequest fuzz(21);
    const std::vector<std::pair<std::string, int>> tables = {{"TESSERA_genkeypair", 3}, {"TESSERA_importpaste", 5},
                                                             {"TESSERA_importurl", 5},  {"TESSERA_export", 4},
                                                             {"TESSERA_sslcsr", 13},    {"TESSERA_salt", 2}};
    const std::vector<uint32_t> known = {0, 1, 4, 35, 37, 41};
    for (int round = 0; round < 300; ++round) {
      const auto& [table, count] = tables[fuzz.draw() % tables.size()];
      const size_t stored = storedPairs();
      const RowAnswer a = act(table, fuzz.fields(table, count), table == "TESSERA_salt" ? 0 : 1);
      ASSERT_TRUE(a.answered) << table << " " << round;
      EXPECT_NE(std::find(known.begin(), known.end(), a.result), known.end()) << table << ": " << a.result;
      if (a.result != cairn::CAIRN_SUCCESS) {
        EXPECT_EQ(storedPairs(), stored) << table << " " << round;
      }
    }
  });
}

}  // namespace
}  // namespace tessera::test
