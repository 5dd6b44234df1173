// Reading a request within its bounds, whatever pieces the bytes arrive in.

#include <string>

#include "remote_test_support.hpp"

using vindle::remote::HttpRequest;
using vindle::remote::MAX_BODY_BYTES;
using vindle::remote::MAX_HEAD_BYTES;
using vindle::remote::MAX_HEADER_LINES;
using vindle::remote::RequestReader;
using Step = RequestReader::Step;
using Refusal = RequestReader::Refusal;

namespace {

// The lambda ignores the head and gives the same want_body answer for any request, so a test
// decides up front whether the body is read. A piece_size of 0 hands all the bytes over at once.
RequestReader read_all(std::string_view bytes, bool want_body, std::size_t piece_size = 0) {
  return vindle_test::read_request(bytes, [want_body](const HttpRequest&) { return want_body; }, piece_size);
}

// Each header has to bring its own line end, because the last "\r\n" added here is the blank line
// that closes the head. A header without one would swallow that blank line and leave the head
// open.
std::string head_with(std::string headers) { return "POST /api/action?t=1 HTTP/1.1\r\n" + headers + "\r\n"; }

}  // namespace

TEST(RequestReader, ReadsTheSameRequestWholeOrByteByByte) {
  // The two token headers differ in case and value, so the lookup by "X-TOKEN" shows both that
  // case is ignored and that the first one wins. Nine bytes follow the head, but the length claims
  // only five.
  const std::string bytes = head_with("Host: pc\r\nX-Token:  abc \r\nx-token: second\r\nContent-Length: 5\r\n") + "12345tail";
  // Pieces of 1 split every line end between its two bytes, and pieces of 7 cut through names,
  // values and the body, so parsing state has to survive from one piece to the next.
  for (std::size_t piece : {0, 1, 7}) {
    SCOPED_TRACE(piece);
    const RequestReader reader = read_all(bytes, true, piece);
    ASSERT_EQ(reader.step(), Step::Complete);
    const HttpRequest& request = reader.request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/action?t=1");
    EXPECT_EQ(request.path(), "/api/action");
    ASSERT_NE(request.header("X-TOKEN"), nullptr);
    EXPECT_EQ(*request.header("X-TOKEN"), "abc");  // the first one, trimmed
    EXPECT_EQ(request.header("Cookie"), nullptr);
    EXPECT_EQ(request.body, "12345");  // what lies beyond the length is not read
  }
}

TEST(RequestReader, BareLineFeedsAndLeadingBlankLinesAreAccepted) {
  // The last "\n\n" ends the header line and then the head. A header count of 1 shows that the
  // blank lines before the request line are not taken for headers.
  const RequestReader reader = read_all("\r\n\nGET / HTTP/1.0\nHost: pc\n\n", false);
  ASSERT_EQ(reader.step(), Step::Complete);
  EXPECT_EQ(reader.request().method, "GET");
  EXPECT_EQ(reader.request().headers.size(), 1u);
}

TEST(RequestReader, AnUnwantedBodyIsLeftUnread) {
  const RequestReader reader = read_all(head_with("Content-Length: 5\r\n") + "12345", false);
  ASSERT_EQ(reader.step(), Step::Complete);
  EXPECT_EQ(reader.request().body, "");
}

// A body cut at the limit would be read as another, shorter one: a longer wanted body is
// refused before any of it is read, however much of it is sent.
TEST(RequestReader, AWantedBodyBeyondItsLimitIsRefusedUnread) {
  const std::string action = R"({"type":"audio","on":true})";
  // The action is 26 bytes and the rest is spaces, so this body is 26 bytes over the limit. Its
  // first MAX_BODY_BYTES bytes would still parse as the whole action, which is why cutting it
  // would go unnoticed.
  const std::string padded = action + std::string(MAX_BODY_BYTES, ' ');
  struct Case {
    std::string bytes;
    bool want_body;
    Step step;
    std::size_t body_size;
  };
  // A body of exactly the limit is taken. The third case sends no more than the limit and is still
  // refused, so it is the declared length that decides and not the bytes received. The same length
  // on an unwanted body does no harm.
  const Case cases[] = {
      {head_with(fmt::format("Content-Length: {}\r\n", MAX_BODY_BYTES)) + std::string(MAX_BODY_BYTES, ' '), true,
       Step::Complete, MAX_BODY_BYTES},
      {head_with(fmt::format("Content-Length: {}\r\n", padded.size())) + padded, true, Step::Refused, 0},
      {head_with("Content-Length: 1000000000\r\n") + padded.substr(0, MAX_BODY_BYTES), true, Step::Refused, 0},
      {head_with("Content-Length: 1000000000\r\n") + padded, false, Step::Complete, 0},
  };
  for (const Case& c : cases) {
    // Sixty characters keep the padding out of a failure message and still show the length: the
    // request line takes 31, "Content-Length: " 16 and the longest number 10, which makes 57.
    SCOPED_TRACE(c.bytes.substr(0, 60));
    const RequestReader reader = read_all(c.bytes, c.want_body, 4096);
    ASSERT_EQ(reader.step(), c.step);
    if (c.step == Step::Refused) {
      EXPECT_EQ(reader.refusal(), Refusal::TooLarge);
    }
    EXPECT_EQ(reader.request().body.size(), c.body_size);
  }
}

