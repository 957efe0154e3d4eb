// The system's formatter and scanner: tables of cases for the rules where
// they differ from the C library, and differential runs against glibc on the
// ground where both are defined alike.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "utils/fmt.h"

namespace {

// ---------------------------------------------------------------------------
// Output

struct Formatted {
  int result;
  std::string text;
};

Formatted format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  int result = utils::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return {result, buffer};
}

struct OutRow {
  int line;
  const char* call;
  Formatted got;
  const char* want;
};
#define OUT(want, ...) \
  OutRow { __LINE__, #__VA_ARGS__, format(__VA_ARGS__), want }

// An IPv4 socket address in the system's layout: length, family, port, address.
struct SocketAddress {
  uint8_t bytes[16];
};
SocketAddress socketAddress(uint8_t family, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {{16, family, 0x1F, 0x90, a, b, c, d}};
}
const SocketAddress kAddress = socketAddress(2, 10, 1, 2, 3);
const SocketAddress kIpv6Family = socketAddress(10, 10, 1, 2, 3);
const SocketAddress kBroadcast = socketAddress(2, 255, 255, 255, 255);
const SocketAddress kAny = socketAddress(2, 0, 0, 0, 0);

const char kUnterminated[3] = {'a', 'b', 'c'};
const char* const kNoText = nullptr;

TEST(Fmt, FormatsByTheSystemRules) {
  const OutRow rows[] = {
      // Integers: 32-bit, the most negative value whole, signs by flag.
      OUT("0", "%d", 0),
      OUT("-2147483648", "%d", INT_MIN),
      OUT("2147483647", "%i", INT_MAX),
      OUT("+5  5 +5 -5", "%+d % d %+ d % d", 5, 5, 5, -5),
      OUT("4294967295 4294967295", "%u %u", UINT_MAX, -1),
      // Widths, justification, zero padding, precision.
      OUT("   42|42   |-0042", "%5d|%-5d|%05d", 42, 42, -42),
      OUT("42   |", "%-05d|", 42),
      OUT("  007|-00007", "%05.3d|%.5d", 7, -7),
      OUT("   42|42   |", "%*d|%*d|", 5, 42, -5, 42),
      OUT("007", "%.*d", 3, 7),
      // Precision 0 with the value 0 prints nothing at all, whatever the
      // width, sign or prefix; a negative '*' precision counts as 0.
      OUT("", "%5.0d", 0),
      OUT("1", "%.0d", 1),
      OUT("||||", "%+.0d|%-5.0d|%#.0o|%#.0x|", 0, 0, 0, 0),
      OUT("|", "%.d|", 0),
      OUT("|7", "%5.*d|%.*d", -3, 0, -1, 7),
      // Octal and hexadecimal, alternate forms.
      OUT("10 010 0 010", "%o %#o %#o %#.3o", 8, 8, 0, 8),
      OUT("  010|00010", "%#5o|%#05o", 8, 8),
      OUT("beef BEEF 0 0xff 0XFF", "%x %X %#x %#x %#X", 0xbeef, 0xbeef, 0, 255, 255),
      OUT("0x0000ff 0x00ff", "%#08x %#.4x", 255, 255),
      // 'h' keeps 16 bits of o, u, x, X and p, but does not truncate d and i.
      OUT("2345", "%hx", 0x12345),
      OUT("4464 10 2345", "%hu %ho %hX", 70000, 0x10008, 0x12345),
      OUT("70000 -70000", "%hd %hi", 70000, -70000),
      // 'l' changes nothing; there is no 64-bit conversion: "%lld" prints "ld"
      // and takes no argument.
      OUT("5 ffffffff", "%ld %lx", 5, 0xffffffffu),
      OUT("ld", "%lld", 5),
      OUT("ld|5", "%lld|%d", 5),
      // Unknown conversions print themselves, padded like a character.
      OUT("q", "%q"),
      OUT("    q|q  |", "%5q|%-3q|"),
      OUT("%|  %|%  |", "%%|%3%|%-3%|"),
      // p: hexadecimal without a prefix, the whole pointer.
      OUT("1234 1234 2345", "%p %#p %hp", reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x1234),
          reinterpret_cast<void*>(0x12345)),
      OUT("123456789abc", "%p", reinterpret_cast<void*>(0x123456789abcULL)),
      // Text fields: cut to the precision, padded with spaces only.
      OUT("abc|ab    |    ab|a", "%s|%-6s|%6s|%.1s", "abc", "ab", "ab", "ab"),
      OUT("(null)|(nu|  (null)", "%s|%.3s|%8s", kNoText, kNoText, kNoText),
      OUT("    ab|ab", "%06s|%+s", "ab", "ab"),
      OUT("abc", "%.3s", kUnterminated),
      OUT("x|  x|x  |x|  x", "%c|%3c|%-3c|%.0c|%03c", 'x', 'x', 'x', 'x', 'x'),
      // %A: an IPv4 socket address as a dotted quad, anything else as nothing.
      OUT("10.1.2.3", "%A", &kAddress),
      OUT("", "%A", &kIpv6Family),
      OUT("[]", "[%A]", static_cast<const void*>(nullptr)),
      OUT("255.255.255.255 0.0.0.0", "%A %A", &kBroadcast, &kAny),
      OUT("        10.1.2.3|10.1.2.3  |10.1|   |", "%16A|%-10A|%.4A|%3A|", &kAddress, &kAddress, &kAddress,
          &kIpv6Family),
      // A format that ends inside a conversion ends the output there.
      OUT("abc", "abc%"),
      OUT("abc", "abc%-5"),
      OUT("abc", "abc%5.3l"),
      OUT("", "%.*", 3),

      // f: rounding half up on the scaled value.
      OUT("0.500000", "%f", 0.5),
      OUT("3 1 0 4 0.3", "%.0f %.0f %.0f %.0f %.1f", 2.5, 0.5, 0.4, 3.5, 0.25),
      OUT("0.01 0.00 0.001", "%.2f %.2f %.3f", 0.005, 0.0004, 0.0005),
      OUT("100.000 10.0 1.00", "%.3f %.1f %.2f", 99.9996, 9.96, 0.996),
      OUT("-001.500", "%08.3f", -1.5),
      OUT("1.50    |+1.000000| 1.000000", "%-8.2f|%+f|% f", 1.5, 1.0, 1.0),
      OUT("0.000000 +0.0 -0.00", "%f %+.1f %.2f", -0.0, 0.0, -0.001),
      OUT("3. 3", "%#.0f %.0f", 3.0, 3.0),
      OUT("100000000000000000000.000000", "%f", 1e20),
      OUT("0.333333", "%f", 1.0 / 3),
      // At most 16 significant digits come from the value; zeros follow.
      OUT("0.33333333333333330000", "%.20f", 1.0 / 3),
      OUT("0.10000000000000000000", "%.20f", 0.1),
      OUT("3.3333333333333330e-01", "%.16e", 1.0 / 3),
      OUT("1.0000000000000000000000000000000000000000", "%.40f", 1.0),
      // 'L' and 'l' read a double.
      OUT("1.500000 1.500000", "%Lf %lf", 1.5, 1.5),
      // e: one digit before the point, two or three exponent digits.
      OUT("0.000000e+00", "%e", 0.0),
      OUT("1.000000e+00 1.234500E+04", "%e %E", 1.0, 12345.0),
      OUT("1.00e+01 3e+00 2.e+00", "%.2e %.0e %#.0e", 9.996, 2.5, 2.0),
      OUT("1.000000e+100 1.000000e-100 1.500000e-05", "%e %e %e", 1e100, 1e-100, 1.5e-5),
      OUT("   1.500e-05|-001.500e-05", "%12.3e|%012.3e", 1.5e-5, -1.5e-5),
      OUT("4.940656e-324 1.797693e+308", "%e %e", 4.9406564584124654e-324, DBL_MAX),
      // g: e below 10^-4 and from 10^precision on, trailing zeros removed.
      OUT("100000 1e+06 0.0001 1e-05", "%g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001),
      OUT("1.23457e+08 0 1E-10 1.5", "%g %g %G %g", 123456789.0, 0.0, 1e-10, 1.5),
      OUT("1.00000 1.00000e+06 0.00000", "%#g %#g %#g", 1.0, 1e6, 0.0),
      OUT("1.23e+03 0.000123 1.234e-05 0.1", "%.3g %.3g %g %.10g", 1234.0, 0.0001234, 0.00001234, 0.1),
      OUT("      3.14|2.5       |-0000002.5|+2.5", "%10.3g|%-10g|%010g|%+g", 3.14159, 2.5, -2.5, 2.5),
      // Rounding f up to 10^precision switches g to e; e stays e.
      OUT("1e+06", "%g", 999999.5),
      OUT("1e-04", "%g", 9.9999996e-5),
      // Precision 0: e for every exponent from 0 on (with no fraction digit),
      // f with one digit below 1.
      OUT("5e+00 0.5 1e+00", "%.0g %.0g %.0g", 5.0, 0.5, 0.96),
      // Infinity and NaN: text fields; '0' and '+' do not apply.
      OUT("Inf -Inf NaN -NaN NaN", "%f %f %e %f %g", HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""), std::nan("")),
      OUT("   Inf|Inf   |   Inf|Inf|-I", "%6f|%-6f|%06f|%+f|%.2f", HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL),
  };
  for (const OutRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.line << ": " << row.call);
    EXPECT_EQ(row.got.text, row.want);
    EXPECT_EQ(row.got.result, static_cast<int>(strlen(row.want)));
  }
}

