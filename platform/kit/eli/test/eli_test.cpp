// The kit's operations against their contracts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "kit/eli/bitset.h"
#include "kit/eli/clp.h"
#include "kit/eli/deftbl.h"
#include "kit/eli/envmod.h"
#include "kit/eli/input.h"
#include "kit/eli/obstack.h"
#include "kit/eli/oil.h"
#include "kit/eli/position.h"
#include "kit/eli/strings.h"

namespace eli {
namespace {

// The kit's tables are global to the process, so every test ends by emptying them, and the next
// may count on fresh indexes and counters.
class EliKit : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetStringTables();
    ResetDefTable();
    ResetEnvironments();
    ResetOil();
    ResetInputs();
    // A handler set by one test would otherwise stay for the next; the exhaustion test needs the
    // default one when it begins.
    SetAllocFailureHandler(nullptr);
  }
};

TEST_F(EliKit, StringTableKeepsEveryTextAndZeroIsEmpty) {
  int a = stostr("abc", 3);
  int b = stostr("abc", 3);
  int part = stostr("xyz", 2);
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);  // storing is not entering: each text has its own index
  EXPECT_STREQ(StringTable(a), "abc");
  EXPECT_STREQ(StringTable(part), "xy");
  EXPECT_STREQ(StringTable(0), "");
  // The count includes entry 0, so it is one past the last index: after three stores it is 4 and
  // the last index 3.
  EXPECT_STREQ(StringTable(NumberOfStrings()), "");
  EXPECT_STREQ(StringTable(-5), "");
}

TEST_F(EliKit, IdentifierIsEnteredOnceAndKeepsItsFirstCode) {
  int code = 38;
  int idn = 0;
  mkidn("field", 5, &code, &idn);
  // A code unlike the first shows that a hit overwrites the caller's code: 114 goes in, 38 comes
  // out.
  int again_code = 114;
  int again = 0;
  mkidn("fieldname", 5, &again_code, &again);  // only the first five characters
  EXPECT_EQ(again, idn);
  EXPECT_EQ(again_code, 38);
  EXPECT_STREQ(StringTable(idn), "field");
  int other_code = 54;
  int other = 0;
  mkidn("Field", 5, &other_code, &other);
  EXPECT_NE(other, idn);
  EXPECT_EQ(other_code, 54);
  // MakeName offers code 0, but the spelling is entered already, so the entry and its 38 stay.
  EXPECT_EQ(MakeName("field"), idn);
}

TEST_F(EliKit, LongIdentifiersAreEnteredWhole) {
  std::string spelling(10000, 'q');
  int code = 38;
  int idn = 0;
  mkidn(spelling.data(), static_cast<int>(spelling.size()), &code, &idn);
  EXPECT_EQ(std::strlen(StringTable(idn)), spelling.size());
  EXPECT_EQ(MakeName(spelling.c_str()), idn);
}

TEST_F(EliKit, GeneratedNamesAreNewToTheTable) {
  // Takes the first candidate the generator would build, which forces it to a second turn of its
  // loop.
  int taken = MakeName("lab1");
  int first = GenerateName("lab");
  int second = GenerateName("lab");
  EXPECT_NE(first, taken);
  EXPECT_NE(first, second);
  EXPECT_STREQ(StringTable(first), "lab2");
  EXPECT_STREQ(StringTable(second), "lab3");
}

TEST_F(EliKit, Concatenation) {
  EXPECT_STREQ(CatStrStr("ab", "cd"), "abcd");
  EXPECT_STREQ(CatStrStr("", ""), "");
  EXPECT_STREQ(CatStrInd("$", stostr("x1", 2)), "$x1");
  // Index 0 and a stored empty text both read as "", so the two calls must give the same
  // placeholder.
  EXPECT_STREQ(CatStrInd("only ", 0), "only <<NoSymbol>>") << "the empty identifier";
  EXPECT_STREQ(CatStrInd("spelled ", stostr("", 0)), "spelled <<NoSymbol>>");
}

