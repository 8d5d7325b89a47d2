/*
 * Exercises http_client's send and the request helpers (bearer header, JSON body, file sink and
 * progress wrapper) against the fake services and, in one case, a plain httplib server. Each test
 * builds an HttpRequest, sets its method, headers, timeouts, body limit, body callback or address
 * policy, and sends it. It then checks the HttpResult fields answered, status, error and success
 * together with what the server logged. Refusals such as bad headers, unsafe redirects and policy
 * rejections are expected to leave answered false and to reach no server.
 */
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_test_support.hpp"

using namespace corvane;
using namespace corvane::test;
using fakes::FakeAnswer;

namespace {

// Sets only the URL and leaves every other HttpRequest field at its default; the tests script GET
// answers for requests built this way.
HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

// A plain token becomes a single "Authorization: Bearer ..." header. CR/LF, other control bytes,
// tab, space, a non-ASCII byte, NUL and DEL are each refused, and the error text never echoes the
// token.
TEST(WithBearer, SetsTheHeaderAndRefusesUnsendableTokens) {
  auto ok = with_bearer(get("http://127.0.0.1/"), "cvr_abc.DEF-123");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->headers.size(), 1u);
  EXPECT_EQ(ok->headers[0].first, "Authorization");
  EXPECT_EQ(ok->headers[0].second, "Bearer cvr_abc.DEF-123");

  // std::string("cvr_a\0b", 7) passes an explicit length so the NUL and the 'b' after it stay in
  // the string.
  for (std::string bad : {std::string("cvr_a\r\nX-Injected: 1"), std::string("cvr_a\nb"), std::string("cvr_\x01"),
                          std::string("cvr_a\tb"), std::string("cvr_a b"), std::string("cvr_\xC3\xA9"),
                          std::string("cvr_a\0b", 7), std::string("cvr_\x7f")}) {
    auto r = with_bearer(get("http://127.0.0.1/"), bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().find("cvr_"), std::string::npos) << "the token must not reach the error text";
  }
}

// A CRLF in a header value could add a forged header, so send refuses before connecting: answered
// is false, error is set and the fake logs no request at all.
TEST_F(ApiTest, HeaderValuesWithLineBreaksAreNeverSent) {
  HttpRequest r = get(fake.base_url() + "/x");
  r.headers.emplace_back("X-Note", "a\r\nAuthorization: Bearer stolen");
  auto out = http_client(short_timeouts()).send(r);
  EXPECT_FALSE(out.answered);
  EXPECT_FALSE(out.error.empty());
  EXPECT_TRUE(fake.requests().empty());
}

// The bearer header must reach the first host but not a redirect target on another origin. A 307
// back to the same base keeps the header.
TEST_F(ApiTest, BearerIsNotForwardedToAnotherHostOnRedirect) {
  fakes::FakeServices other;
  // "localhost" and another port: a different origin for curl.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/landing";
  fake.script("GET", "/away", FakeAnswer::redirect(302, elsewhere));
  fake.script("GET", "/here", FakeAnswer::redirect(307, fake.base_url() + "/landing"));
  fake.script("GET", "/landing", FakeAnswer::json(200, Json{{"at", "same"}}));
  other.script("GET", "/landing", FakeAnswer::json(200, Json{{"at", "other"}}));

  auto away = with_bearer(get(fake.base_url() + "/away"), "cvr_secret");
  ASSERT_TRUE(away.ok());
  auto r1 = http_client(short_timeouts()).send(*away);
  ASSERT_TRUE(r1.success()) << r1.error;
  EXPECT_EQ(r1.body, R"({"at":"other"})");
  // The other server received the redirected request exactly once, with no authorization header,
  // while the original /away request did carry it.
  auto there = other.requests_to("/landing");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].header("authorization"));
  EXPECT_EQ(fake.requests_to("/away")[0].header("authorization"), "Bearer cvr_secret");

  auto here = with_bearer(get(fake.base_url() + "/here"), "cvr_secret");
  auto r2 = http_client(short_timeouts()).send(*here);
  ASSERT_TRUE(r2.success()) << r2.error;
  EXPECT_EQ(fake.requests_to("/landing")[0].header("authorization"), "Bearer cvr_secret");
}

// A redirect to a non-http scheme is refused rather than followed, and a self-redirect stops after
// a bounded number of hops with answered false.
TEST_F(ApiTest, RedirectsStayOnHttpAndAreBounded) {
  fake.script("GET", "/file", FakeAnswer::redirect(302, "file:///etc/passwd"));
  auto to_file = http_client(short_timeouts()).send(get(fake.base_url() + "/file"));
  EXPECT_FALSE(to_file.answered);
  EXPECT_FALSE(to_file.error.empty());

  fake.script("GET", "/loop", FakeAnswer::redirect(302, fake.base_url() + "/loop"));
  auto loop = http_client(short_timeouts()).send(get(fake.base_url() + "/loop"));
  EXPECT_FALSE(loop.answered);
  EXPECT_EQ(fake.requests_to("/loop").size(), 11u);  // the request and ten redirects
}

