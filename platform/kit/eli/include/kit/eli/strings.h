// The string table, the identifier table and string concatenation. Every
// text of a compilation is held once in the string table and reached by its
// index; an identifier is the index of its spelling, entered once, with the
// token code it was first entered with. Index 0 is the empty text and means
// "no text".
#pragma once

namespace eli {

// Stores length bytes of text; result its index (never 0).
int stostr(const char* text, int length);
// The stored text of an index; "" for 0 or an index never given out.
const char* StringTable(int index);
// How many indexes are in use, 0 included.
int NumberOfStrings();

// Enters a spelling: *idn becomes its identifier. A new spelling keeps the
// token code *syncode; a known one sets *syncode to the code it keeps.
void mkidn(const char* text, int length, int* syncode, int* idn);

// The identifier of a text, entered with token code 0 if new.
int MakeName(const char* text);
// An identifier whose spelling is prefix and a number, new to the table.
int GenerateName(const char* prefix);

// a followed by b, a followed by the text of index ("<<NoSymbol>>" for the
// empty identifier, so a message never ends without saying what it names);
// the result lives as long as the string table.
const char* CatStrStr(const char* a, const char* b);
const char* CatStrInd(const char* a, int index);

// Empties both tables, as at the start of a compilation.
void ResetStringTables();

}  // namespace eli