TEST_F(EliKit, ResetEmptiesTheTables) {
  int idn = MakeName("gone");
  ResetStringTables();
  // The entry left is the empty text that new tables begin with; the old index 1 is now past the
  // end.
  EXPECT_EQ(NumberOfStrings(), 1);
  EXPECT_STREQ(StringTable(idn), "");
  int code = 7;
  int again = 0;
  mkidn("gone", 4, &code, &again);
  // On a miss the caller's code is kept. Had the entry made by MakeName survived, this would read
  // 0.
  EXPECT_EQ(code, 7);
}

TEST_F(EliKit, TypedPropertiesReadTheirDefaultUntilSet) {
  constexpr int kCount = 1, kName = 2, kNext = 3;
  DefTableKey key = NewKey();
  EXPECT_EQ(Getint(kCount, key, -1), -1);
  EXPECT_EQ(Getint(kCount, NoKey, -1), -1);
  // The third argument is stored when the key has no value yet, the fourth when it has one: the
  // first call gives 1, the same call again 5.
  Setint(kCount, key, 1, 5);
  EXPECT_EQ(Getint(kCount, key, -1), 1);
  Setint(kCount, key, 1, 5);
  EXPECT_EQ(Getint(kCount, key, -1), 5);
  // Resetint stores its value whether or not one is there.
  Resetint(kCount, key, 9);
  EXPECT_EQ(Getint(kCount, key, -1), 9);
  ResetCharPtr(kName, key, "text");
  EXPECT_STREQ(GetCharPtr(kName, key, nullptr), "text");
  EXPECT_EQ(GetDefTableKey(kNext, key, NoKey), NoKey);
  // Nothing happens for no key.
  Setint(kCount, NoKey, 1, 2);
  Resetint(kCount, NoKey, 3);
  EXPECT_FALSE(HasProperty(kCount, NoKey));
  // Properties are per key.
  EXPECT_EQ(Getint(kCount, NewKey(), 0), 0);
}

TEST_F(EliKit, TransFollowsAKeyChainToItsEnd) {
  constexpr int kTypeOf = 4;
  DefTableKey a = NewKey(), b = NewKey(), c = NewKey();
  EXPECT_EQ(TransDefTableKey(kTypeOf, NoKey), NoKey);
  EXPECT_EQ(TransDefTableKey(kTypeOf, a), a);
  ResetDefTableKey(kTypeOf, a, b);
  ResetDefTableKey(kTypeOf, b, c);
  EXPECT_EQ(TransDefTableKey(kTypeOf, a), c);
  // The links now run a, b, c and back to a; the walk from a stops at c, the last key before the
  // start would come again.
  ResetDefTableKey(kTypeOf, c, a);  // a ring ends, it does not loop
  EXPECT_EQ(TransDefTableKey(kTypeOf, a), c);
}

TEST_F(EliKit, KeyLists) {
  DefTableKey a = NewKey(), b = NewKey(), c = NewKey();
  // Appending puts a before b and the cons puts c in front, so the order is c, a, b.
  DefTableKeyList list = AppElDefTableKeyList(NULLDefTableKeyList, a);
  list = AppElDefTableKeyList(list, b);
  list = ConsDefTableKeyList(c, list);
  EXPECT_EQ(LengthDefTableKeyList(list), 3);
  EXPECT_EQ(HeadDefTableKeyList(list), c);
  EXPECT_EQ(HeadDefTableKeyList(TailDefTableKeyList(list)), a);
  EXPECT_EQ(HeadDefTableKeyList(TailDefTableKeyList(TailDefTableKeyList(list))), b);
  // Head and tail of the empty list have defined results, NoKey and the empty list itself.
  EXPECT_EQ(HeadDefTableKeyList(NULLDefTableKeyList), NoKey);
  EXPECT_EQ(TailDefTableKeyList(NULLDefTableKeyList), NULLDefTableKeyList);
  EXPECT_EQ(LengthDefTableKeyList(NULLDefTableKeyList), 0);
  ResetDefTable();
  EXPECT_EQ(NumberOfKeys(), 0);
}

