// HttpSession against a local server: what goes over the wire, streaming, and how failures are
// sorted and worded.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/gate.h"
#include "net/local_http_server.h"

using test_support::Gate;
using test_support::LocalHttpServer;

// The input is taken as raw text, byte by byte. Letters, digits and the four marks in the first
// check pass through, and a space becomes a plus sign.
TEST(FormEncode, KeepsUnreservedAndEncodesTheRest) {
    EXPECT_EQ(form_encode("aZ09_.-~"), "aZ09_.-~");
    EXPECT_EQ(form_encode("a b"), "a+b");
    // A percent sign is encoded like any other byte, so text that is already escaped gets escaped
    // again: %20 turns into %2520. Callers must pass unescaped values.
    EXPECT_EQ(form_encode("Lunar%20Harbor.zip"), "Lunar%2520Harbor.zip");
    EXPECT_EQ(form_encode("&=?/+"), "%26%3D%3F%2F%2B");
    // One letter in UTF-8 is two bytes, and each gets its own escape.
    EXPECT_EQ(form_encode("\xc3\xa9"), "%C3%A9");
}

TEST(BuildUrl, AppendsParametersInOrder) {
    EXPECT_EQ(build_url("http://h/p", {}), "http://h/p");
    // The parameters are given as b, then a, and must stay that way; a sorted container would swap
    // them.
    EXPECT_EQ(build_url("http://h/p", {{"b", "1"}, {"a", "x y"}}), "http://h/p?b=1&a=x+y");
    // An address that already has a query is continued with an ampersand, since a second question
    // mark would not start a new parameter.
    EXPECT_EQ(build_url("http://h/p?k=v", {{"a", "1"}}), "http://h/p?k=v&a=1");
    // The fragment goes together with the query, so nothing after the path is left.
    EXPECT_EQ(strip_query("http://h/p?secret=1#frag"), "http://h/p");
}

TEST(HttpSession, SendsQueryAndHeadersAndStreamsInPieces) {
    LocalHttpServer server;
    const std::string big(20000, 'x');
    server.server.Get("/data", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "application/octet-stream");
    });
    HttpSession session;
    HttpRequest request;
    // The names are out of alphabetical order and one value has a space, so the target checked
    // below, /data?z=1&a=b+c, shows both the kept order and the encoding.
    request.query = {{"z", "1"}, {"a", "b c"}};
    request.headers = {{"Accept", "image/webp,*/*"}};
    std::string body;
    std::size_t largest = 0;
    long status_seen = 0;
    // Passes two handlers: one is given the body piece by piece, the other the response, from
    // which it notes the status. The body reaches the test only through the first.
    auto response = session.get(
        server.url("/data"), request,
        [&](std::string_view piece) {
            largest = std::max(largest, piece.size());
            body.append(piece);
        },
        [&](const HttpResponse& r) { status_seen = r.status; });
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(status_seen, 200);
    EXPECT_EQ(body, big);
    // No piece may be larger than PIECE_SIZE, however the network delivered the data, so a handler
    // can count on that bound.
    EXPECT_LE(largest, HttpSession::PIECE_SIZE);
    EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/data?z=1&a=b+c");
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "image/webp,*/*");

    // The next request of the session goes over the same connection.
    session.get_text(server.url("/data"), {}, body);
    seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The port is the client's end of the connection. A new connection would normally come from
    // another port, so equal ports show that the first one was reused.
    EXPECT_EQ(seen[1].remote_port, seen[0].remote_port);
}

// The routes are registered for GET only; httplib answers HEAD from the same handlers and leaves
// out the body.
TEST(HttpSession, HeadFollowsRedirectsAndReportsFinalHeaders) {
    LocalHttpServer server;
    server.server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/file");
    });
    server.server.Get("/file", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(1234, 'a'), "application/zip");
    });
    HttpSession session;
    auto response = session.head(server.url("/moved"), {});
    EXPECT_EQ(response.status, 200);
    // Must be the length given by /file and not that of the redirect. The name is asked for in
    // lower case, so the lookup may not depend on case.
    EXPECT_EQ(response.header("content-length"), "1234");
    auto seen = server.requests();
    // The redirect costs a second request, and that one must still be a HEAD; a switch to GET
    // would download the whole file just to learn its size.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "HEAD");
}