TEST(Fmt, FloatIntegerDigitsBeyondSeventeenPrintAsZeros) {
  Formatted got = format("%.0f", 1152921504606846976.0);  // 2^60, 19 digits
  ASSERT_EQ(got.text.size(), 19u);
  EXPECT_EQ(got.text.substr(0, 14), "11529215046068");
  EXPECT_EQ(got.text.substr(17), "00");
}

TEST(Fmt, WidthDigitsStopGrowingAt32749) {
  struct Case {
    const char* format;
    int width;
  } cases[] = {
      {"%3275d", 3275},
      {"%32749d", 32749},
      {"%327490d", 32749},
      {"%32759d", 3275},
      {"%99999d", 9999},
      // The precision is read the same way.
      {"%.99999d", 9999},
  };
  std::vector<char> buffer(40000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(utils::snprintf(buffer.data(), buffer.size(), c.format, 1), c.width);
    EXPECT_EQ(strlen(buffer.data()), static_cast<size_t>(c.width));
  }
}

TEST(Fmt, CharacterZeroIsProducedAndCounted) {
  char buffer[8];
  EXPECT_EQ(utils::sprintf(buffer, "a%cb", 0), 3);
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0b\0", 4));
}

TEST(Fmt, SnprintfGivesMinusOneWhenTheTextDoesNotFit) {
  struct Case {
    size_t size;
    const char* format;
    const char* arg;
    int result;
    const char* text;  // null: the buffer is not touched
  } cases[] = {
      {4, "abcd", "", -1, "abc"},   {5, "abcd", "", 4, "abcd"},   {1, "abcd", "", -1, ""},
      {0, "abcd", "", -1, nullptr}, {1, "", "", 0, ""},           {0, "", "", -1, nullptr},
      {3, "ab%s", "", 2, "ab"},     {4, "%s%s", "ab", -1, "aba"},  // cut inside the second piece
      {3, "%5s", "x", -1, "  "},                                   // cut inside the padding
      {6, "%5s", "x", 5, "    x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " format " << c.format);
    char buffer[16];
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(utils::snprintf(buffer, c.size, c.format, c.arg, c.arg), c.result);
    size_t written = c.text ? strlen(c.text) + 1 : 0;
    if (c.text) {
      EXPECT_STREQ(buffer, c.text);
    }
    for (size_t i = written; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'z') << "byte " << i;
  }
}

TEST(Fmt, SprintfTerminatesAndCounts) {
  char buffer[32];
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(utils::sprintf(buffer, "%s-%04d", "id", 7), 7);
  EXPECT_STREQ(buffer, "id-0007");
}

// A sink that keeps each piece and refuses the piece numbered `refuse`
// (the final call counts as a piece).
struct Recorder {
  std::vector<std::string> pieces;
  bool ended = false;
  int refuse = -1;
  static int sink(void* context, const char* data, uint32_t length) {
    auto& r = *static_cast<Recorder*>(context);
    if (static_cast<int>(r.pieces.size()) + (r.ended ? 1 : 0) == r.refuse) return -3;
    if (data == nullptr) {
      EXPECT_EQ(length, 0u);
      r.ended = true;
    } else {
      EXPECT_FALSE(r.ended) << "a piece after the final call";
      r.pieces.emplace_back(data, length);
    }
    return 0;
  }
};

int outFmt(Recorder& r, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = utils::_vsOutFmt(Recorder::sink, &r, format, args);
  va_end(args);
  return result;
}

TEST(Fmt, SinkGetsEachRunInOnePieceAndAFinalCall) {
  Recorder r;
  EXPECT_EQ(outFmt(r, "ab%dcd%%e%s", 7, "xyz"), 10);
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"ab", "7", "cd", "%", "e", "xyz"}));
  EXPECT_TRUE(r.ended);
}