// The method "patch" goes out as "PATCH", and a 422 still counts as ok() with its status, body and
// headers readable. ok() therefore means an answer arrived, not that it was a success. The server
// saw the compact JSON body, the JSON content type and no Expect header.
TEST_F(ApiTest, SendsMethodsBodiesAndReadsAnyStatus) {
  fake.script("PATCH", "/thing", FakeAnswer::error(422, "bad thing"));
  HttpRequest patch = with_json_body(get(fake.base_url() + "/thing"), Json{{"name", "x"}});
  patch.method = "patch";
  auto r = http_client(short_timeouts()).send(patch);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"error":"bad thing"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  auto seen = fake.requests_to("/thing");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].body, R"({"name":"x"})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].header("expect"));

  // A POST without a body carries no made-up content type.
  fake.script("POST", "/empty", FakeAnswer::text(204, "", ""));
  HttpRequest post = get(fake.base_url() + "/empty");
  post.method = "POST";
  auto e = http_client(short_timeouts()).send(post);
  ASSERT_TRUE(e.ok()) << e.error;
  EXPECT_EQ(e.status, 204);
  auto posted = fake.requests_to("/empty");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(posted[0].header("content-type"));
  // A bodiless POST still sends Content-Length 0 and no Content-Type.
  EXPECT_EQ(posted[0].header("content-length"), "0");

  HttpRequest bad = get(fake.base_url() + "/x");
  // "GE T" is not a valid method token, so nothing is sent.
  bad.method = "GE T";
  EXPECT_FALSE(http_client(short_timeouts()).send(bad).answered);
}

// tight allows 200 ms for the whole exchange, less than the 800 ms delay, so the first send is cut
// off. A request's own total_timeout of 20 s takes over from the client's bound for that request.
TEST_F(ApiTest, ACallerMayAskForALongerTotalTimeOut) {
  FakeAnswer slow = FakeAnswer::json(200, Json{{"ok", true}});
  slow.delay = std::chrono::milliseconds(800);
  fake.script("GET", "/slow", slow);
  HttpTimeouts tight{std::chrono::seconds(5), std::chrono::milliseconds(200)};
  auto cut = http_client(tight).send(get(fake.base_url() + "/slow"));
  EXPECT_FALSE(cut.answered);

  HttpRequest patient = get(fake.base_url() + "/slow");
  patient.total_timeout = std::chrono::seconds(20);
  auto r = http_client(tight).send(patient);
  ASSERT_TRUE(r.success()) << r.error;
  EXPECT_EQ(r.body, R"({"ok":true})");
}

// With on_body set, each piece goes to the callback and r.body stays empty; the 300000 bytes
// arrive in full. Without a callback, a max_body of 1000 still yields answered and status 200, but
// with an error set, so success() is false.
TEST_F(ApiTest, BodiesStreamToACallbackOrStopAtTheLimit) {
  std::string big(300000, 'z');
  fake.script("GET", "/big", FakeAnswer::text(200, big, "application/octet-stream"));
  std::size_t got = 0;
  HttpRequest stream = get(fake.base_url() + "/big");
  stream.on_body = [&](std::string_view piece, std::optional<std::size_t>) {
    got += piece.size();
    return true;
  };
  auto r = http_client(short_timeouts()).send(stream);
  ASSERT_TRUE(r.success()) << r.error;
  EXPECT_EQ(got, big.size());
  EXPECT_TRUE(r.body.empty());

  HttpRequest capped = get(fake.base_url() + "/big");
  capped.max_body = 1000;
  auto c = http_client(short_timeouts()).send(capped);
  EXPECT_TRUE(c.answered);
  EXPECT_EQ(c.status, 200);
  EXPECT_FALSE(c.error.empty());
  EXPECT_FALSE(c.success());
}

