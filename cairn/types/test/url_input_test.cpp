// The file-reference input type: which paths name a file, what the field
// carries, when the file is read, and how values share, order and decode.
#include "cairn/types/url_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loadmod/heap/heap.h"
#include "cairn/smdb/registry.h"
#include "value_fixture.h"
#include "volume_kernel.h"

namespace cairn {
namespace {

using test::any_iterator;
using test::Bytes;
using test::in_volumes;
using test::put_file;
using test::Value;

smdb_type& url_type = smdb_type_URLInput_instance;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes encoded(const URLInput& v) { return test::bytesOf(url_type.toSignal(&v, any_iterator)); }

// The files every case sees: the box root holds a file outside the volumes
// too, which no path may reach.
void put_files(const std::string& root) {
  put_file(root, "/ftl0/key.pem", "\x01KEY\xff");
  put_file(root, "/ftl0/certs/site.crt", "CERT");
  put_file(root, "/ram/tmp.key", "RAM");
  put_file(root, "/ftl0/empty", "");
  put_file(root, "/ftl0/max", std::string(URLInput::kMaxContent, 'm'));
  put_file(root, "/ftl0/over", std::string(URLInput::kMaxContent + 1, 'o'));
  put_file(root, "/secret", "OUTSIDE");
  std::filesystem::create_directories(root + "/ftl0/dir");
  std::filesystem::create_symlink(root + "/secret", root + "/ftl0/link-out");
  std::filesystem::create_symlink("key.pem", root + "/ftl0/link-in");
}

struct UrlCase {
  const char* text;
  bool ok;
  const char* printed;  // after a successful parse
  std::string image;    // the byte, saved-configuration and signal form
};

const UrlCase kUrlCases[] = {
    {"/ftl0/key.pem", true, "/ftl0/key.pem", "\x01KEY\xff"},
    {"file:/ftl0/key.pem", true, "/ftl0/key.pem", "\x01KEY\xff"},
    {"key.pem", true, "key.pem", "\x01KEY\xff"},  // the working directory is /ftl0
    {"file:certs/site.crt", true, "certs/site.crt", "CERT"},
    {"/ram/tmp.key", true, "/ram/tmp.key", "RAM"},
    {"/ftl0/link-in", true, "/ftl0/link-in", "\x01KEY\xff"},
    {"/ftl0/empty", true, "/ftl0/empty", ""},
    {"/ftl0/max", true, "/ftl0/max", std::string(URLInput::kMaxContent, 'm')},
    {"/ftl0/over", false, "", ""},
    {"/ftl0/dir", false, "", ""},
    {"/ftl0/missing", false, "", ""},
    {"FILE:/ftl0/key.pem", false, "", ""},
    {"file:", false, "", ""},
    {"", false, "", ""},
    {"/ftl0", false, "", ""},
    {"/null", false, "", ""},
    {"/tty", false, "", ""},
    // Nothing outside the volumes is read.
    {"/secret", false, "", ""},
    {"/ftl0/../secret", false, "", ""},
    {"../secret", false, "", ""},
    {"/ftl0/link-out", false, "", ""},
    {"/etc/hostname", false, "", ""},
    {"file:/etc/hostname", false, "", ""},
};

TEST(UrlInput, ParsesPrintsAndEncodesTheFilesOfTheVolumesOnly) {
  in_volumes([](const std::string& root) {
    put_files(root);
    for (const UrlCase& c : kUrlCases) {
      SCOPED_TRACE(c.text);
      Value v(url_type, c.text);
      ASSERT_EQ(v.parsed(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(v.text(), "");
        continue;
      }
      EXPECT_EQ(v.text(), c.printed);
      EXPECT_EQ(v.cdb(), bytes(c.image));
      EXPECT_EQ(v.signal(), bytes(c.image));
      EXPECT_EQ(v.bytes(), bytes(c.image));
    }
  });
}

TEST(UrlInput, TheBoxsSecretStoresAreRefusedHoweverTheyAreNamed) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/shellAccount", "shellAccountName \"maint\"\n");
    put_file(root, "/ftl0/config/cdb.dat", "SAVED");
    put_file(root, "/ftl0/config/cdb.bak", "SAVED");
    put_file(root, "/ftl0/cdb.tmp", "SAVED");
    put_file(root, "/ftl0/config/cdb.dat.corrupt", "SAVED");
    put_file(root, "/ftl0/notes", "free to read");
    std::filesystem::create_symlink("shellAccount", root + "/ftl0/account-link");
    std::filesystem::create_symlink("config", root + "/ftl0/config-link");
    std::filesystem::create_hard_link(root + "/ftl0/shellAccount", root + "/ftl0/usr-copy");
    const char* const refused[] = {
        "/ftl0/shellAccount",
        "file:/ftl0/shellAccount",
        "shellAccount",
        "./shellAccount",
        "/ftl0//shellAccount",
        "/ftl0/./shellAccount",
        "/ftl0/config/../shellAccount",
        "//ftl0///config//cdb.dat",
        "/ftl0/account-link",
        "/ftl0/config-link/cdb.dat",
        "/ftl0/usr-copy",
        "/ftl0/config/cdb.bak",
        "/ftl0/cdb.tmp",
        "config/cdb.dat.corrupt",
        // Another case is another file here (and the same file, so refused,
        // on a volume that ignores case); "/FTL0" is no volume.
        "/ftl0/SHELLACCOUNT",
        "/FTL0/shellAccount",
    };
    for (const char* path : refused) {
      URLInput v;
      EXPECT_FALSE(v.setURL(path)) << path;
      EXPECT_EQ(v.path(), nullptr) << path;
    }
    URLInput notes;
    EXPECT_TRUE(notes.setURL("/ftl0/notes"));