TEST(Fmt, SinkRefusalStopsTheOutput) {
  Recorder r;
  r.refuse = 1;
  EXPECT_EQ(outFmt(r, "ab%dcd", 7), -1);
  EXPECT_EQ(r.pieces, std::vector<std::string>{"ab"});
  EXPECT_FALSE(r.ended);

  Recorder refusesTheEnd;
  refusesTheEnd.refuse = 2;
  EXPECT_EQ(outFmt(refusesTheEnd, "ab%d", 7), -1);
  EXPECT_EQ(refusesTheEnd.pieces, (std::vector<std::string>{"ab", "7"}));
}

TEST(Fmt, PercentNTakesItsArgumentAndStoresNothing) {
  int n = 12345;
  short h = 321;
  EXPECT_EQ(format("ab%ncd%hn%d", &n, &h, 7).text, "abcd7");
  EXPECT_EQ(n, 12345);
  EXPECT_EQ(h, 321);
}

// ---------------------------------------------------------------------------
// Output, against glibc

std::mt19937& rng() {
  static std::mt19937 generator(20240611);
  return generator;
}
int pick(int n) { return static_cast<int>(rng()() % static_cast<unsigned>(n)); }

std::string randomFlags() {
  std::string flags;
  for (int i = pick(4); i > 0; --i) flags += "-+ #0"[pick(5)];
  return flags;
}

