// The front end's reload request against a local server: when it is made, how often, and that a
// front end that is not there changes nothing.
#include "install/frontend_reload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "base/logger.h"
#include "fake_clock.h"
#include "net/local_http_server.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Drives FrontendReload against a local HTTP server and counts the requests that reach it. The
// usual order is game_installed(), then update() with the number of downloads still running, then
// wait(), because update() can return while its request is still under way. Time for the 30 s
// limit comes from the fake clock, while the last test measures real time. Outcomes the server
// cannot see are read from the log file in the test's own folder.
class FrontendReloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setup_logger(dir / "test.log");
        server.server.Get("/reloadgames", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("ok", "text/plain");
        });
    }
    std::size_t reloads() const { return server.requests_to("/reloadgames").size(); }
    std::string log_text() const { return read_file(dir / "test.log"); }

    TempDir dir;
    FakeClock clock;
    // Declared last and so destroyed first, while the folder and the clock still exist.
    LocalHttpServer server;
};

TEST_F(FrontendReloadTest, AfterInstallsWhenIdleAtMostEvery30SecondsAndOnceAtExit) {
    FrontendReload reload(clock, "knulli", server.url("/reloadgames"));
    reload.update(0);
    reload.wait();
    EXPECT_EQ(reloads(), 0u) << "nothing installed yet";

    reload.game_installed();
    reload.update(1);  // another download still runs
    reload.wait();
    EXPECT_EQ(reloads(), 0u);
    reload.update(0);
    reload.wait();
    EXPECT_EQ(reloads(), 1u);
    reload.update(0);
    reload.wait();
    EXPECT_EQ(reloads(), 1u) << "told already";

    reload.game_installed();
    // With the 0.1 added below this makes 30 s, so a request must be let through at 30 s and not
    // only after it.
    clock.seconds += 29.9;
    reload.update(0);
    reload.wait();
    EXPECT_EQ(reloads(), 1u) << "within 30 s of the last request";
    clock.seconds += 0.1;
    reload.update(0);
    reload.wait();
    EXPECT_EQ(reloads(), 2u) << "the held install, once 30 s have passed";

    // No install is waiting at this point, yet the exit sends one more request because games were
    // installed during the run.
    reload.at_exit();
    EXPECT_EQ(reloads(), 3u);
    reload.at_exit();
    reload.game_installed();
    reload.update(0);
    reload.wait();
    EXPECT_EQ(reloads(), 3u) << "nothing after exit";
    EXPECT_NE(log_text().find("INFO - Front end asked to reload its games: " +
                              server.url("/reloadgames")),
              std::string::npos);
}

TEST_F(FrontendReloadTest, NeverAskedOffKnulliWithoutAddressOrWithoutInstalls) {
    struct Case {
        const char* os;
        std::string url;
        bool installed;
    };
    // Each row breaks one of the three conditions and meets the other two, so none of them can
    // stand in for another.
    const Case cases[] = {
        {"stock", server.url("/reloadgames"), true},
        {"knulli", "", true},
        {"knulli", server.url("/reloadgames"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.os) + " " + c.url);
        FrontendReload reload(clock, c.os, c.url);
        if (c.installed) reload.game_installed();
        reload.update(0);
        reload.wait();
        // The exit asks by a path of its own, so the same conditions have to hold there too.
        reload.at_exit();
    }
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(FrontendReloadTest, FrontEndThatIsNotThereOrFailsLogsOneWarningPerRequest) {
    server.server.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
    });
    for (const std::string& url : {refused_url("/reloadgames"), server.url("/broken")}) {
        SCOPED_TRACE(url);
        // The count of 2 below holds for each URL only if the log starts afresh here.
        setup_logger(dir / "test.log");
        FrontendReload reload(clock, "knulli", url);
        reload.game_installed();
        reload.update(0);
        reload.wait();
        reload.at_exit();
        const std::string log = log_text();
        std::size_t warnings = 0;
        // Searching on from at + 1 steps past the hit just counted; searching from at would find
        // it again for ever.
        for (auto at = log.find("WARNING - Front end was not asked to reload its games: ");
             at != std::string::npos;
             at = log.find("WARNING - Front end was not asked to reload its games: ", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, 2u) << log;  // after the install, and at exit
        EXPECT_EQ(log.find("ERROR"), std::string::npos);
    }
}

// A front end that takes the request and never answers, with a request already in flight at exit:
// the exit waits 2 s in all, not 2 s for each request and each of its steps.
TEST_F(FrontendReloadTest, ExitWaitsForAFrontEndThatDoesNotAnswer2SecondsInAll) {
    // The handler blocks until this promise is set. Both requests wait on the same shared future.
    auto release = std::make_shared<std::promise<void>>();
    server.server.Get(
        "/silent", [answer = release->get_future().share()](const httplib::Request&,
                                                            httplib::Response&) { answer.wait(); });
    server.publish();
    // Sets the promise even when an ASSERT leaves the test early. As a local it goes before the
    // fixture's server, whose handlers would otherwise still be blocked; as it lies outside the
    // inner block, the front end stays silent until reload is gone.
    struct Release {
        std::shared_ptr<std::promise<void>> promise;
        ~Release() { promise->set_value(); }
    } release_at_end{release};
    const auto started = std::chrono::steady_clock::now();
    {
        // The block ends the object's life before the time is taken, so a wait in its destructor
        // counts as well.
        FrontendReload reload(clock, "knulli", server.url("/silent"));
        reload.game_installed();
        reload.update(0);
        // The second install has to come while the first request is unanswered, so the test goes
        // on only once the server has seen that request.
        ASSERT_TRUE(eventually([&] { return server.requests_to("/silent").size() == 1; }));
        reload.game_installed();
        reload.at_exit();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 2 * FrontendReload::TIMEOUT) << "a wide bound: waiting per request took 4 s";
    EXPECT_EQ(server.requests_to("/silent").size(), 2u);
    const std::string log = log_text();
    EXPECT_NE(log.find("WARNING - Front end was not asked to reload its games: no answer within "
                       "2 s"),
              std::string::npos)
        << log;
    // The search starts inside the first warning, past its beginning, so only a second complete
    // warning could match.
    EXPECT_EQ(log.find("Front end was not asked to reload its games: no answer within 2 s",
                       log.find("no answer within 2 s") + 1),
              std::string::npos)
        << "one warning";
}

}  // namespace
