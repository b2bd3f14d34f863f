// The server itself on 127.0.0.1, through cpp-httplib's own client: an API
// request, the page's files and nothing outside their folder, the body cap,
// the access log, and no CORS headers.
#include "central/api_fixture.h"
#include "central/http_server.h"

#include "testing/scratch_dir.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace central;
using Json = nlohmann::json;
using Server = central::testing::ApiFixture;
namespace fs = std::filesystem;

TEST_F(Server, ServesTheApiAndThePageButNothingOutsideItsFolder)
{
    const int st = m_store->station("k1");
    m_store->version(st, 1, 60, central::testing::kOffset, {"TE1"});

    // The scratch folder holds the served www folder and, beside it, secret.txt, which a path
    // climbing out of www or the link inside it would reach. Its text, "outside", is what the
    // refused answers are searched for.
    const testing_support::ScratchDir scratch("centrald-www");
    const fs::path www = scratch.path() / "www";
    fs::create_directories(www / "js");
    std::ofstream(www / "index.html") << "<!doctype html><title>centre</title>";
    std::ofstream(www / "js" / "app.js") << "export const x = 1;";
    std::ofstream(scratch.path() / "secret.txt") << "outside";
    fs::create_symlink(scratch.path() / "secret.txt", www / "link.txt");

    HttpSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.wwwDir = www.string();
    settings.websocketUrl = "ws://127.0.0.1:9001";
    HttpServer server(settings, m_fleet, m_pool, [] { return std::string("subscribed"); });
    ::testing::internal::CaptureStderr();
    // stderr is captured from before the start until after stop(), so that the access log can be
    // checked at the end.
    server.start();
    ASSERT_GT(server.port(), 0);

    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    // A foreign Origin goes with the request, to give a server that does cross-origin answers a
    // reason to add its header; the check below wants none.
    const httplib::Headers origin = {{"Origin", "http://elsewhere.example"}};

    auto day = client.Get("/api/day?station=k1&code=TE1&day=2027-01-04", origin);
    ASSERT_TRUE(day) << httplib::to_string(day.error());
    EXPECT_EQ(day->status, 200);
    // 1441 slots of 4 bytes make a body of 5764 bytes, and X-Slots carries the same count.
    EXPECT_EQ(day->body.size(), 1441u * 4);
    EXPECT_EQ(day->get_header_value("X-Slots"), "1441");
    EXPECT_EQ(day->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(day->has_header("Access-Control-Allow-Origin"));

    auto config = client.Get("/api/config");
    ASSERT_TRUE(config);
    EXPECT_EQ(Json::parse(config->body)["mqttUrl"], "ws://127.0.0.1:9001");

    // Month 13 must be refused with 400. The same date is looked for in the log at the end, where
    // it would show that the query had been written there.
    auto bad = client.Get("/api/day?station=k1&code=TE1&day=2027-13-01");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"]["message"], "unrecognized day: \"2027-13-01\"");

    auto index = client.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->body, "<!doctype html><title>centre</title>");
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto js = client.Get("/js/app.js");
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->body, "export const x = 1;");

    // Dot segments, plain and percent-encoded (%2e is a dot), a link leading out of the folder, a
    // missing file and a bare directory must all be answered alike: 404 with the JSON error and
    // nothing of secret.txt.
    for (const char* outside : {"/../secret.txt", "/js/../../secret.txt", "/%2e%2e/secret.txt", "/js/%2E%2E/%2E%2E/secret.txt",
                                "/link.txt", "/missing.html", "/js"}) {
        auto r = client.Get(outside);
        ASSERT_TRUE(r) << outside;
        EXPECT_EQ(r->status, 404) << outside;
        EXPECT_EQ(r->body.find("outside"), std::string::npos) << outside;
        EXPECT_EQ(Json::parse(r->body, nullptr, false)["error"]["code"], "not_found") << outside << ": " << r->body;
    }

    // 100 KiB is over the default cap of 64 KiB. The one-byte POST below gets 405 on the same
    // path, so the 413 also shows that the size is judged before the method.
    const std::string big(100 * 1024, 'x');
    auto post = client.Post("/api/day", big, "application/octet-stream");
    ASSERT_TRUE(post) << httplib::to_string(post.error());
    EXPECT_EQ(post->status, 413);
    EXPECT_EQ(Json::parse(post->body, nullptr, false)["error"]["code"], "too_large") << post->body;
    auto small = client.Post("/api/day", "x", "text/plain");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 405);

    // The server is stopped before the capture is read, so that its threads are no longer writing
    // to stderr.
    server.stop();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("http: GET /api/day 200 "), std::string::npos) << log;
    EXPECT_NE(log.find("http: GET / 200 "), std::string::npos) << log;
    EXPECT_EQ(log.find("2027-13-01"), std::string::npos) << "the query stays out of the log: " << log;
}

TEST_F(Server, AnAddressInUseIsNamed)
{
    HttpSettings settings;
    settings.listen = "127.0.0.1:0";
    settings.wwwDir = "/nonexistent";
    HttpServer first(settings, m_fleet, m_pool);
    ::testing::internal::CaptureStderr();
    first.start();
    // The constructor takes its settings by value, so this change leaves the first server's alone;
    // the second is given the port the first was assigned.
    settings.listen = "127.0.0.1:" + std::to_string(first.port());
    HttpServer second(settings, m_fleet, m_pool);
    try {
        second.start();
        ADD_FAILURE() << "bound a port in use";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"127.0.0.1:" + std::to_string(first.port()) + "\""),
                  std::string::npos)
            << e.what();
    }
    first.stop();
    ::testing::internal::GetCapturedStderr();
}

} // namespace