// Width and precision of a random conversion; precision -1 for none.
std::string widthAndPrecision(int precision) {
  std::string text = pick(3) ? std::to_string(pick(22)) : "";
  if (precision >= 0) text += "." + std::to_string(precision);
  return text;
}

template <class T>
void expectSameAsGlibc(const std::string& format, T arg) {
  char ours[256];
  char theirs[256];
  int ourResult = utils::snprintf(ours, sizeof ours, format.c_str(), arg);
  int theirResult = ::snprintf(theirs, sizeof theirs, format.c_str(), arg);
  ASSERT_STREQ(ours, theirs) << format;
  ASSERT_EQ(ourResult, theirResult) << format;
}

int randomInt() {
  switch (pick(5)) {
    case 0: return static_cast<int>(rng()());
    case 1: return pick(20) - 10;
    case 2: return pick(2) ? INT_MIN : INT_MAX;
    default: return static_cast<int>(rng()() >> pick(32));
  }
}

// Integers, characters and strings, without the rules glibc defines
// otherwise: 'h' with d and i, and precision 0 with the value 0.
TEST(Fmt, IntegersAndTextAsGlibc) {
  const char* const words[] = {"", "a", "abc", "hello", "0123456789"};
  for (int i = 0; i < 20000; ++i) {
    char conv = "diuoxXcs"[pick(8)];
    int value = randomInt();
    int precision = pick(3) ? -1 : pick(13);
    std::string length = (pick(4) == 0 && strchr("uoxX", conv)) ? "h" : "";
    int printed = length.empty() ? value : value & 0xFFFF;
    if (precision == 0 && printed == 0 && conv != 'c' && conv != 's') precision = 1;
    std::string format = "<%" + randomFlags() + widthAndPrecision(precision) + length + conv + ">";
    if (conv == 's') {
      expectSameAsGlibc(format, words[pick(5)]);
    } else {
      expectSameAsGlibc(format, value);
    }
  }
}

