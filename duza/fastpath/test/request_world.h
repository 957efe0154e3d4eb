// The world of the subscriber manager's configuration requests as the fast
// path works them: a stand-in manager sends them, the VI records the
// commands, the control point's and the compiler's stand-ins what they get.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/testing/peer_double.h"
#include "duza/system/testing/c14_double.h"
#include "ose/ose.h"

namespace duza::test {

struct RequestWorld {
  fp_GlobalData* gd;
  C14ViDouble* vi;
  PeerDouble* osm;
  PeerDouble* c14m;
  std::function<std::string()> printed;  // the card's debug ring: traces, warnings
};

// `body` in a kernel on a board with (type 8) or without (type 2) the DLE,
// with a global data that knows the manager "OSM.5" and the control point,
// and a debug ring of the card.
void in_request_world(bool dle, const std::function<void(RequestWorld&)>& body);

// Marks the pooled-connection table's node of the key (made when missing)
// so that a disable clearing it shows in pcm_cleared.
void pcm_mark(fp_GlobalData* gd, uint32_t vsId, uint32_t sgId, uint32_t rsId);
bool pcm_cleared(const fp_GlobalData* gd, uint32_t vsId, uint32_t sgId, uint32_t rsId);

struct Tlv {
  uint16_t tag;
  std::vector<uint8_t> value;
};
// The words big-endian.
std::vector<uint8_t> be(std::initializer_list<uint32_t> words);

// Hands the fast path's handler of `number` the request from the manager,
// with tag 1 `opaque` and `tlvs`.
void request(RequestWorld& w, ose::SIGSELECT number, const std::string& opaque, const std::vector<Tlv>& tlvs);
// The same without tag 1.
void request_without_opaque(RequestWorld& w, ose::SIGSELECT number, const std::vector<Tlv>& tlvs);
// Hands the fast path the waiting request the context's completion sent it
// again (events on the way are dropped); false when none came.
bool hand_on_waiting(RequestWorld& w, ose::SIGSELECT number);

// The answers the manager got (each of `number`): tag 1 ("-" without) and
// status; taken.
using Answers = std::vector<std::pair<std::string, uint32_t>>;
Answers answers(RequestWorld& w, uint32_t number);

// Serves the VI's last command its return of `code`, with `status` and
// `low` in the header word's low bits.
void answer_last(RequestWorld& w, uint32_t code, uint32_t status = 0, uint32_t low = 0);
// Answers each command as it comes with its return (code + 32, status 0);
// the codes of the commands served.
std::vector<uint32_t> serve_commands(RequestWorld& w);
// The commands sent so far, taken.
std::vector<std::vector<uint8_t>> commands_of(RequestWorld& w);

// The compiler's answer to its chunk request `index`: the request back
// under the answer's number (request + 1) with its data bytes `fill`, from
// `babel`. With `scramble` the echoed address and length are not the asked.
void babel_answer(RequestWorld& w, PeerDouble& babel, size_t index, uint8_t fill, bool scramble = false);
// TLV 39 with the spaces of {handle, address, length}, the others unused.
std::vector<uint8_t> spaces_of(std::initializer_list<std::array<uint32_t, 3>> used);
// TLV 39 with one space.
std::vector<uint8_t> spaces(uint32_t handle, uint32_t address, uint32_t length);
// TLV 40 of a block at `address` with `policyOffset`.
std::vector<uint8_t> pe_block(uint32_t address, uint32_t policyOffset);

// Runs `step` in a process of its own and answers the text of the fatal
// error it ended with ("" when the process survived).
std::string fatal_text(const std::function<void()>& step);

// The control point's answer 0x835 to the virtual services (side 1) or the
// real services (side 2).
void grant(RequestWorld& w, uint32_t status, uint32_t templateId, uint32_t session, uint32_t key, uint32_t side = 1);
// TLV 25 with `key` and `statOffset`; `rxTimerLong` in its byte 7.
std::vector<uint8_t> tcb_params(uint32_t key, uint8_t statOffset, uint8_t rxTimerLong = 9);

// Hands the fast path a shutdown request 0x911 from `from`; whether it was
// kept.
bool shutdown_from(RequestWorld& w, ose::PROCESS from);

// Hands the fast path's handler the signal `bytes` as sent by `from`.
void signal_from(RequestWorld& w, const std::vector<uint8_t>& bytes, ose::PROCESS from);

// Gives group `sgId` the health-check process's target table of
// {rsId, weight} over weight space `space`, as its acknowledged number
// `ackNo`.
void weight_table(fp_GlobalData* gd, uint32_t sgId, const std::vector<scpifulcrum_TargetEntry>& entries,
                  uint16_t space = 0xFFFF, uint16_t ackNo = 0);
// The registration 0xc13 of the groups `ids`, byte for byte.
std::vector<uint8_t> registration(const std::vector<uint16_t>& ids);

// Writes the flash file `name` (on "/ftl0") with `bytes`.
void flash_file(const char* name, const std::vector<uint8_t>& bytes);

// How often `piece` stands in `text`.
size_t count_of(const std::string& text, const std::string& piece);

// The texts of the next `n` events.
std::vector<std::string> event_texts(size_t n);

}  // namespace duza::test