// The policy is called with every URL, the first one included, before it is fetched. A refusal
// ends the send with the policy's text as the error.
TEST_F(ApiTest, AnAddressPolicySeesEveryHopBeforeItIsFetched) {
  fake.script("GET", "/hop", FakeAnswer::redirect(302, "/next?n=1"));
  fake.script("GET", "/next", FakeAnswer::redirect(307, fake.base_url() + "/refused"));
  fake.script("GET", "/refused", FakeAnswer::json(200, Json{{"ok", true}}));
  std::vector<std::string> seen;
  HttpRequest r = get(fake.base_url() + "/hop");
  r.address_policy = [&](const std::string& url) -> Status {
    seen.push_back(url);
    if (url.find("/refused") != std::string::npos) return err("not there");
    return {};
  };
  auto out = http_client(short_timeouts()).send(r);
  EXPECT_FALSE(out.answered);
  EXPECT_EQ(out.error, "not there");
  // A relative location is judged as the absolute address it resolves to, and
  // the refused one is never asked.
  EXPECT_NE(std::find(seen.begin(), seen.end(), fake.base_url() + "/next?n=1"), seen.end());
  EXPECT_EQ(seen.back(), fake.base_url() + "/refused");
  EXPECT_EQ(fake.requests_to("/next").size(), 1u);
  EXPECT_TRUE(fake.requests_to("/refused").empty());

  r.address_policy = [](const std::string&) { return Status{}; };
  auto followed = http_client(short_timeouts()).send(r);
  ASSERT_TRUE(followed.success()) << followed.error;
  EXPECT_EQ(followed.body, R"({"ok":true})");

  r.address_policy = [](const std::string&) -> Status { return err("no"); };
  EXPECT_EQ(http_client(short_timeouts()).send(r).error, "no");
  // /hop was asked twice: once in the refused run and once in the followed run. The third run's
  // policy refused the first URL itself, so that run sent nothing.
  EXPECT_EQ(fake.requests_to("/hop").size(), 2u);
}

// with_progress reports a piece only after the wrapped sink has taken it, with the announced total
// of 300000. A sink that throws ends the request with the exception's message as the error.
TEST_F(ApiTest, SinksComposeAndAFailingOneEndsTheRequestWithItsText) {
  std::string big(300000, 'q');
  fake.script("GET", "/big", FakeAnswer::text(200, big, "application/octet-stream"));
  const fs::path file = dir / "big.bin";
  // O_TRUNC starts the file empty, so the read-back comparison with big is exact.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::size_t reported = 0;
  HttpRequest r = get(fake.base_url() + "/big");
  r.on_body = with_progress(file_sink(fd, path_text(file)), [&](std::size_t piece, std::optional<std::size_t> total) {
    reported += piece;
    EXPECT_EQ(total, big.size());
  });
  auto ok = http_client(short_timeouts()).send(r);
  ::close(fd);
  ASSERT_TRUE(ok.success()) << ok.error;
  EXPECT_EQ(reported, big.size());
  EXPECT_EQ(read_text(file), big);

  r.on_body =
      with_progress([](std::string_view, std::optional<std::size_t>) -> bool { throw std::runtime_error("disk gone"); },
                    [&](std::size_t, std::optional<std::size_t>) { ADD_FAILURE() << "reported a piece not kept"; });
  auto thrown = http_client(short_timeouts()).send(r);
  EXPECT_EQ(thrown.error, "disk gone");

  // A file open only for reading: the sink's own text.
  int ro = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(ro, 0);
  r.on_body = file_sink(ro, "big.bin");
  auto unwritable = http_client(short_timeouts()).send(r);
  ::close(ro);
  // The error starts with "cannot write " and the name given to file_sink, here "big.bin" rather
  // than the full path, followed by the write failure's own text.
  EXPECT_EQ(unwritable.error.rfind("cannot write big.bin: ", 0), 0u) << unwritable.error;

  // An announced size above the bound is refused before any piece is taken.
  std::size_t pieces = 0;
  r.max_body = 1000;
  // The callback would accept every piece, so the zero count shows the refusal came from the
  // announced length of 300000 exceeding max_body, before any data was read.
  r.on_body = [&](std::string_view, std::optional<std::size_t>) { return ++pieces > 0; };
  auto capped = http_client(short_timeouts()).send(r);
  EXPECT_EQ(capped.error, "the answer is larger than 1000 bytes");
  EXPECT_EQ(pieces, 0u);
}

// A server that keeps its connections open, so curl would read a followed
// redirect's body to its end (the fake services close after each answer).
TEST(Redirects, TheBodyOfAFollowedRedirectIsBounded) {
  // httplib keeps connections open, unlike the fake services, so this test shows the bound on a
  // redirect body rather than the connection closing. The 302 body is chunked and never ends.
  httplib::Server server;
  std::atomic<int> reached{0};
  server.Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/there");
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      const std::string piece(65536, 'r');
      return sink.write(piece.data(), piece.size());
    });
  });
  server.Get("/there", [&](const httplib::Request&, httplib::Response& res) {
    ++reached;
    res.set_content("{}", "application/json");
  });
  // bind_to_any_port returns the chosen port. The listener thread is stopped and joined right
  // after the send, before the assertions, so a failure still lets the thread finish.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  // 20 s total means the request ends because of the bound on the redirect body, not because of
  // the time-out; /there is never reached.
  HttpTimeouts patient{std::chrono::seconds(5), std::chrono::seconds(20)};
  auto r = http_client(patient).send(get("http://127.0.0.1:" + std::to_string(port) + "/here"));
  server.stop();
  listener.join();
  EXPECT_FALSE(r.answered);
  EXPECT_EQ(r.error, "a redirect with an endless answer");
  EXPECT_EQ(reached.load(), 0);
}

}  // namespace