// A decimal number with 1 to 15 significant digits.
struct DecimalValue {
  std::string digits;  // significant digits, the first not 0
  int exponent;        // of the first digit
  double value;
};

DecimalValue randomDecimal() {
  DecimalValue d;
  int count = 1 + pick(15);
  d.digits += static_cast<char>('1' + pick(9));
  while (static_cast<int>(d.digits.size()) < count) d.digits += static_cast<char>('0' + pick(10));
  d.exponent = pick(41) - 20;
  std::string text =
      (pick(2) ? "-" : "") + d.digits.substr(0, 1) + "." + d.digits.substr(1) + "e" + std::to_string(d.exponent);
  d.value = strtod(text.c_str(), nullptr);
  return d;
}

// Whether printing `significant` digits of `d` is free of the places where
// the two differ by definition: more than 15 digits, a decimal digit after
// the printed ones that is close to half a unit (glibc rounds the exact
// binary value, ties to even), and for g a carry to a new power of ten
// (glibc chooses e or f after rounding).
bool comparable(const DecimalValue& d, int significant, bool general) {
  if (significant > 15) return false;
  if (significant < 0 || significant >= static_cast<int>(d.digits.size())) return true;
  char next = d.digits[significant];
  if (next == '4' || next == '5') return false;
  bool allNines = d.digits.find_first_not_of('9') >= static_cast<size_t>(significant);
  bool powerOfTen = d.digits.find_first_not_of('0', 1) == std::string::npos;
  return !(general && (allNines || powerOfTen));
}

TEST(Fmt, FloatsAsGlibc) {
  int compared = 0;
  while (compared < 20000) {
    DecimalValue d = randomDecimal();
    char conv = "eEfgG"[pick(5)];
    int precision = pick(4) ? pick(16) : -1;
    int p = precision < 0 ? 6 : precision;
    bool general = conv == 'g' || conv == 'G';
    int significant = conv == 'f' ? d.exponent + 1 + p : general ? p : p + 1;
    if (general && p == 0) continue;  // precision 0 of g is our own
    if (!comparable(d, significant, general)) continue;
    std::string format = "<%" + randomFlags() + widthAndPrecision(precision) + conv + ">";
    expectSameAsGlibc(format, d.value);
    ++compared;
  }
}

// ---------------------------------------------------------------------------
// Input

// Where the scan stopped and what it stored. Destinations are given by type
// letters: i an int, h a short, s a character array, p a pointer; what was
// left untouched shows as "-".
struct Scanned {
  int result;
  std::string values;
  uint32_t index;
};

int scanText(utils::FmtText* source, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = utils::_vsInFmt(utils::fmt_text_peek, utils::fmt_text_get, utils::fmt_text_unget, source, format, args);
  va_end(args);
  return result;
}

constexpr int32_t kUntouched32 = 0x5A5A5A5A;
constexpr int16_t kUntouched16 = 0x5A5A;
void* const kUntouchedPointer = reinterpret_cast<void*>(0x5A5A);

// The destinations of up to four conversions, by kind ('i' a 32-bit
// integer, 'h' a 16-bit one, 's' a text, any other a pointer), each marked
// untouched first.
class Destinations {
 public:
  explicit Destinations(const std::string& types) : types_(types) {
    for (size_t i = 0; i < types_.size(); ++i) {
      ints_[i] = kUntouched32;
      shorts_[i] = kUntouched16;
      pointers_[i] = kUntouchedPointer;
      targets[i] = types_[i] == 'i'   ? static_cast<void*>(&ints_[i])
                   : types_[i] == 'h' ? static_cast<void*>(&shorts_[i])
                   : types_[i] == 's' ? static_cast<void*>(strings_[i])
                                      : static_cast<void*>(&pointers_[i]);
    }
  }
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  // What each holds, '|'-separated; "-" for one left untouched.
  std::string values() const {
    std::string values;
    for (size_t i = 0; i < types_.size(); ++i) {
      if (i > 0) values += "|";
      switch (types_[i]) {
        case 'i': values += ints_[i] == kUntouched32 ? "-" : std::to_string(ints_[i]); break;
        case 'h': values += shorts_[i] == kUntouched16 ? "-" : std::to_string(shorts_[i]); break;
        case 's': values += strings_[i][0] ? strings_[i] : "-"; break;
        default: {
          char hex[24];
          ::snprintf(hex, sizeof hex, "%#zx", reinterpret_cast<size_t>(pointers_[i]));
          values += pointers_[i] == kUntouchedPointer ? "-" : hex;
        }
      }
    }
    return values;
  }

