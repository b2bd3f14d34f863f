// The API's handlers over a fresh store of their own, with the fleet's
// state and a pool of the reading role's connections.
#pragma once

#include "central/http_api.h"
#include "central/store_sql_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace central::testing {

// The stations of the tests keep Moscow's offset.
inline constexpr int kOffset = 3 * 3600;
inline std::int64_t midnightUtc(Day d) { return epochDay(d) * 86400 - kOffset; }

class ApiFixture : public ::testing::Test {
protected:
    Response get(const std::string& path, std::multimap<std::string, std::string> params)
    {
        Request r;
        r.path = path;
        r.params = std::move(params);
        const auto answer = handleApi(m_context, r);
        EXPECT_TRUE(answer) << path;
        return answer.value_or(Response{});
    }
    static std::string header(const Response& r, const std::string& name)
    {
        for (const auto& [k, v] : r.headers)
            if (k == name)
                return v;
        return "<none>";
    }
    static std::string floatBytes(const std::vector<float>& v)
    {
        std::string s(v.size() * 4, '\0');
        std::memcpy(s.data(), v.data(), s.size()); // the hosts we build for are little-endian
        return s;
    }

    const std::string m_name = StoreCluster::shared().freshDatabase();
    const std::unique_ptr<StoreBuilder> m_store = std::make_unique<StoreBuilder>(StoreCluster::shared().writer(m_name));
    ReaderPool m_pool{StoreCluster::shared().reader(m_name), 2, std::chrono::seconds(1)};
    FleetState m_fleet{std::chrono::seconds(30)};
    std::int64_t m_now = 0; // the centre's clock as the handlers see it
    ApiContext m_context{m_fleet, m_pool, "", [] { return std::string("subscribed"); }, [this] { return m_now; }};
};

} // namespace central::testing