TEST(HttpSession, AnswersComeCompressedOnlyWhereTheRequestAcceptsIt) {
    LocalHttpServer server;
    const std::string text(30000, 't');
    // The server compresses text for a client that accepts it.
    server.server.Get("/text", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(text, "text/plain");
    });
    // This one compresses whatever the client asked for: "packed " 40 times, gzipped.
    const std::string packed(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x48\x4c\xce\x4e\x4d\x51\x28\x18\xa5"
        "\x50\x29\x00\x7c\x37\xa0\x5b\x18\x01\x00\x00",
        31);
    // What the packed bytes unpack to: 40 times 7 characters, 280 in all, from 31 bytes on the
    // wire.
    std::string unpacked;
    for (int i = 0; i < 40; ++i) unpacked += "packed ";
    server.server.Get("/packed", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        // The body goes over as a std::string because the gzip data contains zero bytes, the first
        // in fourth place, where a C string would end. The binary content type keeps httplib from
        // compressing it again.
        response.set_content(packed, "application/octet-stream");
    });
    struct Case {
        std::string path;
        bool accept_compressed;
        std::string body;             // as the request's caller gets it
        bool compressed_on_the_wire;  // the answer named a Content-Encoding
    };
    // Covers both kinds of server with both settings. The last row is the telling one: a body that
    // was compressed although the request did not accept it is handed over untouched.
    const Case cases[] = {
        {"/text", true, text, true},
        {"/text", false, text, false},
        {"/packed", true, unpacked, true},
        // Passed on as it travelled: its length is the one Content-Length gave.
        {"/packed", false, packed, true},
    };
    // One session serves all four cases, and the setting alternates between them, so a choice that
    // stuck from the previous request would show up here.
    HttpSession session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.accept_compressed ? ", compression accepted" : ", identity"));
        HttpRequest request;
        request.accept_compressed = c.accept_compressed;
        std::string body;
        auto response = session.get_text(server.url(c.path), request, body);
        EXPECT_TRUE(body == c.body) << body.size() << " bytes";
        // The header is still reported after the body has been unpacked, as in the third case, so
        // its presence does not tell a caller that the bytes are still compressed.
        EXPECT_EQ(response.header("content-encoding").has_value(), c.compressed_on_the_wire);
        // Copies the headers out of the list, so the iterator found next stays valid.
        const httplib::Headers sent = server.requests().back().headers;
        auto asked = sent.find("Accept-Encoding");
        ASSERT_NE(asked, sent.end());
        if (c.accept_compressed) {
            EXPECT_NE(asked->second.find("gzip"), std::string::npos) << asked->second;
        } else {
            // Not accepting compression is said outright; leaving the header out would let the
            // server choose.
            EXPECT_EQ(asked->second, "identity");
        }
    }
}

TEST(HttpSession, ErrorStatusRaisesWithoutTheQuery) {
    LocalHttpServer server;
    server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("nope", "text/plain");
    });
    HttpSession session;
    HttpRequest request;
    // The value serves as a marker: if it turns up in the error text, the query has leaked into
    // messages that may end up in a log.
    request.query = {{"devpassword", "hunter2"}};
    std::string body;
    // Without the flag an error status is just an answer.
    EXPECT_EQ(session.get_text(server.url("/missing"), request, body).status, 404);

    request.fail_on_error_status = true;
    // Stays false only if the error is raised without passing the error page's body to the data
    // handler, which would otherwise take it for the file asked for.
    bool data_seen = false;
    try {
        session.get(server.url("/missing"), request, [&](std::string_view) { data_seen = true; });
        FAIL() << "expected an HttpError";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::request);
        // The exception still carries the number, so a caller can tell a 404 from other failures
        // of the same kind.
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(data_seen);
}

TEST(HttpSession, FailuresAreSortedAndNeverQuoteTheQuery) {
    struct Case {
        std::string url;
        HttpErrorKind kind;
    };
    // Three ways to fail before any answer: an address that refuses the connection, a scheme that
    // is not HTTP, and an address whose bracket is never closed. Only the first counts as a
    // connection error; the other two are faults of the request itself.
    const Case cases[] = {
        {test_support::refused_url("/x?sspassword=hunter2"), HttpErrorKind::connection},
        {"ftp://127.0.0.1/x?sspassword=hunter2", HttpErrorKind::request},
        {"http://[::1/x?sspassword=hunter2", HttpErrorKind::request},
    };
    HttpSession session;
    for (const auto& c : cases) {
        try {
            std::string body;
            session.get_text(c.url, {}, body);
            // Only records the failure, so the remaining cases still run.
            ADD_FAILURE() << c.url << " did not fail";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.url << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
        }
    }
}