    // The key manager's box secret and export key, however they are named.
    put_file(root, "/ftl0/tesseraBoxSecret", std::string(40, '\x07'));
    put_file(root, "/ftl0/tesseraExportKey", std::string(48, 'a'));
    std::filesystem::create_symlink("tesseraExportKey", root + "/ftl0/export-link");
    for (const char* path : {"/ftl0/tesseraBoxSecret", "file:/ftl0/tesseraBoxSecret", "tesseraBoxSecret",
                             "/ftl0/config/../tesseraBoxSecret", "//ftl0//./tesseraBoxSecret", "/ftl0/tesseraExportKey",
                             "file:tesseraExportKey", "./tesseraExportKey", "/ftl0/config-link/../tesseraExportKey",
                             "/ftl0/export-link"}) {
      URLInput v;
      EXPECT_FALSE(v.setURL(path)) << path;
    }

    // A name that comes to lead to a store between naming and reading
    // reads nothing.
    URLInput swapped;
    ASSERT_TRUE(swapped.setURL("/ftl0/notes"));
    std::filesystem::remove(root + "/ftl0/notes");
    std::filesystem::create_symlink("shellAccount", root + "/ftl0/notes");
    EXPECT_FALSE(swapped.read());
    EXPECT_EQ(encoded(swapped), Bytes{});
  });
}

TEST(UrlInput, ReadsTheFileAtTheFirstEncodingAndKeepsWhatItRead) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/k", "old");
    URLInput v;
    ASSERT_TRUE(v.setURL("/ftl0/k"));
    put_file(root, "/ftl0/k", "new");
    EXPECT_EQ(encoded(v), bytes("new")) << "not read while parsing";
    put_file(root, "/ftl0/k", "newer");
    EXPECT_EQ(encoded(v), bytes("new"));
    EXPECT_TRUE(v.read());

    URLInput gone;
    ASSERT_TRUE(gone.setURL("/ftl0/k"));
    std::filesystem::remove(root + "/ftl0/k");
    EXPECT_FALSE(gone.read());
    EXPECT_EQ(encoded(gone), Bytes{}) << "travels empty";
    put_file(root, "/ftl0/k", std::string(URLInput::kMaxContent + 1, 'x'));
    EXPECT_EQ(encoded(gone), Bytes{}) << "grew beyond the limit";
    EXPECT_FALSE(URLInput().read()) << "no name";
  });
}

TEST(UrlInput, ARefusedTextOrExhaustedMemoryLeavesTheValue) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/a", "A");
    put_file(root, "/ftl0/b", "B");
    Value v(url_type, "/ftl0/a");
    ASSERT_TRUE(v.parsed());
    EXPECT_FALSE(v.parse("/ftl0/none"));
    loadmod::heap_inject_exhaustion(1);
    EXPECT_FALSE(v.parse("/ftl0/b"));
    loadmod::heap_inject_exhaustion(1);
    EXPECT_EQ(v.signal(), Bytes{}) << "no memory for the content";
    loadmod::heap_inject_exhaustion(1);
    EXPECT_FALSE(v.fromBytes(bytes("Z")));
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(v.text(), "/ftl0/a");
    EXPECT_EQ(v.signal(), bytes("A"));
  });
}