TEST_F(EliKit, EnvironmentsBindInScopeAndLookOutwards) {
  Environment root = NewEnv();
  Environment inner = NewScope(root);
  int x = MakeName("x"), y = MakeName("y");
  DefTableKey given = NewKey();
  Binding bx = BindKey(root, x, given);
  ASSERT_NE(bx, NoBinding);
  EXPECT_EQ(KeyOf(bx), given);
  // BindKey refuses a name its scope already holds, whereas BindIdn below returns the binding that
  // is there.
  EXPECT_EQ(BindKey(root, x, NewKey()), NoBinding);  // bound already in that scope
  EXPECT_EQ(KeyOf(BindingInEnv(inner, x)), given);
  EXPECT_EQ(BindingInScope(inner, x), NoBinding);
  // The inner scope gets a binding with a key of its own, which hides the one in root for lookups
  // from inner.
  Binding shadow = BindIdn(inner, x);
  EXPECT_NE(KeyOf(shadow), given);
  EXPECT_EQ(BindIdn(inner, x), shadow);  // a second bind finds the first
  EXPECT_EQ(KeyOf(BindingInEnv(inner, x)), KeyOf(shadow));
  EXPECT_EQ(BindingInEnv(inner, y), NoBinding);
  EXPECT_EQ(IdnOf(shadow), x);
  EXPECT_EQ(EnvOf(shadow), inner);
  EXPECT_EQ(ParentOf(inner), root);
  EXPECT_EQ(KeyOf(NoBinding), NoKey);
  EXPECT_EQ(BindIdn(NoEnv, x), NoBinding);
  // Set to a real environment first, so that the check below shows the reset clearing it.
  RootEnv = root;
  ResetEnvironments();
  EXPECT_EQ(RootEnv, NoEnv);
}

TEST_F(EliKit, ObstackGivesZeroedAlignedBlocksAndFreesToAMark) {
  Obstack area;
  auto* first = static_cast<unsigned char*>(area.alloc(3));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % alignof(std::max_align_t), 0U);
  EXPECT_EQ(first[0] | first[1] | first[2], 0);
  Obstack::Mark m = area.mark();
  // Taken after the three-byte block, so freeing to the mark must keep that block and drop
  // everything later.
  std::size_t before = area.bytes();
  for (int i = 0; i < 10000; ++i) area.alloc(100);  // many chunks
  void* big = area.alloc(1 << 20);                  // one block above a chunk
  EXPECT_NE(big, nullptr);
  area.free_to(m);
  EXPECT_EQ(area.bytes(), before);
  void* again = area.alloc(8);
  // The three bytes were rounded up to the alignment: where that is 16, the next block begins at
  // first + 16.
  EXPECT_EQ(again, first + alignof(std::max_align_t));  // the space after the mark is reused
  EXPECT_STREQ(area.copy("abc", 2), "ab");
  area.release();
  EXPECT_EQ(area.bytes(), 0U);
}

// Throws a string, which the test can tell from the std::bad_alloc of the default handler.
[[noreturn]] void failure_for_test(const char* what) { throw std::string(what); }

TEST_F(EliKit, ExhaustionGoesToTheHandler) {
  Obstack area;
  // One byte over the limit brings on the failure without using up the machine's memory.
  EXPECT_THROW(area.alloc(Obstack::kMaxBlock + 1), std::bad_alloc);  // the default handler
  SetAllocFailureHandler(failure_for_test);
  try {
    area.alloc(Obstack::kMaxBlock + 1);
    ADD_FAILURE() << "no failure";
  } catch (const std::string& what) {
    EXPECT_EQ(what, "out of memory");
  }
}

TEST_F(EliKit, BitSets) {
  BitSet a, b;
  EXPECT_TRUE(a.empty());
  a.add(3);
  a.add(130);
  // A negative element is ignored, as the count of 2 below confirms.
  a.add(-1);
  EXPECT_TRUE(a.contains(3));
  EXPECT_TRUE(a.contains(130));
  EXPECT_FALSE(a.contains(4));
  EXPECT_FALSE(a.contains(-1));
  EXPECT_EQ(a.count(), 2);
  // next gives the smallest member above its argument, so -1 both starts and ends a walk: 3, 130,
  // -1.
  EXPECT_EQ(a.next(-1), 3);
  EXPECT_EQ(a.next(3), 130);
  EXPECT_EQ(a.next(130), -1);
  b.add(3);
  b.add(7);
  // Works on a copy, because a is needed unchanged below: {3, 130} with {3, 7} makes {3, 7, 130}.
  BitSet u = a;
  u.unite(b);
  EXPECT_EQ(u.count(), 3);
  a.intersect(b);
  EXPECT_EQ(a.count(), 1);
  EXPECT_TRUE(a.contains(3));
  a.remove(3);
  a.remove(999);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a, BitSet());  // equality ignores trailing empty words
}

