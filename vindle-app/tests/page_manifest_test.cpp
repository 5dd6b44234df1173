// The page manifest: what it accepts, what it refuses, and how sources join.

#include <fstream>

#include <gtest/gtest.h>

#include "frontend/page_manifest.hpp"
#include "vindle_testing/temp_folder.hpp"

using namespace vindle::frontend;
using vindle_test::TempFolder;

TEST(PageManifest, ReadsFilesSourcesAndStubsInOrder) {
  // Comment, blank line, carriage return, tab indent and trailing spaces must all vanish from the
  // result: the line with the tab and two trailing spaces has to come out as plain
  // "src/app/later.js".
  auto read = read_page_manifest(
      "# comment\n"
      "index.html:\n"
      "  index.html\n"
      "\n"
      "app.js:\r\n"
      "  src/app/core.js\n"
      "\tsrc/app/later.js  \n"
      "icons/logo.svg:\n"
      "  icons/logo.svg\n"
      "stub: renderEasy\n");
  ASSERT_TRUE(read) << read.error();
  const PageManifest& m = read.value();
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[1].served, "app.js");
  EXPECT_EQ(m.files[1].sources, (std::vector<std::string>{"src/app/core.js", "src/app/later.js"}));
  EXPECT_EQ(m.files[2].served, "icons/logo.svg");
  EXPECT_EQ(m.stubs, std::vector<std::string>{"renderEasy"});
}

TEST(PageManifest, RefusesWhatWouldServeTheWrongBytes) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a.js:\n  a.js\na.js:\n  b.js\n", "manifest line 3: two files are served as \"a.js\""},
      {"a.js:\n  x.js\nb.js:\n  x.js\n", "manifest line 4: source \"x.js\" listed twice"},
      {"  a.js\n", "manifest line 1: a source before any served file"},
      {"a.js:\nb.js:\n  b.js\n", "manifest: \"a.js\" has no sources"},
      {"a.js\n", "manifest line 1: expected a served file name ending with ':'"},
      {"/a.js:\n  a.js\n", "manifest line 1: served name \"/a.js\" is not a plain path"},
      {"a.js:\n  ../secret.js\n", "manifest line 2: source \"../secret.js\" is not a plain path"},
      {"a.js:\n  src//a.js\n", "manifest line 2: source \"src//a.js\" is not a plain path"},
      {"stub:\n", "manifest line 1: a stub line without a name"},
  };
  for (const Case& c : cases) {
    auto read = read_page_manifest(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST(PageManifest, JoinsSourcesByteForByteAndRefusesARunOnLine) {
  TempFolder folder;
  const std::filesystem::path dir = folder.path();
  // The stream is a temporary, closed at the end of the statement, so the text is written out
  // before join_page_file reads it.
  const auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
  write("a.js", "'use strict';\n// a\n");
  write("b.js", "// b, no line break at the end");
  write("c.js", "const c = 1;\n");

  // b.js may lack its final line break here because it comes last and nothing can run on into its
  // comment.
  auto joined = join_page_file(PageFile{"app.js", {"a.js", "c.js", "b.js"}}, dir);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined.value(), "'use strict';\n// a\nconst c = 1;\n// b, no line break at the end");

  // With b.js first, its open "//" comment would swallow "const c = 1;". The join must refuse, not
  // add a line break, since sources are joined byte for byte.
  auto run_on = join_page_file(PageFile{"app.js", {"b.js", "c.js"}}, dir);
  ASSERT_FALSE(run_on);
  EXPECT_EQ(run_on.error(), "b.js must end with a line break: c.js follows it in app.js");

  auto missing = join_page_file(PageFile{"app.js", {"gone.js"}}, dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot read " + (dir / "gone.js").string());
}