TEST(UrlInput, ADecodedValueHasNoNameAndEncodesItsBytesAgain) {
  in_volumes([](const std::string&) {
    const Bytes image = test::hex("00 01 fe");
    Value v(url_type);
    ASSERT_TRUE(v.fromSignal(image));
    EXPECT_EQ(v.text(), "");
    EXPECT_EQ(v.signal(), image);
    EXPECT_EQ(v.cdb(), image);

    URLInput empty;
    ASSERT_TRUE(url_type.fromCDB(&empty, smdb_bytes::nullBytes_, any_iterator));
    EXPECT_TRUE(empty.read()) << "empty content is content";
    EXPECT_FALSE(url_type.equal(&empty, v.get()));

    // The content's length field has 16 bits: a longer value is refused.
    EXPECT_FALSE(v.fromBytes(Bytes(65536, 'b')));
    EXPECT_EQ(v.signal(), image);
    EXPECT_TRUE(v.fromBytes(Bytes(65535, 'b')));
    EXPECT_EQ(v.signal().size(), 65535u);
  });
}

TEST(UrlInput, ValuesCompareByContentWhateverTheirPaths) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/one", "same");
    put_file(root, "/ram/two", "same");
    Value one(url_type, "/ftl0/one"), two(url_type, "file:/ram/two"), none(url_type);
    EXPECT_TRUE(one == none) << "neither is read yet";
    one.signal();
    two.signal();
    EXPECT_TRUE(one == two);
    EXPECT_FALSE(one < two);

    Value low(url_type), high(url_type), prefix(url_type);
    ASSERT_TRUE(low.fromBytes(test::hex("01")));
    ASSERT_TRUE(high.fromBytes(test::hex("80")));
    ASSERT_TRUE(prefix.fromBytes(test::hex("80 00")));
    EXPECT_TRUE(none < low) << "no content sorts first";
    EXPECT_FALSE(low < none);
    EXPECT_FALSE(none < none);
    EXPECT_TRUE(none == none);
    EXPECT_TRUE(low < high) << "bytes are unsigned";
    EXPECT_TRUE(high < prefix) << "a proper prefix first";
    EXPECT_FALSE(high == prefix);
  });
}

TEST(UrlInput, CopiesShareTheRecordsAndOutliveTheOriginal) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/k", "K");
    alignas(URLInput) unsigned char original[sizeof(URLInput)];
    alignas(URLInput) unsigned char copy[sizeof(URLInput)];
    url_type.construct_value(original);
    ASSERT_TRUE(url_type.fromString(original, "/ftl0/k"));
    EXPECT_EQ(encoded(*reinterpret_cast<URLInput*>(original)), bytes("K"));
    url_type.copy_constructor(copy, original);
    url_type.destroy_value(original);
    EXPECT_EQ(url_type.toString(copy, nullptr), "/ftl0/k");
    EXPECT_EQ(encoded(*reinterpret_cast<URLInput*>(copy)), bytes("K"));

    URLInput assigned;
    url_type.copy(copy, &assigned);
    url_type.copy(&assigned, &assigned);
    url_type.destroy_value(copy);
    EXPECT_EQ(url_type.toString(&assigned, nullptr), "/ftl0/k");
    EXPECT_EQ(encoded(assigned), bytes("K"));
    url_type.setMinimum(&assigned);
    EXPECT_EQ(assigned.path(), nullptr);
    EXPECT_FALSE(assigned.read());
  });
}

TEST(UrlInput, IsRegisteredAsTheTableGivesIt) {
  EXPECT_EQ(cairn_types_registry.lookup("URLInput"), &url_type);
  EXPECT_STREQ(url_type.label(), "URLInput");
  EXPECT_EQ(url_type.width(), 40);
  EXPECT_FALSE(url_type.isChartable());
  double out = 0;
  URLInput a;
  EXPECT_FALSE(url_type.diff(&a, &a, out));
}

}  // namespace
}  // namespace cairn
