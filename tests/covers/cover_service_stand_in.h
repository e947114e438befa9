// A stand-in for the cover service on a local server, for tests of what uses covers.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "net/local_http_server.h"

namespace test_support {

// Every lookup on server answers with one box-2D cover at media_target, a path below /media (the
// program appends the size to its query, so an address without one asks for another path), which
// sends cover. hold, when given, runs first in each lookup, for a test that keeps lookups waiting.
// cover must outlive the server's threads.
inline void serve_every_cover(LocalHttpServer& server, const std::string& cover,
                              const std::string& media_target, std::function<void()> hold = {}) {
    server.server.Get("/api2/jeuInfos.php", [&server, media_target, hold = std::move(hold)](
                                                const httplib::Request&,
                                                httplib::Response& response) {
        if (hold) hold();
        nlohmann::json answer = {
            {"response",
             {{"jeu", {{"medias", {{{"type", "box-2D"}, {"url", server.url(media_target)}}}}}}}}};
        response.set_content(answer.dump(), "application/json");
    });
    server.server.Get("/media", [&cover](const httplib::Request&, httplib::Response& response) {
        response.set_content(cover, "image/png");
    });
}

}  // namespace test_support