  void* targets[4] = {};  // the arguments of the scan, null behind the last destination

 private:
  std::string types_;
  int32_t ints_[4];
  int16_t shorts_[4];
  char strings_[4][48] = {};
  void* pointers_[4];
};

Scanned scan(const char* text, const char* format, const char* types) {
  Destinations d(types);
  utils::FmtText source{text, 0};
  const int result = scanText(&source, format, d.targets[0], d.targets[1], d.targets[2], d.targets[3]);
  return {result, d.values(), source.index};
}

TEST(Fmt, ScansByTheSystemRules) {
  struct Row {
    int line;
    const char* text;
    const char* format;
    const char* types;
    int result;
    const char* values;
    uint32_t index;  // of the first character left unread
  } rows[] = {
      {__LINE__, "12 abc", "%d %s", "is", 2, "12|abc", 6},
      {__LINE__, "x", "%d", "i", 0, "-", 0},
      {__LINE__, "", "%d", "i", 0, "-", 0},
      {__LINE__, "", "%s", "s", -1, "-", 0},
      {__LINE__, "   ", "%s", "s", -1, "-", 3},
      {__LINE__, "", "%c", "s", -1, "-", 0},
      {__LINE__, "", "%[a]", "s", -1, "-", 0},
      {__LINE__, "5", "%d %s", "is", 1, "5|-", 1},  // -1 only when nothing was assigned
      // Numbers: sign first only, base rules of i, the "0x" give-back.
      {__LINE__, "0x1A", "%i", "i", 1, "26", 4},
      {__LINE__, "0x", "%x", "i", 1, "0", 1},
      {__LINE__, "0xg", "%x%s", "is", 2, "0|xg", 3},
      {__LINE__, "019", "%i", "i", 1, "1", 2},
      {__LINE__, "019", "%i%d", "ii", 2, "1|9", 3},
      {__LINE__, "-012 12", "%i %i", "ii", 2, "-10|12", 7},
      {__LINE__, "1.5", "%f%d", "i", 1, "1", 1},
      {__LINE__, "  5", "%e%y%d", "i", 1, "5", 3},
      {__LINE__, "-12 +12", "%d %d", "ii", 2, "-12|12", 7},
      {__LINE__, "-", "%d", "i", 0, "-", 0},
      {__LINE__, "--5", "%d", "i", 0, "-", 0},
      {__LINE__, "- 5", "%d", "i", 0, "-", 0},
      {__LINE__, "-0x10", "%x%s", "is", 2, "0|x10", 5},  // 'x' only as the second character
      {__LINE__, "12345", "%3d%d", "ii", 2, "123|45", 5},
      {__LINE__, "0x1A", "%2i%s", "is", 2, "0|x1A", 4},
      {__LINE__, "0000000000000000000000000000000000000000007", "%d%d", "ii", 2, "0|7", 43},
      {__LINE__, "ff 0XfF F", "%x %x %o", "iii", 2, "255|255|-", 8},
      {__LINE__, "777 8", "%o %o", "ii", 1, "511|-", 4},
      {__LINE__, "12ab", "%d%s", "is", 2, "12|ab", 4},
      // strtol and strtoul on 32 bits: saturated.
      {__LINE__, "2147483648 -2147483649", "%d %d", "ii", 2, "2147483647|-2147483648", 22},
      {__LINE__, "4294967296 -1 -4294967296", "%u %u %u", "iii", 3, "-1|-1|-1", 25},
      {__LINE__, "99999999999999999999999", "%i", "i", 1, "2147483647", 23},
      // 'h' stores 16 bits; 'l' and 'L' change nothing, in any order.
      {__LINE__, "70000 -1", "%hd %hu", "hh", 2, "4464|-1", 8},
      {__LINE__, "5 6 7", "%lhd %Ld %ld", "hii", 3, "5|6|7", 5},
      // p: a whole pointer.
      {__LINE__, "0x1234 deadbeefcafe", "%p %p", "pp", 2, "0x1234|0xdeadbeefcafe", 19},
      // c: white space included, no skipping; the end before the width ends the scan.
      {__LINE__, "abc", "%c%2c", "ss", 2, "a|bc", 3},
      {__LINE__, " x", "%c", "s", 1, " ", 1},
      {__LINE__, "ab", "%3c", "s", -1, "ab", 2},
      // s and [.
      {__LINE__, "hello world", "%s%s", "ss", 2, "hello|world", 11},
      {__LINE__, "hello", "%3s%s", "ss", 2, "hel|lo", 5},
      {__LINE__, "abc123", "%[a-z]%d", "si", 2, "abc|123", 6},
      {__LINE__, "a]b", "%[]a]", "s", 1, "a]", 2},
      {__LINE__, "a-b", "%[a-]", "s", 1, "a-", 2},
      {__LINE__, "za-x", "%[z-a]", "s", 1, "za-", 3},
      {__LINE__, "abcde-f", "%[a-c-e]", "s", 1, "abcde", 5},
      {__LINE__, "key=value", "%[^=]=%s", "ss", 2, "key|value", 9},
      {__LINE__, "abc", "%[^a]", "s", 0, "-", 0},
      {__LINE__, "ab c", "%[^", "s", 1, "ab c", 4},  // the format ends the set
      {__LINE__, "abc", "%[", "s", 0, "-", 0},
      {__LINE__, "abcdef", "%3[a-z]", "s", 1, "abc", 3},
      {__LINE__, " x", "%[x]", "s", 0, "-", 0},  // no white-space skip
      // Literals, white space, %%.
      {__LINE__, "a=5", "a=%d", "i", 1, "5", 3},
      {__LINE__, "b=5", "a=%d", "i", 0, "-", 0},
      {__LINE__, "5 , 6", "%d , %d", "ii", 2, "5|6", 5},
      {__LINE__, "5,6", "%d , %d", "ii", 2, "5|6", 3},
      {__LINE__, "100 %", "%d%%", "i", 1, "100", 5},
      {__LINE__, "100x", "%d%%%d", "ii", 1, "100|-", 3},
      // Suppression: read, not stored, not counted, no argument taken.
      {__LINE__, "1 2 3", "%d %*d %d", "ii", 2, "1|3", 5},
      {__LINE__, "abc def", "%*s %s", "s", 1, "def", 7},
      {__LINE__, "ab", "%*c%c", "s", 1, "b", 2},
      // A format that ends inside a directive ends the scan.
      {__LINE__, "5", "%", "i", 0, "-", 0},
      {__LINE__, "5", "%*", "i", 0, "-", 0},
      {__LINE__, "5", "%3l", "i", 0, "-", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "line " << row.line << ": \"" << row.text << "\" by \"" << row.format << "\"");
    Scanned got = scan(row.text, row.format, row.types);
    EXPECT_EQ(got.result, row.result);
    EXPECT_EQ(got.values, row.values);
    EXPECT_EQ(got.index, row.index);
  }
}

