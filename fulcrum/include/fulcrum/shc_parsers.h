// The parsers of the probes' configuration texts: RADIUS request attributes,
// raw TCP and UDP streams, brace-enclosed DNS lists and mail addresses. The
// profile rules check an operator's texts with them, and the probes read the
// texts the rules let through with the same code.
//
// Every parser reads at most its text's field width (128 characters of a
// profile's request or response slot, 254 of a mail address), whatever
// follows, so a text without its NUL is never read past that width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fulcrum {

// ---------------------------------------------------------------------------
// RADIUS request attributes
//
// Grammar: up to `max` elements "{id-type-value}", separated by nothing, a
// comma or blanks, for example "{5-I-19},{7-I-1},{11-S-abc},{4-A-10.1.1.2}":
//   id    : a decimal number of 1 to 254 (255 is the extension code)
//   type  : I integer, A address, S string (either case)
//   value : I a decimal number below 2^32; A a dotted IPv4 address;
//           S 1 to 99 characters, none of them "}"

inline constexpr int kShcRadiusAttrIntegerError = -1;
inline constexpr int kShcRadiusAttrStringError = -2;
inline constexpr int kShcRadiusAttrAddressError = -3;
inline constexpr int kShcRadiusAttrTypeError = -4;
inline constexpr int kShcRadiusAttrFormatError = -5;
inline constexpr size_t kShcRadiusAttrStringMax = 99;

struct ShcRadiusAttr {
  uint8_t id = 0;
  char type = 0;                                // 'I', 'A' or 'S'
  uint32_t value = 0;                           // I: the number, A: the address
  char text[kShcRadiusAttrStringMax + 1] = {};  // S: the string
};

// Reads the attributes of the request text (offset 100, 129 bytes) of the
// profile record into `attributes` (may be null to only check them).
// Returns the number read before the first fault or the end; *code becomes
// that fault (a kShcRadiusAttr* code: the element's type's own code for a
// bad id or value, TypeError for an unknown type, FormatError for anything
// else) or 0. A null record gives 0 with FormatError.
int shc_RadiusOptAttrs(const uint8_t* record, ShcRadiusAttr* attributes, int max, int* code);

// ---------------------------------------------------------------------------
// Raw streams
//
// Grammar: a stream is a sequence of bytes, or one or more states each
// enclosed in braces with nothing between or around them ("{0a0b}{}{0c}").
// A byte is two hex digits; "##", "####" and "########" stand for an 8-, 16-
// or 32-bit transaction id. In a response a byte may also hold "?", a
// wildcard for one hex digit ("?a", "??"). A request state may be empty (the
// probe only waits); a response state may not. An empty stream is valid.

inline constexpr int kShcRawValid = 1;
inline constexpr int kShcRawBadCharacter = -1;      // not a digit, "#", "?" or brace; or an odd state
inline constexpr int kShcRawBadTransactionId = -2;  // a run of "#" other than 2, 4 or 8
inline constexpr int kShcRawUnbalanced = -3;        // nested or unmatched braces, data outside them
inline constexpr int kShcRawEmptyState = -4;        // a response state "{}"

int shc_Raw_ValidateRequestStreamConfig(const char* text);
int shc_Raw_ValidateResponseStreamConfig(const char* text);

// The number of brace-enclosed states of a stream text, counting stops at
// 9; 0 for a plain stream or a null text.
int shc_GetAggregateMax(const char* text);

// ---------------------------------------------------------------------------
// Brace-enclosed lists (DNS mail-exchange answers "{10-mx.example.com}...")

// Copies the n-th element (from 1) of `text`, braces included, into `buffer`
// cut to length - 1 characters. Returns the element's length when it is
// there, 0 when the text has no n-th element (also for n below 1, a null
// text or a buffer below 1 byte), -1 when an opening brace before it has no
// closing one.
int shc_DnsListGet(const char* text, int n, char* buffer, int length);

// ---------------------------------------------------------------------------
// Mail addresses
//
// Grammar: local@domain, at most 254 characters. The local part is 1 to 64
// of letters, digits and !#$%&'*+/=?^_`{|}~.- without a dot first, last or
// twice in a row; the domain two or more labels of letters, digits and "-"
// (not first or last, at most 63 characters each) joined by single dots.

// 1 for a valid address, 0 otherwise (also for a null text).
int shc_Smtp_MailAddressIsValid(const char* text);

}  // namespace fulcrum