TEST_F(EliKit, OperatorsAreIdentifiedByExactOperandTypes) {
  DefTableKey plus = NewKey(), add_int = NewKey(), cat = NewKey(), minus = NewKey();
  tOilType integer = OilNewType(NewKey()), string = OilNewType(NewKey());
  tOilOp iadd = OilNewOp2(add_int, integer, integer, integer);
  tOilOp scat = OilNewOp2(cat, string, string, string);
  // Both operators hang on the one indication plus, so the operand types alone must choose between
  // them.
  OilAddIndication(plus, iadd);
  OilAddIndication(plus, scat);
  EXPECT_EQ(OilIdOp2(plus, integer, integer), iadd);
  EXPECT_EQ(OilIdOp2(plus, string, string), scat);
  // No operator takes this mix, and none is found by converting an operand.
  EXPECT_EQ(OilIdOp2(plus, integer, string), OilInvalidOp);
  EXPECT_EQ(OilIdOp2(minus, integer, integer), OilInvalidOp);
  EXPECT_FALSE(OilIsValidOp(OilInvalidOp));
  EXPECT_EQ(OilGetResultType(scat), string);
  EXPECT_EQ(OilGetResultType(OilInvalidOp), OilInvalidType);
  EXPECT_EQ(OilOpName(iadd), add_int);
  EXPECT_EQ(OilOpName(OilInvalidOp), NoKey);
}

TEST_F(EliKit, PositionsCompareLineThenColumnAndNoneIsEmpty) {
  // b comes before c although its column is larger, because the line decides first.
  POSITION a{2, 5}, b{2, 7}, c{3, 1}, zero{0, 0};
  EXPECT_LT(ComparePositions(&a, &b), 0);
  EXPECT_LT(ComparePositions(&b, &c), 0);
  EXPECT_GT(ComparePositions(&c, &a), 0);
  EXPECT_EQ(ComparePositions(nullptr, &zero), 0);
  EXPECT_LT(ComparePositions(nullptr, &a), 0);
  EXPECT_EQ(LineOf(NoCoord), 0);
  EXPECT_EQ(ColOf(NoCoord), 0);
}

// Carries the source name from the argument processor to the source function, which returns null
// when no name was given.
std::string g_source;
void processor_for_test(int argc, char* argv[]) { g_source = argc > 1 ? argv[1] : ""; }
const char* source_for_test() { return g_source.empty() ? nullptr : g_source.c_str(); }

TEST_F(EliKit, CommandLineOpensTheNamedSourceAndInputsStack) {
  // The process id keeps test runs going on at the same time from sharing a file.
  std::string path = "/tmp/i118-eli-" + std::to_string(::getpid()) + ".zs";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  std::fclose(f);
  char prog[] = "zorm";
  // argv needs writable characters; the copy leaves path as it is for the comparison and removal
  // below.
  std::string arg = path;
  char* argv[] = {prog, arg.data(), nullptr};
  ASSERT_TRUE(RunCommandLine(2, argv, processor_for_test, source_for_test));
  ASSERT_NE(CurrentInput(), nullptr);
  EXPECT_EQ(CurrentInput()->text, "text");
  EXPECT_FALSE(NewInput("/tmp/i118-eli-no-such-file"));
  // The failed open must leave the stack as it was, with the command line's input alone on it.
  EXPECT_EQ(NumberOfInputs(), 1);
  ASSERT_TRUE(NewInput(nullptr));  // standard input, read only when asked
  EXPECT_EQ(CurrentInput()->name, "");
  PopInput();
  EXPECT_EQ(CurrentInput()->name, path);
  std::remove(path.c_str());
  char* only[] = {prog, nullptr};
  g_source.clear();
  EXPECT_TRUE(RunCommandLine(1, only, processor_for_test, source_for_test));
  // The named input is still on the stack, and the run without a name put a second one on top.
  EXPECT_EQ(NumberOfInputs(), 2);
}

}  // namespace
}  // namespace eli
