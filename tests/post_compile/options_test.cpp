// Options and names of the post-compile utility.
#include <gtest/gtest.h>

#include "post_compile.h"

namespace zobrin {
namespace {

TEST(Options, PrefixesLaterOverridesAndUnknownIgnored) {
  // The second -file= replaces the first, while "file=c" lacks the dash and is ignored. An option
  // with nothing after the equals sign still sets its have_ flag.
  PostCompileOptions o = parse_options(
      {"-file=a", "-path=/p", "-unknown", "-file=b", "-tools=", "-rebooted", "file=c"});
  EXPECT_TRUE(o.have_file);
  EXPECT_EQ(o.file, "b");
  EXPECT_TRUE(o.have_path);
  EXPECT_EQ(o.path, "/p");
  EXPECT_TRUE(o.have_tools);  // empty counts as present
  EXPECT_EQ(o.tools, "");
  EXPECT_TRUE(o.reboot);

  // Assigning a new result shows that nothing carries over from the first parse. Options are
  // case-sensitive and take exactly one dash.
  o = parse_options({"-path=/p", "-Reboot", "--file=x"});
  EXPECT_FALSE(o.have_file);
  EXPECT_FALSE(o.have_tools);
  EXPECT_FALSE(o.reboot);
}

TEST(StripQuotes, RemovesOneEnclosingPair) {
  struct Case {
    const char* in;
    const char* out;
  };
  // At least one character must remain between the quotes: two quotes alone stay as they are,
  // while three lose the outer pair and leave one.
  for (Case c : {Case{"\"/a b\"", "/a b"}, Case{"\"\"", "\"\""}, Case{"\"x\"", "x"},
                 Case{"\"\"\"", "\""}, Case{"\"\"x\"\"", "\"x\""}, Case{"\"half", "\"half"},
                 Case{"half\"", "half\""}, Case{"", ""}, Case{"plain", "plain"}})
    EXPECT_EQ(strip_quotes(c.in), c.out) << c.in;
}

TEST(SameDirectory, OneTrailingSeparatorIgnored) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Either slash counts as a trailing separator and just one is dropped, so "/b//" becomes "/b/"
  // and differs from "/b". Paths that are empty, or empty once stripped, never match, even with
  // themselves.
  for (Case c : {Case{"/home/u/build", "/home/u/build/", true}, Case{"C:\\b\\", "C:\\b", true},
                 Case{"/b/", "/b\\", true}, Case{"/b", "/b", true}, Case{"/b//", "/b", false},
                 Case{"/B", "/b", false}, Case{"/", "/", false}, Case{"", "", false},
                 Case{"/b", "/bc", false}})
    EXPECT_EQ(same_directory(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(ToolPath, JoinsUnlessTheSeparatorIsThere) {
  EXPECT_EQ(tool_path("/opt/z", "zobrin", '/', ""), "/opt/z/zobrin");
  EXPECT_EQ(tool_path("/opt/z/", "zobrin_reboot", '/', ""), "/opt/z/zobrin_reboot");
  EXPECT_EQ(tool_path("C:\\z\\", "zobrin_reboot", '\\', ".exe"), "C:\\z\\zobrin_reboot.exe");
  // Only the platform's own separator counts.
  EXPECT_EQ(tool_path("C:\\z/", "zobrin", '\\', ".exe"), "C:\\z/\\zobrin.exe");
  EXPECT_EQ(make_launch_host()->path_separator(), '/');
  EXPECT_STREQ(make_launch_host()->program_suffix(), "");
}

TEST(QuoteWindowsArgument, ReadBackAsOneArgument) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Backslashes are doubled only where a quote follows, including the closing quote that gets
  // added, so a trailing one becomes two. Elsewhere they stay single, and text without blanks,
  // tabs or quotes is left bare. An empty argument needs a pair of quotes to exist at all.
  for (Case c :
       {Case{"C:\\z\\zobrin_reboot.exe", "C:\\z\\zobrin_reboot.exe"},
        Case{"C:\\Program Files\\z\\r.exe", "\"C:\\Program Files\\z\\r.exe\""},
        Case{"C:\\tools dir -v x\\", "\"C:\\tools dir -v x\\\\\""}, Case{"a\"b", "\"a\\\"b\""},
        Case{"a\\\"b", "\"a\\\\\\\"b\""}, Case{"a\\\\b c", "\"a\\\\b c\""},
        Case{"tab\there", "\"tab\there\""}, Case{"", "\"\""}})
    EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zobrin