TEST(HttpSession, ExceptionFromHandlerLeavesGetUnchanged) {
    LocalHttpServer server;
    server.server.Get("/data", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("abc", "text/plain");
    });
    HttpSession session;
    // The handler throws a type the client does not use for its own errors, so receiving exactly
    // that type shows it was not wrapped in an HttpError.
    EXPECT_THROW(session.get(server.url("/data"), {},
                             [](std::string_view) { throw std::out_of_range("mine"); }),
                 std::out_of_range);
    // The session stays usable afterwards.
    std::string body;
    // The broken-off transfer must leave nothing behind: the same session fetches the same address
    // again and gets just the three bytes.
    EXPECT_EQ(session.get_text(server.url("/data"), {}, body).status, 200);
    EXPECT_EQ(body, "abc");
}

TEST(HttpSession, TimeSpentInsideTheDataHandlerIsNotServerSilence) {
    // Made before the server's threads start, so the thread sanitizer sees it ordered before
    // their reads (a socket does not count); checking each byte as a race would outlast the wait.
    const std::string big(100000, 'x');
    LocalHttpServer server;
    server.server.Get("/data", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "application/octet-stream");
    });
    HttpSession session;
    HttpRequest request;
    // Long enough for a sanitizer build's first answer, short enough to be outlasted below.
    request.read_timeout = std::chrono::milliseconds(1000);
    std::size_t received = 0;
    // Like a paused download: the first piece blocks its handler past the read time-out.
    session.get(server.url("/data"), request, [&](std::string_view piece) {
        // Only the first piece sleeps, as received is above zero afterwards. The 1600 ms exceed
        // the 1000 ms read time-out, so a client that counted this time as silence would throw
        // instead of finishing.
        if (received == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        received += piece.size();
    });
    // All 100,000 bytes arrive, so the pause neither ended the transfer nor lost data.
    EXPECT_EQ(received, big.size());
}

namespace {

// Answers "late" at path once the gate lets it.
void serve_held(LocalHttpServer& server, const std::string& path, Gate& gate) {
    // Holds the gate by reference, so the caller's gate has to outlive any request to this path.
    server.server.Get(path, [&gate](const httplib::Request&, httplib::Response& response) {
        gate.wait();
        response.set_content("late", "text/plain");
    });
}

}  // namespace

// The same silence is sorted by when it falls: before any answer it is a time-out, after the body
// has begun it is a connection error. Both halves use one gate and one read time-out, so only the
// moment differs.
TEST(HttpSession, SilenceBeforeTheAnswerIsATimeoutAndDuringTheBodyAConnectionError) {
    LocalHttpServer server;
    Gate held;  // holds the answers until the test lets them go
    serve_held(server, "/slow-answer", held);
    server.server.Get("/slow-body", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain",
                                              [&](size_t offset, httplib::DataSink& sink) {
                                                  // The provider is called again with the offset
                                                  // reached so far. The first call, at 0, sends five
                                                  // bytes; the next comes at 5 and blocks at the gate,
                                                  // so the client has the status and part of the body
                                                  // when the silence begins.
                                                  if (offset == 0) {
                                                      sink.write("first", 5);
                                                      return true;
                                                  }
                                                  held.wait();
                                                  sink.done();
                                                  return true;
                                              });
    });
    HttpSession session;
    HttpRequest request;
    // Long enough for a loaded sanitizer build's first bytes, so only the held parts time out.
    request.read_timeout = std::chrono::milliseconds(1000);
    std::string body;
    try {
        session.get_text(server.url("/slow-answer"), request, body);
        // Records the failure without returning, so the test still reaches the line that opens the
        // gate.
        ADD_FAILURE() << "no time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::timeout) << error.what();
    }
    try {
        session.get_text(server.url("/slow-body"), request, body);
        ADD_FAILURE() << "no time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::connection) << error.what();
    }
    // Lets both handlers go. Without this they would stay blocked at the gate and the server's
    // threads could not finish.
    held.open();
}

TEST(HttpSession, CancelTokenAbortsARunningRequest) {
    LocalHttpServer server;
    Gate held;  // holds the answers until the test lets them go
    serve_held(server, "/held", held);
    // Shared between the session and this test, so the other thread can cancel without touching
    // the session.
    auto cancel = std::make_shared<CancelToken>();
    HttpSession session(cancel);
    std::thread canceller([&] {
        // Waits until the handler is at the gate, so the request is known to be under way when it
        // is cancelled. Cancelling earlier would test only the refusal checked at the end.
        held.wait_reached();
        cancel->cancel();
    });
    std::string body;
    EXPECT_THROW(session.get_text(server.url("/held"), {}, body), CancelledError);
    canceller.join();
    // Opened only after the exception was caught, which shows that the abort did not depend on the
    // server answering.
    held.open();
    // A cancelled session refuses further work at once.
    EXPECT_THROW(session.get_text(server.url("/held"), {}, body), CancelledError);
}
