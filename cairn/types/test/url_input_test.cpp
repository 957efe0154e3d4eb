// The file-reference input type: which paths name a file, what the field
// carries, when the file is read, and how values share, order and decode.
#include "types/url_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loadmod/heap.h"
#include "smdb/registry.h"
#include "type_support.h"
#include "volume_kernel.h"

namespace cairn {
namespace {

using test::any_iterator;
using test::bytes_of;
using test::in_volumes;
using test::put_file;

smdb_type& url_type = smdb_type_URLInput_instance;

std::string encoded(const URLInput& v) { return bytes_of(url_type.toSignal(&v, any_iterator())); }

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
  std::string image;    // the saved-configuration and signal form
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
      URLInput v;
      ASSERT_EQ(url_type.fromString(&v, c.text), c.ok);
      if (!c.ok) {
        EXPECT_EQ(v.path(), nullptr);
        continue;
      }
      EXPECT_EQ(url_type.toString(&v, nullptr), c.printed);
      EXPECT_EQ(bytes_of(url_type.toCDB(&v, any_iterator())), c.image);
      EXPECT_EQ(encoded(v), c.image);
      EXPECT_EQ(bytes_of(url_type.toBytes(&v)), c.image);
    }
  });
}

TEST(UrlInput, ReadsTheFileAtTheFirstEncodingAndKeepsWhatItRead) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/k", "old");
    URLInput v;
    ASSERT_TRUE(v.setURL("/ftl0/k"));
    put_file(root, "/ftl0/k", "new");
    EXPECT_EQ(encoded(v), "new") << "not read while parsing";
    put_file(root, "/ftl0/k", "newer");
    EXPECT_EQ(encoded(v), "new");
    EXPECT_TRUE(v.read());

    URLInput gone;
    ASSERT_TRUE(gone.setURL("/ftl0/k"));
    std::filesystem::remove(root + "/ftl0/k");
    EXPECT_FALSE(gone.read());
    EXPECT_EQ(url_type.toSignal(&gone, any_iterator()).length, 0u) << "travels empty";
    put_file(root, "/ftl0/k", std::string(URLInput::kMaxContent + 1, 'x'));
    EXPECT_EQ(url_type.toSignal(&gone, any_iterator()).length, 0u) << "grew beyond the limit";
    EXPECT_FALSE(URLInput().read()) << "no name";
  });
}

TEST(UrlInput, ARefusedTextOrExhaustedMemoryLeavesTheValue) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/a", "A");
    put_file(root, "/ftl0/b", "B");
    URLInput v;
    ASSERT_TRUE(url_type.fromString(&v, "/ftl0/a"));
    EXPECT_FALSE(url_type.fromString(&v, "/ftl0/none"));
    loadmod::heap_inject_exhaustion(1);
    EXPECT_FALSE(url_type.fromString(&v, "/ftl0/b"));
    loadmod::heap_inject_exhaustion(1);
    EXPECT_FALSE(v.read()) << "no memory for the content";
    loadmod::heap_inject_exhaustion(1);
    const unsigned char byte = 'Z';
    EXPECT_FALSE(url_type.fromBytes(&v, smdb_bytes(&byte, 1, false)));
    loadmod::heap_inject_exhaustion(0);
    EXPECT_EQ(url_type.toString(&v, nullptr), "/ftl0/a");
    EXPECT_EQ(encoded(v), "A");
  });
}

TEST(UrlInput, ADecodedValueHasNoNameAndEncodesItsBytesAgain) {
  in_volumes([](const std::string&) {
    URLInput v;
    const std::string bytes("\x00\x01\xfe", 3);
    const smdb_bytes b(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), false);
    ASSERT_TRUE(url_type.fromSignal(&v, b, any_iterator()));
    EXPECT_EQ(url_type.toString(&v, nullptr), "");
    EXPECT_EQ(encoded(v), bytes);
    EXPECT_NE(url_type.toSignal(&v, any_iterator()).data, b.data) << "the value holds a copy";

    URLInput empty;
    ASSERT_TRUE(url_type.fromCDB(&empty, smdb_bytes::nullBytes_, any_iterator()));
    EXPECT_TRUE(empty.read()) << "empty content is content";

    // The content's length field has 16 bits: a longer value is refused.
    const std::string big(65536, 'b');
    EXPECT_FALSE(url_type.fromBytes(&v, smdb_bytes(reinterpret_cast<const unsigned char*>(big.data()), 65536, false)));
    EXPECT_EQ(encoded(v), bytes);
    EXPECT_TRUE(url_type.fromBytes(&v, smdb_bytes(reinterpret_cast<const unsigned char*>(big.data()), 65535, false)));
    EXPECT_EQ(encoded(v).size(), 65535u);
  });
}

TEST(UrlInput, ValuesCompareByContentWhateverTheirPaths) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/one", "same");
    put_file(root, "/ram/two", "same");
    URLInput one, two, none, low, high, prefix;
    ASSERT_TRUE(one.setURL("/ftl0/one"));
    ASSERT_TRUE(two.setURL("file:/ram/two"));
    EXPECT_TRUE(url_type.equal(&one, &none)) << "neither is read yet";
    one.read();
    two.read();
    EXPECT_TRUE(url_type.equal(&one, &two));
    EXPECT_FALSE(url_type.less(&one, &two));

    auto set = [](URLInput& v, const std::string& s) {
      ASSERT_TRUE(v.fromBytes(smdb_bytes(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), false)));
    };
    set(low, "\x01");
    set(high, "\x80");
    set(prefix, std::string("\x80\x00", 2));
    EXPECT_TRUE(url_type.less(&none, &low)) << "no content sorts first";
    EXPECT_FALSE(url_type.less(&low, &none));
    EXPECT_FALSE(url_type.less(&none, &none));
    EXPECT_TRUE(url_type.equal(&none, &none));
    EXPECT_TRUE(url_type.less(&low, &high)) << "bytes are unsigned";
    EXPECT_TRUE(url_type.less(&high, &prefix)) << "a proper prefix first";
    EXPECT_FALSE(url_type.equal(&high, &prefix));
  });
}

TEST(UrlInput, CopiesShareTheRecordsAndOutliveTheOriginal) {
  in_volumes([](const std::string& root) {
    put_file(root, "/ftl0/k", "K");
    alignas(URLInput) unsigned char original[sizeof(URLInput)];
    alignas(URLInput) unsigned char copy[sizeof(URLInput)];
    url_type.construct_value(original);
    ASSERT_TRUE(url_type.fromString(original, "/ftl0/k"));
    EXPECT_EQ(encoded(*reinterpret_cast<URLInput*>(original)), "K");
    url_type.copy_constructor(copy, original);
    url_type.destroy_value(original);
    EXPECT_EQ(url_type.toString(copy, nullptr), "/ftl0/k");
    EXPECT_EQ(encoded(*reinterpret_cast<URLInput*>(copy)), "K");

    URLInput assigned;
    url_type.copy(copy, &assigned);
    url_type.copy(&assigned, &assigned);
    url_type.destroy_value(copy);
    EXPECT_EQ(url_type.toString(&assigned, nullptr), "/ftl0/k");
    EXPECT_EQ(encoded(assigned), "K");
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