TEST(RequestReader, WaitsForTheWholeHeadAndBody) {
  EXPECT_EQ(read_all("GET / HTTP/1.1\r\nHost: pc\r\n", false).step(), Step::Head);
  const RequestReader reader = read_all(head_with("Content-Length: 10\r\n") + "12345", true);
  EXPECT_EQ(reader.step(), Step::Body);
  // Ten bytes were declared and five have arrived, so the reader has room for the other five and
  // no more.
  EXPECT_EQ(reader.room(), 5u);
}

TEST(RequestReader, NotesExpectContinue) {
  // No body bytes are sent here, so the flag is known from the head alone, while a client that
  // waits for the go-ahead is still holding its body back. The value is matched without regard to
  // case.
  EXPECT_TRUE(read_all(head_with("Expect: 100-Continue\r\nContent-Length: 2\r\n"), true).expects_continue());
  EXPECT_FALSE(read_all(head_with("Expect: something\r\nContent-Length: 2\r\n"), true).expects_continue());
}

TEST(RequestReader, RefusesWhatItCannotRead) {
  const std::string long_value(MAX_HEAD_BYTES, 'a');
  std::string many_lines;
  // The loop runs to MAX_HEADER_LINES inclusive, which makes one line too many. The lines are
  // short and their names differ, so neither a long value nor a repeated name is being tested.
  for (std::size_t k = 0; k <= MAX_HEADER_LINES; ++k) many_lines += "A" + std::to_string(k) + ": b\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    Refusal refusal;
  };
  // Faults in the head's own form give BadRequest, while a well-formed head whose body length
  // can't be relied on gives UnreadableBody. Even two equal lengths are refused. The NUL case
  // passes its size, 11, because a string built from the bare literal would end at the NUL. The
  // last length is above 18446744073709551615, the largest 64-bit value.
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", Refusal::BadRequest},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", Refusal::BadRequest},
      {"method not a token", "G(T / HTTP/1.1\r\n\r\n", Refusal::BadRequest},
      {"other version", "GET / HTTP/2.0\r\n\r\n", Refusal::BadRequest},
      {"control in target", "GET /\x01 HTTP/1.1\r\n\r\n", Refusal::BadRequest},
      {"byte beyond ASCII in target", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", Refusal::BadRequest},
      {"no colon", head_with("Host pc\r\n"), Refusal::BadRequest},
      {"space before colon", head_with("Host : pc\r\n"), Refusal::BadRequest},
      {"folded line", head_with("Host: pc\r\n continued\r\n"), Refusal::BadRequest},
      {"NUL in value", head_with(std::string("Host: p\0c\r\n", 11)), Refusal::BadRequest},
      {"head too long", head_with("Host: " + long_value + "\r\n"), Refusal::BadRequest},
      {"head never ends", "GET / HTTP/1.1\r\nHost: " + long_value, Refusal::BadRequest},
      {"too many header lines", head_with(many_lines), Refusal::BadRequest},
      {"chunked body", head_with("Transfer-Encoding: chunked\r\n"), Refusal::UnreadableBody},
      {"length not a number", head_with("Content-Length: abc\r\n"), Refusal::UnreadableBody},
      {"negative length", head_with("Content-Length: -1\r\n"), Refusal::UnreadableBody},
      {"signed length", head_with("Content-Length: +5\r\n"), Refusal::UnreadableBody},
      {"list of lengths", head_with("Content-Length: 5, 5\r\n"), Refusal::UnreadableBody},
      {"two lengths", head_with("Content-Length: 5\r\nContent-Length: 5\r\n"), Refusal::UnreadableBody},
      {"length beyond 64 bits", head_with("Content-Length: 99999999999999999999\r\n"), Refusal::UnreadableBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RequestReader reader = read_all(c.bytes, true, 100);
    ASSERT_EQ(reader.step(), Step::Refused);
    EXPECT_EQ(reader.refusal(), c.refusal);
  }
}

TEST(RequestReader, TakesHeadsUpToItsBounds) {
  std::string lines;
  for (std::size_t k = 0; k < MAX_HEADER_LINES; ++k) lines += "A" + std::to_string(k) + ": b\r\n";
  EXPECT_EQ(read_all(head_with(lines), false).step(), Step::Complete);

  std::string exact = head_with("Host: \r\n");
  // The last four bytes are the header's line end and the blank line, so the filler goes in just
  // before them, into the Host value. The request line and both line ends therefore count towards
  // the bound.
  exact.insert(exact.size() - 4, MAX_HEAD_BYTES - exact.size(), 'a');
  ASSERT_EQ(exact.size(), MAX_HEAD_BYTES);
  EXPECT_EQ(read_all(exact, false, 512).step(), Step::Complete);
  // One more byte in the same place tips the head over the bound, so the limit itself is still
  // allowed.
  exact.insert(exact.size() - 4, "a");
  EXPECT_EQ(read_all(exact, false, 512).step(), Step::Refused);
}
