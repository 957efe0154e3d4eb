// Test support: events rendered with their record's format.
#include "duza/mgmt/osm_events_seen.h"

#include <cstdio>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace duza::test {
namespace {

// Both levels end in null: the linked tables and each table's array of record pointers. The first
// record with the id wins.
const loadmod::EventRecord* find_record(uint32_t id) {
  for (const loadmod::EventTable* t = loadmod::EventTable::EventRecordList; t != nullptr; t = t->next) {
    for (const loadmod::EventRecord* const* r = t->records; *r != nullptr; ++r) {
      if ((*r)->id == id) return *r;
    }
  }
  return nullptr;
}

std::string text_of(ose::SIGNAL* sig, uint32_t offset, uint32_t size) {
  return std::string(reinterpret_cast<const char*>(sig) + offset, ose::text_length(sig, offset, size));
}

}  // namespace

SeenOsmEvent render_event(ose::SIGNAL* sig) {
  SeenOsmEvent seen;
  seen.id = ose::get32(sig, loadmod::EVT_OFF_ID);
  seen.raiser = ose::get32(sig, loadmod::EVT_OFF_PID);
  const loadmod::EventRecord* record = find_record(seen.id);
  // An unknown id still yields the id and the raiser, with level 0 and empty text.
  if (record == nullptr) return seen;
  seen.level = record->level;
  // Some modules' records carry no format text.
  const std::string format = record->format != nullptr ? record->format : "";
  uint32_t arg = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end starts no conversion and is copied as it is.
    if (format[i] != '%' || i + 1 == format.size()) {
      seen.text += format[i];
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    // Only digits may stand between the percent sign and the letter. For "%08x" `j` stops at the
    // x, so the conversion is all four characters and the loop goes on behind it.
    const std::string conversion = format.substr(i, j - i + 1);
    i = j;
    // "%%" takes no argument, so it must be handled before `arg` advances.
    if (conversion == "%%") {
      seen.text += '%';
      continue;
    }
    const loadmod::EventArg& a = record->args[arg++];
    const uint32_t offset = a.word & loadmod::EVT_ARG_OFFSET_MASK;
    if (format[j] == 's') {
      const std::string text = text_of(sig, offset, a.size);
      // `arg` is already advanced, so 1 means the first argument. If that one is a number, `first`
      // stays empty.
      if (seen.first.empty() && arg == 1) seen.first = text;
      seen.text += text;
    } else {
      char number[32];
      // The record's own conversion is applied to the 32-bit word at the argument's offset.
      std::snprintf(number, sizeof number, conversion.c_str(), ose::get32(sig, offset));
      seen.text += number;
    }
  }
  return seen;
}

SeenOsmEvent next_event(ose::OSTIME timeout) {
  ose::SIGNAL* sig = ose::receive_w_tmo(timeout, ose::test::Sel{loadmod::EVT_SIGNAL});
  // On a timeout the result is the default one, whose id 0 says that no event came.
  if (sig == nullptr) return {};
  SeenOsmEvent seen = render_event(sig);
  ose::free_buf(&sig);
  return seen;
}

CardRing::CardRing(const std::string& root) {
  constexpr size_t kBytes = 64 * 1024;
  // The ring must be formatted before the BIOS is installed, because the BIOS is given its
  // address.
  ring_ = board::debug_ring_format(ose::arena::alloc_pages(kBytes), kBytes);
  board::install_board_bios(ring_, root);
}

std::string CardRing::text() const { return board::debug_ring_text(ring_); }

}  // namespace duza::test
