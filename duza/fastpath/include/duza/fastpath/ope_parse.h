// The general parse procedures a policy text builds: they cut a field's
// text into other fields (pointing into the message, never copying), and
// each field filled runs its own parser and processor in turn, so a tree of
// procedures splits a message down to tokens and numbers. Keyword tables
// map case-insensitive words to numbers by their hash alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duza/fastpath/ope_values.h"

// The 8-bit PCRE2 objects (pcre2_code and its match context and data).
struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;

namespace ObjectProcessing {

class KeywordTable {
 public:
  struct Entry {
    uint32_t hash;
    int32_t value;
    bool used;
  };

  static constexpr uint32_t kMaxBits = 31;

  // Null when the entries cannot be had (the command then answers 0).
  static KeywordTable* create(uint32_t bits);
  ~KeywordTable();
  KeywordTable(const KeywordTable&) = delete;
  KeywordTable& operator=(const KeywordTable&) = delete;

  static uint32_t hash(const char* word, uint32_t length);

  // False when the word's slot is taken (words differing in case collide).
  bool add(const char* keyword, int32_t value);
  // The word at the cursor, up to a space, a ":" or the end; the cursor is
  // left on the stopping character. -1 when the word's slot does not hold
  // exactly its hash.
  int32_t lookup(const char*& cursor, int32_t& left) const;
  int32_t lookup(const Field& field) const;

  uint32_t bits() const { return bits_; }

 private:
  KeywordTable(Entry* entries, uint32_t bits) : entries_(entries), bits_(bits), mask_((1u << bits) - 1) {}

  // Zeroed memory: an unused entry reads as hash 0, never a match.
  Entry* entries_;
  uint32_t bits_;
  uint32_t mask_;
};

namespace Parse {

// A match that would take more steps than this counts as no match, so a
// policy pattern cannot stall the fast path on a hostile header.
inline constexpr uint32_t kMatchLimit = 100000;

// The captures of an anchored regular expression into bound fields; each
// filled field runs its processor, then its parser.
class RegExp final : public Procedure {
 public:
  // Null with `error` set when the pattern does not compile or its captures
  // do not fit `fields`.
  static RegExp* create(const char* pattern, std::vector<Field*> fields, std::string& error);
  ~RegExp() override;
  bool operator()(Field* field) override;

  uint64_t limitHits() const { return limitHits_; }

 private:
  RegExp(pcre2_real_code_8* code, std::vector<Field*> fields);

  pcre2_real_code_8* code_;
  pcre2_real_match_context_8* context_;
  pcre2_real_match_data_8* match_;
  std::vector<Field*> fields_;
  uint64_t limitHits_ = 0;
};

// The pieces between a split character into one target field; each piece
// runs the target's parser, then its processor.
class ListParser final : public Procedure {
 public:
  ListParser(char split, Field* target) : split_(split), target_(target) {}
  bool operator()(Field* field) override;

 private:
  char split_;
  Field* target_;
};

class ParserGroup final : public Procedure {
 public:
  explicit ParserGroup(std::vector<Procedure*> procedures) : procedures_(std::move(procedures)) {}
  bool operator()(Field* field) override;

 private:
  std::vector<Procedure*> procedures_;
};

// A program over slots of fields, and the line helpers of its walk (each
// advances the cursor and the count left).
class Program : public Procedure {
 public:
  explicit Program(uint32_t count) : fields(count, nullptr) {}

  static void eol(const char*& cursor, int32_t& left);
  static bool skip_to_data(const char*& cursor, int32_t& left);
  static void eoh(const char*& cursor, int32_t& left);
  static bool skip_to_eol(const char*& cursor, int32_t& left);

  std::vector<Field*> fields;
};

// The start line into slot 0, and each header whose name the table maps to
// a slot into that slot.
class HTTP final : public Program {
 public:
  HTTP(uint32_t count, const KeywordTable* headers) : Program(count), headers_(headers) {}
  bool operator()(Field* message) override;

  int32_t lookup(const char*& cursor, int32_t& left) const;

 private:
  const KeywordTable* headers_;
};

class IntegerProcessor final : public Processor {
 public:
  bool operator()(Field* field) override;
};

class KeywordProcessor final : public Processor {
 public:
  explicit KeywordProcessor(const KeywordTable* table) : table_(table) {}
  bool operator()(Field* field) override;

 private:
  const KeywordTable* table_;
};

// Adds the word's bit; ids past 31 add nothing.
class KeywordSetProcessor final : public Processor {
 public:
  explicit KeywordSetProcessor(const KeywordTable* table) : table_(table) {}
  bool operator()(Field* field) override;

 private:
  const KeywordTable* table_;
};

bool Initialize(Tcl_Interp* interp, HandleRegistry& registry);

}  // namespace Parse
}  // namespace ObjectProcessing
