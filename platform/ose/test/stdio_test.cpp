// Buffered streams.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files_fixture.h"

namespace ose::files_test {
namespace {

// Checks buffered streams by comparing what was written to them with what the file holds; a
// difference shows bytes still in the stream's buffer. Those bytes go out when the buffer fills,
// at fflush or fclose, or when the buffering mode changes. Reads fetch ahead, so seeks and a
// change from reading to writing must reconcile the stream's position with the descriptor's.
// Several tests count on open giving the lowest free descriptor, starting at 0.
TEST_F(FilesTest, StreamsWriteOutAtFcloseAndFflush) {
  run([&] {
    FILE* f = fopen("/ftl0/s", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputs("hello\n", f), 1);
    EXPECT_EQ(get_host("/ftl0/s"), "");  // held in the buffer
    EXPECT_EQ(fflush(f), 0);
    EXPECT_EQ(get_host("/ftl0/s"), "hello\n");
    EXPECT_EQ(fputc('!', f), '!');
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(get_host("/ftl0/s"), "hello\n!");
    EXPECT_EQ(failure(close(0)), BSD_EBADF);  // fclose closed the descriptor
  });
}

// A file's stream writes out a whole buffer at a time, not a page.
TEST_F(FilesTest, AFileStreamWritesOutWhenItsBufferIsFull) {
  run([&] {
    FILE* f = fopen("/ftl0/s", "w");
    const std::string step(1024, 's');
    // Stops one step short of a full buffer: if the buffer held four steps, this would write
    // three. The next write fills it exactly and sends everything out at once, which needs
    // kStreamBuffer to be a multiple of 1024.
    for (size_t i = 0; i + 1 < kStreamBuffer / step.size(); ++i)
      EXPECT_EQ(fwrite(step.data(), 1, step.size(), f), step.size());
    EXPECT_EQ(get_host("/ftl0/s"), "");
    EXPECT_EQ(fwrite(step.data(), 1, step.size(), f), step.size());
    EXPECT_EQ(get_host("/ftl0/s").value_or("").size(), kStreamBuffer);
    EXPECT_EQ(fclose(f), 0);
  });
}

TEST_F(FilesTest, StreamsCarryWritesLargerThanTheBuffer) {
  run([&] {
    std::string big(kStreamBuffer + 5000, 'b');
    // The running alphabet makes a lost, doubled or misplaced block show up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    FILE* f = fopen("/ram/big", "w+");
    // One byte is already held when the large write comes, so that write has to keep its order
    // behind it and cannot count on an empty buffer.
    EXPECT_EQ(fwrite("<", 1, 1, f), 1u);
    EXPECT_EQ(fwrite(big.data(), 1, big.size(), f), big.size());
    EXPECT_EQ(fwrite(">", 1, 1, f), 1u);
    // The ">" is still in the buffer here; the seek has to write it out before the reading starts.
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    std::string back(big.size() + 2, '\0');
    EXPECT_EQ(fread(back.data(), 1, back.size(), f), back.size());
    EXPECT_EQ(back, "<" + big + ">");
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(get_host("/ram/big"), "<" + big + ">");
  });
}

struct FgetsCase {
  const char* what;
  std::string content;
  // The limit passed to fgets, which includes the closing null: 4 allows three characters.
  int n;
  std::vector<const char*> lines;  // what each call gives; null: the call returns null
  bool eof_after;
};

// The table below keeps a pointer into this string, so it must be defined first and live as long
// as the table.
const std::string kLongLine = std::string(kStreamBuffer + 1000, 'l') + "\n";

// With a limit of 4, "abcdef\n" comes back as "abc", "def" and "\n". A limit of 1 has room for
// just the null, so it gives empty strings, reads nothing and leaves the end of file unmarked.
const FgetsCase kFgetsCases[] = {
    {"lines", "one\ntwo\n", 80, {"one\n", "two\n", nullptr}, true},
    {"a last line without a line feed", "one\nlast", 80, {"one\n", "last", nullptr}, true},
    {"a buffer that cuts the line", "abcdef\n", 4, {"abc", "def", "\n", nullptr}, true},
    {"a buffer that holds just the line", "abc\n", 5, {"abc\n", nullptr}, true},
    {"n == 1 reads nothing", "abc\n", 1, {"", ""}, false},
    {"n == 0", "abc\n", 0, {nullptr}, false},
    {"n < 0", "abc\n", -5, {nullptr}, false},
    {"an empty file", "", 80, {nullptr, nullptr}, true},
    {"an empty line", "\n\nx", 80, {"\n", "\n", "x", nullptr}, true},
    {"a line longer than the stream's buffer",
     kLongLine + "z",
     int(kStreamBuffer) + 2000,
     {kLongLine.c_str(), "z", nullptr},
     true},
};

TEST_F(FilesTest, FgetsReadsLinesToItsLimit) {
  run([&] {
    int i = 0;
    for (const FgetsCase& c : kFgetsCases) {
      std::string path = "/ftl0/lines" + std::to_string(i++);
      put_host(path, c.content);
      FILE* f = fopen(path.c_str(), "r");
      ASSERT_NE(f, nullptr) << c.what;
      // Larger than the greatest limit in the table, and filled with '#' so that a missing null
      // would spoil the comparison.
      std::vector<char> buf(kStreamBuffer + 3000, '#');
      for (const char* expected : c.lines) {
        char* got = fgets(buf.data(), c.n, f);
        if (expected == nullptr) {
          EXPECT_EQ(got, nullptr) << c.what;
        } else {
          ASSERT_EQ(got, buf.data()) << c.what;
          EXPECT_STREQ(got, expected) << c.what;
        }
      }
      EXPECT_EQ(feof(f), c.eof_after ? 1 : 0) << c.what;
      EXPECT_EQ(ferror(f), 0) << c.what;
      fclose(f);
    }
  });
}

struct ModeCase {
  const char* mode;
  const char* initial;  // null: no file
  const char* write;    // written first (null: nothing)
  bool write_ok;
  const char* read_all;  // read from the start afterwards (null: not readable)
  const char* after;     // the file at the end
};

// Starting from "abc", writing "x" tells the modes apart: "r+" overwrites the first byte to give
// "xbc", "w" empties the file first, and "a" adds at the end. Modes with no initial file must
// create it.
const ModeCase kModeCases[] = {
    {"r", "abc", "x", false, "abc", "abc"},   {"rb", "abc", nullptr, true, "abc", "abc"},
    {"w", "abc", "x", true, nullptr, "x"},    {"wb", nullptr, "x", true, nullptr, "x"},
    {"a", "abc", "x", true, nullptr, "abcx"}, {"r+", "abc", "x", true, "xbc", "xbc"},
    {"r+b", "abc", "x", true, "xbc", "xbc"},  {"w+", "abc", "x", true, "x", "x"},
    {"a+", "abc", "x", true, "abcx", "abcx"}, {"ab+", nullptr, "x", true, "x", "x"},
};

TEST_F(FilesTest, FopenModesOpenAsInC) {
  run([&] {
    int i = 0;
    for (const ModeCase& c : kModeCases) {
      std::string path = "/ftl0/mode" + std::to_string(i++);
      if (c.initial) put_host(path, c.initial);
      FILE* f = fopen(path.c_str(), c.mode);
      ASSERT_NE(f, nullptr) << c.mode;
      if (c.write) {
        EXPECT_EQ(fputs(c.write, f) != EOF, c.write_ok) << c.mode;
        // Even after a refused write there is nothing to flush, so this succeeds; the failure
        // shows in ferror.
        EXPECT_EQ(fflush(f), 0) << c.mode;
        EXPECT_EQ(ferror(f) == 0, c.write_ok) << c.mode;
      }
      if (c.read_all) {
        EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
        char buf[16] = {};
        size_t n = fread(buf, 1, sizeof buf, f);
        EXPECT_EQ(std::string(buf, n), c.read_all) << c.mode;
      }
      fclose(f);
      EXPECT_EQ(get_host(path), c.after) << c.mode;
    }
    // The file mode0 exists from the first case, so BSD_EINVAL comes from the mode and not from a
    // missing file.
    for (const char* bad : {"", "rw", "r++", "x", "rbb"}) {
      errno = 0;
      EXPECT_EQ(fopen("/ftl0/mode0", bad), nullptr) << bad;
      EXPECT_EQ(errno, BSD_EINVAL) << bad;
    }
    EXPECT_EQ(fopen("/ftl0/missing", "r"), nullptr);
    EXPECT_EQ(errno, BSD_ENOENT);
  });
}

TEST_F(FilesTest, FseekAndFtellCountTheBytesReadAhead) {
  run([&] {
    put_host("/ftl0/abc", "abcdef");
    FILE* f = fopen("/ftl0/abc", "r");
    EXPECT_EQ(fgetc(f), 'a');
    EXPECT_EQ(fgetc(f), 'b');
    EXPECT_EQ(fgetc(f), 'c');
    // The small file was read ahead whole, which puts the descriptor at 6, but the caller has
    // taken three bytes and must be told 3. The relative seek counts from there too: 3 + 1 = 4,
    // the 'e'.
    EXPECT_EQ(ftell(f), 3);
    EXPECT_EQ(fseek(f, 1, SEEK_CUR), 0);
    EXPECT_EQ(fgetc(f), 'e');
    EXPECT_EQ(fseek(f, -1, SEEK_END), 0);
    EXPECT_EQ(fgetc(f), 'f');
    EXPECT_EQ(fgetc(f), EOF);
    EXPECT_EQ(feof(f), 1);
    EXPECT_EQ(fgetc(f), EOF);  // the end of input stays until cleared
    clearerr(f);
    EXPECT_EQ(feof(f), 0);
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(fgetc(f), 'a');
    EXPECT_EQ(fseek(f, 0, 9), -1);
    EXPECT_EQ(errno, BSD_EINVAL);
    EXPECT_EQ(fgetc(f), 'b');  // a failed seek keeps what was read ahead
    fclose(f);
  });
}

TEST_F(FilesTest, ReadingThenWritingWritesWhereTheReaderIs) {
  run([&] {
    put_host("/ftl0/rw", "abcdef");
    FILE* f = fopen("/ftl0/rw", "r+");
    EXPECT_EQ(fgetc(f), 'a');
    EXPECT_EQ(fgetc(f), 'b');
    // Two bytes were consumed while the read-ahead took six, so the stream must go back four for
    // "XY" to replace "cd".
    EXPECT_EQ(fputs("XY", f), 1);  // no seek between: the stream moves back itself
    EXPECT_EQ(fflush(f), 0);
    EXPECT_EQ(fgetc(f), 'e');
    // Drops what was read ahead and puts the descriptor at 5, so the 'Z' replaces the 'f'.
    EXPECT_EQ(fseek(f, 0, SEEK_CUR), 0);
    EXPECT_EQ(fputc('Z', f), 'Z');
    fclose(f);
    EXPECT_EQ(get_host("/ftl0/rw"), "abXYeZ");
  });
}

TEST_F(FilesTest, FreadAndFwriteCountWholeItems) {
  run([&] {
    FILE* f = fopen("/ftl0/items", "w+");
    const char data[] = "0123456789ab";
    EXPECT_EQ(fwrite(data, 4, 3, f), 3u);
    EXPECT_EQ(fwrite(data, 4, 0, f), 0u);
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    char buf[40];
    EXPECT_EQ(fread(buf, 5, 8, f), 2u);  // 12 bytes: two whole items of 5
    EXPECT_EQ(feof(f), 1);
    // Three times half of SIZE_MAX does not fit in size_t, so the call is refused before it could
    // read beyond data.
    EXPECT_EQ(fwrite(data, SIZE_MAX / 2, 3, f), 0u);  // the size overflows
    EXPECT_EQ(errno, BSD_EINVAL);
    fclose(f);
  });
}

TEST_F(FilesTest, FdopenAndFileno) {
  run([&] {
    put_host("/ftl0/fd", "abc");
    int reader = open("/ftl0/fd", EFS_O_RDONLY);
    FILE* f = fdopen(reader, "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fileno(f), reader);
    EXPECT_EQ(fgetc(f), 'a');
    // A refused fdopen leaves the descriptor open and f working on it.
    EXPECT_EQ(fdopen(reader, "w"), nullptr);  // the descriptor cannot write
    EXPECT_EQ(errno, BSD_EINVAL);
    EXPECT_EQ(fdopen(reader, "zz"), nullptr);
    EXPECT_EQ(fdopen(77, "r"), nullptr);
    EXPECT_EQ(errno, BSD_EBADF);

    // Opened without an append flag and standing at 0; the "a" given to fdopen must still put 'd'
    // at the end, or the file would read "dbc".
    int writer = open("/ftl0/fd", EFS_O_WRONLY);
    FILE* appender = fdopen(writer, "a");
    ASSERT_NE(appender, nullptr);
    fputs("d", appender);
    fclose(appender);
    fclose(f);
    EXPECT_EQ(get_host("/ftl0/fd"), "abcd");
  });
}

TEST_F(FilesTest, StandardStreamsUseDescriptorsZeroToTwo) {
  run([&] {
    put_host("/ftl0/in", "typed\n");
    // The order of these opens matters: they take descriptors 0, 1 and 2, which the standard
    // streams then use.
    ASSERT_EQ(open("/ftl0/in", EFS_O_RDONLY), 0);
    ASSERT_EQ(open("/ftl0/out", 74), 1);
    ASSERT_EQ(open("/ftl0/err", 74), 2);
    EXPECT_EQ(fileno(stdin_stream()), 0);
    EXPECT_EQ(stdout_stream(), stdout_stream());
    char line[16];
    EXPECT_STREQ(fgets(line, sizeof line, stdin_stream()), "typed\n");
    fputs("out", stdout_stream());
    fputs("err", stderr_stream());
    EXPECT_EQ(get_host("/ftl0/out"), "");     // buffered: not a terminal
    EXPECT_EQ(get_host("/ftl0/err"), "err");  // standard error is not buffered
    EXPECT_EQ(fflush(nullptr), 0);            // every stream of the caller
    EXPECT_EQ(get_host("/ftl0/out"), "out");

    // fclose of a standard stream closes its descriptor; the next is new.
    FILE* old_stdout = stdout_stream();
    EXPECT_EQ(fclose(old_stdout), 0);
    // Closing the old stream freed descriptor 1, so this open gets it and the next stdout_stream
    // call makes a stream on the new file.
    EXPECT_EQ(open("/ftl0/out2", 74), 1);
    fputs("again", stdout_stream());
    fflush(stdout_stream());
    EXPECT_EQ(get_host("/ftl0/out2"), "again");
  });
}

TEST_F(FilesTest, SetBufferingChangesWhenWritesGoOut) {
  run([&] {
    FILE* f = fopen("/ftl0/b", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fputs("held", f), 1);
    EXPECT_EQ(set_buffering(f, _IOLBF), 0);
    EXPECT_EQ(get_host("/ftl0/b"), "held");  // what it held went out first
    // The line feed sends this out without a flush, since the stream is now line buffered.
    EXPECT_EQ(fputs(" a line\n", f), 1);
    EXPECT_EQ(get_host("/ftl0/b"), "held a line\n");
    EXPECT_EQ(set_buffering(f, _IOFBF), 0);
    EXPECT_EQ(fputs("two\nlines\n", f), 1);
    EXPECT_EQ(get_host("/ftl0/b"), "held a line\n");  // held past its line feeds
    // Going to unbuffered writes out the two held lines first, so the '!' that follows lands
    // behind them.
    EXPECT_EQ(set_buffering(f, _IONBF), 0);
    EXPECT_EQ(fputc('!', f), '!');
    EXPECT_EQ(get_host("/ftl0/b"), "held a line\ntwo\nlines\n!");
    EXPECT_EQ(set_buffering(f, 7), EOF);
    EXPECT_EQ(set_buffering(nullptr, _IOFBF), EOF);
    EXPECT_EQ(fclose(f), 0);
  });
}

TEST_F(FilesTest, AStreamThatCannotWriteMarksTheError) {
  run([&] {
    put_host("/ftl0/ro", "x");
    FILE* f = fopen("/ftl0/ro", "r");
    // The refusal sets the error mark, which stays until clearerr; reading from a stream opened
    // for writing does the same below.
    EXPECT_EQ(fputc('y', f), EOF);
    EXPECT_EQ(ferror(f), 1);
    clearerr(f);
    EXPECT_EQ(ferror(f), 0);
    fclose(f);
    FILE* w = fopen("/ftl0/wo", "w");
    EXPECT_EQ(fgetc(w), EOF);
    EXPECT_EQ(ferror(w), 1);
    fclose(w);
    EXPECT_EQ(get_host("/ftl0/ro"), "x");
  });
}

}  // namespace
}  // namespace ose::files_test