TEST(Fmt, SscanfPercentNTakesItsArgumentAndStoresNothing) {
  int a = 0, n = 12345, b = 0;
  short h = 321;
  EXPECT_EQ(utils::sscanf("12 34", "%d%n%hn%d", &a, &n, &h, &b), 2);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(n, 12345);
  EXPECT_EQ(h, 321);
  EXPECT_EQ(b, 34);
}

TEST(Fmt, TextSourceStopsAtTheEnd) {
  utils::FmtText source{"a", 0};
  EXPECT_EQ(utils::fmt_text_get(&source), 'a');
  EXPECT_EQ(utils::fmt_text_get(&source), -1);
  EXPECT_EQ(utils::fmt_text_peek(&source), -1);
  EXPECT_EQ(source.index, 1u);
  utils::fmt_text_unget(&source, 'a');
  EXPECT_EQ(source.index, 0u);

  utils::FmtText high{"\xe9", 0};
  EXPECT_EQ(utils::fmt_text_get(&high), 0xe9);
}

TEST(FmtDeathTest, UngetAssertsItsRules) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  utils::FmtText source{"ab", 1};
  EXPECT_DEATH(utils::fmt_text_unget(&source, 'b'), "infmt:[0-9]+: assertion failed: .*== c");
  EXPECT_DEATH(utils::fmt_text_unget(&source, 256), "infmt:[0-9]+: assertion failed: c >= 0");
  EXPECT_DEATH(utils::fmt_text_unget(&source, -1), "infmt:[0-9]+: assertion failed: c >= 0");
  utils::FmtText start{"ab", 0};
  EXPECT_DEATH(utils::fmt_text_unget(&start, 'a'), "infmt:[0-9]+: assertion failed: t.index > 0");
}

