// The board list of a fleet upload: the forms of one entry, and a --hosts file's lines.
#include "cli/fleet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

struct AddressCase {
  std::string text;
  std::string host;  // "" when the entry is refused
  int port;
};

TEST(BoardList, EntryForms) {
  const AddressCase cases[] = {
      {"10.0.0.7", "10.0.0.7", 23},
      {"10.0.0.7:2323", "10.0.0.7", 2323},
      {"board-3", "board-3", 23},
      {"[::1]:2300", "::1", 2300},
      {"[fe80::1]", "fe80::1", 23},
      {"::1", "::1", 23},
      {"10.0.0.7:0", "", 0},
      {"10.0.0.7:65536", "", 0},
      {"10.0.0.7:", "", 0},
      {":23", "", 0},
      {"[::1", "", 0},
      {"[::1]x", "", 0},
      {"10.0.0.7 10.0.0.8", "", 0},
      {"ee80::,[host]", "", 0},
      {"[[::1]]:5", "", 0},
      {"[a[b]:5", "", 0},
      {"a]:5", "", 0},
      {"[\r]:5", "", 0},
      {"a\x01b", "", 0},
      {"[a\x7f]", "", 0},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.host.empty()) {
      EXPECT_THROW(ParseBoardAddress(c.text, 23, "--host"), EUsage);
      continue;
    }
    const BoardAddress b = ParseBoardAddress(c.text, 23, "--host");
    EXPECT_EQ(b.host, c.host);
    EXPECT_EQ(b.port, c.port);
    // The name shown reads back to the same board.
    const BoardAddress again = ParseBoardAddress(b.Name(), 80, "--host");
    EXPECT_EQ(again.host, b.host);
    EXPECT_EQ(again.port, b.port);
  }
  EXPECT_EQ(ParseBoardAddress("::1", 23, "x").Name(), "[::1]:23");
  EXPECT_EQ(ParseBoardAddress("h:7", 23, "x").Name(), "h:7");
}

TEST(BoardList, CommentsBlankLinesAndSpacesAreLeftOut) {
  const std::vector<BoardAddress> boards =
      ParseBoardList("# workshop\r\n\r\n  a:1  \r\n\t\nb # bench 2\n#c:3\nd:4", 23, "f");
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].Name(), "a:1");
  EXPECT_EQ(boards[1].Name(), "b:23");
  EXPECT_EQ(boards[2].Name(), "d:4");
}

TEST(BoardList, LinesEndWithLfCrLfOrALoneCr) {
  const std::vector<BoardAddress> boards = ParseBoardList("a:1\rb:2\r\nc:3\n\rd:4\r", 23, "f");
  ASSERT_EQ(boards.size(), 4u);
  EXPECT_EQ(boards[0].Name(), "a:1");
  EXPECT_EQ(boards[1].Name(), "b:2");
  EXPECT_EQ(boards[2].Name(), "c:3");
  EXPECT_EQ(boards[3].Name(), "d:4");
  try {
    ParseBoardList("a\r\rb:0\n", 23, "list.txt");
    ADD_FAILURE() << "no error";
  } catch (const EUsage& e) {
    EXPECT_EQ(std::string(e.what()).rfind("list.txt:3: ", 0), 0u) << e.what();
  }
}

TEST(BoardList, ErrorsNameTheFileAndTheLine) {
  try {
    ParseBoardList("a\n\nb:99999\n", 23, "list.txt");
    ADD_FAILURE() << "no error";
  } catch (const EUsage& e) {
    EXPECT_EQ(std::string(e.what()),
              "list.txt:3: the port must lie between 1 and 65535, not '99999'");
  }
  EXPECT_THROW(ParseBoardList("# only a comment\n", 23, "f"), EUsage);
  EXPECT_THROW(ReadBoardList("/nonexistent/boards.txt", 23), EUsage);
}

}  // namespace
