// A row with one field of every codec type, for round trips through the
// signal buffer and the transport.
#pragma once

#include <cstring>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"

namespace cairn::test {

// Carries one value of each type the codec handles, so that a test can fill a row, encode it,
// decode it into another and compare the two. sample() supplies the values, encode() and decode()
// walk the fields in one fixed order with a running tag, and operator== judges the result. A field
// added here must be added to all four, at the same place in encode() and decode(), or the tags
// after it no longer match.
struct AllTypesRow {
  bool flag = false;
  int32_t signed_value = 0;
  uint32_t unsigned_value = 0;
  uint64_t wide = 0;
  double real = 0;
  tm when{};
  cairn_MacAddress_t mac{};
  cairn_UdpAddress_t udp{};
  cairn_ConnIfIndex_t conn{};
  std::string text;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words;
  cairn_NamedIndex_t named;
  std::list<uint32_t> unsigned_list;
  std::list<int32_t> signed_list;
  std::list<std::string> text_list;
  std::list<cairn_NamedIndex_t> named_list;

  // A row whose byte vector holds `filler` bytes, every field set.
  static AllTypesRow sample(size_t filler = 16) {
    AllTypesRow r;
    r.flag = true;
    r.signed_value = -5;
    r.unsigned_value = 0xDEADBEEF;
    r.wide = 0x0123456789ABCDEFull;
    r.real = 1.5;
    r.when.tm_sec = 1;
    r.when.tm_year = 124;
    r.when.tm_isdst = -1;
    r.mac = {{1, 2, 3, 4, 5, 6}};
    r.udp = {{9, 8, 7, 6, 5, 4, 3, 2}};
    r.conn = {0x10002, 0x30004};
    r.text = "a text";
    r.bytes.resize(filler);
    // The pattern wraps at 256, so byte 37 is 259 - 256 = 3. It repeats only after 256 bytes,
    // which makes a shifted or lost piece visible.
    for (size_t i = 0; i < filler; ++i) r.bytes[i] = uint8_t(i * 7);
    r.words = {1, 2, 0xFFFFFFFF};
    r.named = cairn_NamedIndex_t(7, "seven");
    r.unsigned_list = {7, 9};
    r.signed_list = {-1, 0, 1};
    // The empty string in the middle checks that an element of length zero neither ends the list
    // nor disappears.
    r.text_list = {"x", "", "yz"};
    r.named_list = {cairn_NamedIndex_t(1, "one"), cairn_NamedIndex_t(2, "")};
    return r;
  }

  // Writes every field, tags 256 upwards; false when one does not fit.
  bool encode(cairn_SignalBuffer& b) const {
    // flag gets tag 256 and named_list, the 17th field, gets 272. && works from left to right and
    // stops at the first failure, leaving the earlier fields in the buffer.
    uint32_t tag = 256;
    return put(b, tag, flag) && put(b, tag, signed_value) && put(b, tag, unsigned_value) && put(b, tag, wide) &&
           put(b, tag, real) && put(b, tag, when) && put(b, tag, mac) && put(b, tag, udp) && put(b, tag, conn) &&
           put(b, tag, text) && put(b, tag, bytes) && put(b, tag, words) && put(b, tag, named) &&
           put(b, tag, unsigned_list) && put(b, tag, signed_list) && put(b, tag, text_list) && put(b, tag, named_list);
  }

  // Reads every field in tag order; false when one is missing or bad.
  bool decode(cairn_SignalBuffer& b) {
    // Starts at the same tag as encode(). After a failure the row is partly overwritten and should
    // not be compared.
    uint32_t tag = 256;
    return get(b, tag, flag) && get(b, tag, signed_value) && get(b, tag, unsigned_value) && get(b, tag, wide) &&
           get(b, tag, real) && get(b, tag, when) && get(b, tag, mac) && get(b, tag, udp) && get(b, tag, conn) &&
           get(b, tag, text) && get(b, tag, bytes) && get(b, tag, words) && get(b, tag, named) &&
           get(b, tag, unsigned_list) && get(b, tag, signed_list) && get(b, tag, text_list) && get(b, tag, named_list);
  }

  bool operator==(const AllTypesRow& o) const {
    // tm has no comparison of its own and some platforms add fields to it, so only the nine
    // standard ones count.
    auto same_tm = [](const tm& a, const tm& b) {
      return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
             a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
             a.tm_isdst == b.tm_isdst;
    };
    // Two missing names are equal, but a missing name and an empty one are not.
    auto same_named = [](const cairn_NamedIndex_t& a, const cairn_NamedIndex_t& b) {
      return a.index == b.index &&
             ((!a.name() && !b.name()) || (a.name() && b.name() && !std::strcmp(a.name(), b.name())));
    };
    auto same_named_list = [&](const std::list<cairn_NamedIndex_t>& a, const std::list<cairn_NamedIndex_t>& b) {
      // The loop below tests only the first list's end, so the lengths must agree first.
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (!same_named(*i, *j)) return false;
      return true;
    };
    return flag == o.flag && signed_value == o.signed_value && unsigned_value == o.unsigned_value && wide == o.wide &&
           real == o.real && same_tm(when, o.when) && mac == o.mac && udp == o.udp && conn == o.conn &&
           text == o.text && bytes == o.bytes && words == o.words && same_named(named, o.named) &&
           unsigned_list == o.unsigned_list && signed_list == o.signed_list && text_list == o.text_list &&
           same_named_list(named_list, o.named_list);
  }

 private:
  template <class T>
  static bool put(cairn_SignalBuffer& b, uint32_t& tag, const T& v) {
    // The tag moves on even when the write fails; it is a reference, so the next field continues
    // from it.
    return b.putTag(tag++) && toSignal(v, b);
  }
  template <class T>
  static bool get(cairn_SignalBuffer& b, uint32_t& tag, T& v) {
    return b.seek(tag++) && fromSignal(v, b);
  }
};

}  // namespace cairn::test