// ---------------------------------------------------------------------------
// Input, against glibc

// One conversion of a random format and a text it reads.
struct Field {
  std::string directive;
  std::string text;
  char type;  // as for scan()
};

// A number of at most 8 digits (7 in hexadecimal), so that it fits a signed
// 32-bit value also when a width cuts the text elsewhere and another
// conversion reads it: a sign only where there is no "0x" prefix, no leading
// zero.
std::string randomNumber(int base, bool prefixAllowed, bool signAllowed = true) {
  static const char kDigits[] = "0123456789abcdefABCDEF";
  int alphabet = base == 16 ? 22 : base;
  std::string text;
  bool prefix = prefixAllowed && pick(3) == 0;
  if (signAllowed && !prefix && pick(3) == 0) text += "+-"[pick(2)];
  if (prefix) text += pick(2) ? "0x" : "0X";
  text += kDigits[1 + pick(alphabet - 1)];
  for (int i = pick(base == 16 ? 7 : 8); i > 0; --i) text += kDigits[pick(alphabet)];
  return text;
}

Field randomField() {
  std::string octal = (pick(2) ? "0" : "") + randomNumber(8, false, false).substr(0, 7);
  std::string width = pick(4) == 0 ? std::to_string(3 + pick(6)) : "";
  switch (pick(9)) {
    case 0: return {"%" + width + "d", randomNumber(10, false), 'i'};
    case 1: return {"%" + width + "hd", randomNumber(10, false).substr(0, 5), 'h'};
    case 2: return {"%" + width + "u", randomNumber(10, false), 'i'};
    case 3: return {"%" + width + "o", octal, 'i'};
    case 4: return {"%" + width + "x", randomNumber(16, true), 'i'};
    case 5: return {"%" + width + "i", pick(2) ? randomNumber(10, false) : randomNumber(16, true), 'i'};
    case 6: return {"%" + width + "s", std::string("word").substr(pick(3)), 's'};
    case 7: return {"%3c", std::string(" ab").substr(0, 1) + "xy", 's'};
    default: return {pick(2) ? "%[a-z]" : "%[^ ,]", "abc", 's'};
  }
}

TEST(Fmt, ScansAsGlibc) {
  const char* const separators[] = {" ", ",", " , ", "  "};
  for (int i = 0; i < 20000; ++i) {
    std::string format, text, types;
    for (int n = 1 + pick(3); n > 0; --n) {
      Field f = randomField();
      const char* separator = separators[pick(4)];
      format += f.directive + separator;
      text += (pick(10) == 0 ? "zz" : f.text) + separator;  // now and then a field that does not match
      types += f.type;
    }
    Scanned ours = scan(text.c_str(), (format + "%n").c_str(), types.c_str());
    // glibc stores into the same kind of destinations, its %n last.
    Destinations d(types);
    int consumed = -1;
    d.targets[types.size()] = &consumed;
    int theirResult =
        ::sscanf(text.c_str(), (format + "%n").c_str(), d.targets[0], d.targets[1], d.targets[2], d.targets[3]);
    Scanned theirs{theirResult, d.values(), consumed < 0 ? ours.index : static_cast<uint32_t>(consumed)};
    SCOPED_TRACE(testing::Message() << "\"" << text << "\" by \"" << format << "\"");
    ASSERT_EQ(ours.result, theirs.result);
    ASSERT_EQ(ours.values, theirs.values);
    ASSERT_EQ(ours.index, theirs.index);
  }
}

}  // namespace
